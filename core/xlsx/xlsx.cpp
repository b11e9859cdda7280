/*
 * Turns the bytes of an .xlsx workbook into sheets of cell texts. Read opens the zip archive over
 * the caller's reader and walks its XML parts in a fixed order: shared strings, workbook,
 * relationships, then the part behind each listed sheet. A walk decompresses one part in chunks
 * into expat, whose events drive a handler made for that part, and one byte budget runs through
 * all the walks. The sheet handler collects one row at a time and keeps only cells with text in a
 * flat grid, which the row and cell lookups then search. Shared strings come first because cells
 * store checked indexes into them.
 */
#include "core/xlsx/xlsx.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"

namespace xlsx {

namespace internal {

// The shared strings of one workbook, one text after another.
struct Texts {
  std::string text;
  // Offsets rather than views, because text can move in memory while it grows. At relies on i
  // being below spans.size(); the sheet builder tests that before it stores an index.
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // offset, size

  std::string_view At(size_t i) const { return std::string_view(text).substr(spans[i].first, spans[i].second); }
};

}  // namespace internal

// A row names a stretch of cells, and a cell names a stretch of text or a shared string. The cells
// of one row lie together in ascending column order, which the search in Row::At needs. Rows
// without cells and cells without text have no entry. Several sheets can point at one grid, so it
// must not change once Read has handed it out.
struct Sheet::Grid {
  struct StoredCell {
    uint32_t offset;  // into text, or the index of a shared string
    uint32_t size;    // bytes in text; kShared for a shared string
    // Sixteen bits hold columns up to 65535, so kMaxColumns must not be raised above 65536 without
    // widening this field.
    uint16_t column;
  };
  struct StoredRow {
    int32_t index;  // row of the grid, from 0
    int32_t width;
    uint32_t first;  // into cells
    uint32_t count;
  };
  static constexpr uint32_t kShared = UINT32_MAX;

  std::string_view Text(const StoredCell& cell) const {
    if (cell.size == kShared) return shared->At(cell.offset);
    return std::string_view(text).substr(cell.offset, cell.size);
  }

  // The number of rows up to the highest one seen, empty ones included. A sheet whose only row is
  // number 5 and has no cells gives 5 here and nothing in rows.
  int row_count = 0;
  std::vector<StoredRow> rows;  // ascending index, only rows with a width
  std::vector<StoredCell> cells;
  std::string text;
  // Shared ownership keeps the strings alive for as long as a grid refers to them, after Read's
  // own pointer is gone.
  std::shared_ptr<const internal::Texts> shared;
  uint64_t part_bytes = 0;  // the decompressed size of the part it was read from
};

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr char kNamespaceSeparator = '\x01';  // not an XML character, so never part of a name

base::Error BudgetError() {
  return base::Errorf("xlsx: this workbook expands to more than %d bytes", kMaxDecompressedBytes);
}

// libzip's texts begin with a capital ("Not a zip archive"); messages here are lower case.
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// ---- The archive ----

// The libzip source over a ReaderAt: a seekable, read-only stream of the file's bytes.
struct SourceState {
  ReaderAt* reader = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  // Holds the last failure until libzip asks for it with ZIP_SOURCE_ERROR.
  zip_error_t error;
};

zip_int64_t SourceCallback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SourceState*>(user);
  // Every failing command follows one pattern: the cause is put in s->error and -1 is returned,
  // after which libzip fetches the cause by a separate command. Reads carry no offset, so pos has
  // to be kept right between calls.
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (s->pos >= s->size) return 0;
      uint64_t n = std::min<uint64_t>(len, s->size - s->pos);
      auto got = s->reader->ReadAt(static_cast<char*>(data), static_cast<size_t>(n), s->pos);
      // Fewer bytes than asked for are accepted and pos moves by what came. A count above n is
      // treated as a read error, since passing it on would claim more bytes than libzip's buffer
      // was offered for.
      if (!got || *got > n) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
      s->pos += *got;
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
    // Nothing is released here: the state is a member of the Archive and the reader belongs to the
    // caller of Read.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_SEEK: {
      zip_int64_t at = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
      if (at < 0) return -1;
      s->pos = static_cast<uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_SUPPORTS:
      // The list ends at -1. Seek and tell have to be in it, because the directory of a zip lies
      // at its end and libzip must be able to jump there.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

class Archive {
 public:
  Archive() = default;
  // libzip holds the address of state_, and the destructor discards zip_, so a copy would share
  // one handle and point at the wrong state.
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    // The archive goes first: discarding it closes and frees the source, which still calls
    // SourceCallback with state_.
    if (zip_ != nullptr) zip_discard(zip_);
    zip_error_fini(&state_.error);
  }

  base::Status Open(ReaderAt& reader, uint64_t size) {
    state_.reader = &reader;
    state_.size = size;
    zip_error_init(&state_.error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(SourceCallback, &state_, &error);
    if (source == nullptr) return Failure(error);
    zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (zip_ == nullptr) {
      // A failed open leaves the source with the caller, so it is freed here. After a successful
      // open it belongs to zip_ and must not be freed separately.
      zip_source_free(source);
      return Failure(error);
    }
    zip_error_fini(&error);
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      // Names are stored in the cleaned form that ResolveTarget also produces, so an entry written
      // ./xl/workbook.xml is found as xl/workbook.xml. The match is otherwise exact, letter case
      // included.
      if (name != nullptr) index_[CleanPath(name)] = static_cast<zip_uint64_t>(i);  // the later entry wins
    }
    return base::Ok();
  }

  std::optional<zip_uint64_t> Find(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  zip_t* Zip() const { return zip_; }

 private:
  static base::Status Failure(zip_error_t& error) {
    // The message is copied before zip_error_fini, which may free the text that zip_error_strerror
    // returned.
    base::Error err = base::Error::New(LowerFirst(zip_error_strerror(&error)));
    zip_error_fini(&error);
    return base::Fail(err);
  }

  SourceState state_;
  zip_t* zip_ = nullptr;
  std::unordered_map<std::string, zip_uint64_t> index_;
};

// ---- Token walks over one part ----

// What a walk hands its handler: local names (any namespace prefix dropped) and the attributes
// as expat gives them (name, value, ..., null).
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Start(std::string_view name, const XML_Char** attributes) = 0;
  virtual void End() = 0;
  virtual void Text(std::string_view text) = 0;

  // Stops the walk with err. unwrapped: the reader returns err as it is, not inside the part's
  // message.
  void Stop(base::Error err, bool unwrapped = false) {
    // The first failure is the one reported. Expat may still deliver an event after it has been
    // told to stop, so OnStart, OnEnd and OnText test Stopped before they reach the handler.
    if (failure_) return;
    failure_ = std::move(err);
    unwrapped_ = unwrapped;
    XML_StopParser(parser_, XML_FALSE);
  }
  bool Stopped() const { return failure_.has_value(); }

  // Set by Walk for the length of one walk. Stop passes it to expat, so Stop may be called only
  // from within a walk.
  XML_Parser parser_ = nullptr;
  std::optional<base::Error> failure_;
  bool unwrapped_ = false;
};

std::string_view LocalName(const XML_Char* name) {
  // Expat joins namespace and name with the separator, so the local name is what follows the last
  // one. A name without a namespace has no separator and is returned whole.
  const char* local = std::strrchr(name, kNamespaceSeparator);
  return local == nullptr ? std::string_view(name) : std::string_view(local + 1);
}

// The value of the last attribute with this local name, or null.
const XML_Char* Attribute(const XML_Char** attributes, std::string_view local) {
  const XML_Char* found = nullptr;
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    // Only local names are compared, so "id" matches r:id whatever prefix the file uses, but not
    // sheetId. There is no early exit, which is what makes the last match win.
    if (LocalName(attributes[i]) == local) found = attributes[i + 1];
  }
  return found;
}

void OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* h = static_cast<Handler*>(user);
  if (!h->Stopped()) h->Start(LocalName(name), attributes);
}
void OnEnd(void* user, const XML_Char*) {
  auto* h = static_cast<Handler*>(user);
  if (!h->Stopped()) h->End();
}
void OnText(void* user, const XML_Char* text, int len) {
  auto* h = static_cast<Handler*>(user);
  if (!h->Stopped()) h->Text(std::string_view(text, static_cast<size_t>(len)));
}
void OnXMLDecl(void* user, const XML_Char*, const XML_Char* encoding, int) {
  // The parser is created with UTF-8 forced, which overrides the declaration. Without this test, a
  // part declared in another encoding would be decoded as UTF-8 anyway. A declaration that names
  // no encoding passes.
  if (encoding != nullptr && !base::EqualFold(encoding, "utf-8")) {
    static_cast<Handler*>(user)->Stop(
        base::Errorf("XML: encoding %q declared; parts are read as UTF-8 only", std::string_view(encoding)));
  }
}
void OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // Entities can be declared only inside a document type declaration. Refusing it matters to the
  // budget, which counts decompressed bytes and would not see text that grows by entity expansion.
  static_cast<Handler*>(user)->Stop(base::Error::New("XML: a document type declaration is not allowed"));
}
void OnEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                  const XML_Char*, const XML_Char*) {
  static_cast<Handler*>(user)->Stop(base::Error::New("XML: an entity declaration is not allowed"));
}

struct Budget {
  // Read makes one of these per workbook and passes it to each walk, so the limit holds for the
  // parts together and not for each part alone.
  int64_t left = kMaxDecompressedBytes;
};

// Reads the entry at index through the budget into expat, which hands the tokens to handler.
base::Status Walk(const Archive& archive, zip_uint64_t index, Budget& budget, Handler& handler,
                  uint64_t* part_bytes = nullptr) {
  zip_file_t* file = zip_fopen_index(archive.Zip(), index, 0);
  if (file == nullptr) return base::Fail(base::Error::New(LowerFirst(zip_strerror(archive.Zip()))));
  XML_Parser parser = XML_ParserCreateNS("UTF-8", kNamespaceSeparator);
  if (parser == nullptr) {
    zip_fclose(file);
    return base::Fail(base::Error::New("XML: out of memory"));
  }
  handler.parser_ = parser;
  XML_SetUserData(parser, &handler);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetXmlDeclHandler(parser, OnXMLDecl);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  XML_SetEntityDeclHandler(parser, OnEntityDecl);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  base::Status status = base::Ok();
  for (;;) {
    // Tested before each read, including the one that would find the end of the part. A part of
    // exactly the bytes left therefore fails: with 100 left, a part of 99 bytes passes and one of
    // 100 does not.
    if (budget.left <= 0) {
      status = base::Fail(BudgetError());
      break;
    }
    void* buffer = XML_GetBuffer(parser, static_cast<int>(kChunk));
    if (buffer == nullptr) {
      status = base::Fail(base::Error::New("XML: out of memory"));
      break;
    }
    // Never more than the budget has left, so left cannot drop below zero.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), budget.left));
    zip_int64_t got = zip_fread(file, buffer, want);
    if (got < 0) {
      status = base::Fail(base::Error::New(LowerFirst(zip_file_strerror(file))));
      break;
    }
    budget.left -= got;
    if (part_bytes != nullptr) *part_bytes += static_cast<uint64_t>(got);
    // The last, empty chunk still has to go to expat with final set: only then does it report a
    // document that ends with elements open.
    bool final = got == 0;
    if (XML_ParseBuffer(parser, static_cast<int>(got), final) != XML_STATUS_OK) {
      // When a handler stops the parser, expat reports just that parsing was aborted, so the
      // handler's own error takes precedence.
      if (handler.failure_) {
        status = base::Fail(*handler.failure_);
      } else {
        status =
            base::Fail(base::Errorf("XML error on line %d: %s", static_cast<int64_t>(XML_GetCurrentLineNumber(parser)),
                                    std::string_view(XML_ErrorString(XML_GetErrorCode(parser)))));
      }
      break;
    }
    // Catches a failure recorded during a chunk that expat nevertheless reported as parsed.
    if (handler.failure_) {
      status = base::Fail(*handler.failure_);
      break;
    }
    if (final) break;
  }
  XML_ParserFree(parser);
  // The handler outlives the parser, because Read takes the results from it after the walk.
  handler.parser_ = nullptr;
  zip_fclose(file);
  return status;
}

// Collects the text of a run list (a shared string's si, an inline string's is): its direct t,
// then the t of each r child in order. Depths are those of the walk.
class RunList {
 public:
  void Begin(int depth) {
    // Everything is reset because one RunList serves many strings in turn; text left from the last
    // one would otherwise run into the next.
    depth_ = depth;
    t_.clear();
    runs_.clear();
    run_depth_ = capture_depth_ = -1;
    target_ = nullptr;
  }
  void Start(std::string_view name, int depth) {
    // For an si holding r(t "Hel") and r(t "lo") the result is "Hello". The depth tests leave out
    // a t under any other child, such as the phonetic text in rPh. A repeated t within the same
    // parent replaces the earlier one.
    if (depth == depth_ + 1 && name == "t") {
      t_.clear();
      Capture(&t_, depth);
    } else if (depth == depth_ + 1 && name == "r") {
      run_depth_ = depth;
      // Growing runs_ can move its strings, and target_ may point at one of them. That is sound
      // because a new r at this depth can open only after the t being captured has closed.
      runs_.emplace_back();
    } else if (run_depth_ >= 0 && depth == run_depth_ + 1 && name == "t") {
      runs_.back().clear();
      Capture(&runs_.back(), depth);
    }
  }
  void End(int depth) {
    if (depth == capture_depth_) capture_depth_ = -1, target_ = nullptr;
    if (depth == run_depth_) run_depth_ = -1;
  }
  void Text(std::string_view text, int depth) {
    // Text inside an element nested in t has a greater depth and is dropped.
    if (target_ != nullptr && depth == capture_depth_) target_->append(text);
  }
  // The whole text, appended to out.
  void AppendTo(std::string& out) const {
    out.append(t_);
    for (const std::string& run : runs_) out.append(run);
  }

 private:
  void Capture(std::string* target, int depth) {
    target_ = target;
    capture_depth_ = depth;
  }
  int depth_ = -1;
  int run_depth_ = -1;
  int capture_depth_ = -1;
  std::string* target_ = nullptr;
  std::string t_;
  std::vector<std::string> runs_;
};

class SharedStringsHandler final : public Handler {
 public:
  explicit SharedStringsHandler(internal::Texts& out) : out_(out) {}

  void Start(std::string_view name, const XML_Char**) override {
    ++depth_;
    // Elements outside an si are ignored. Once one is open, all starts go to runs_ until the end
    // at the same depth closes it.
    if (si_depth_ < 0) {
      if (name == "si") {
        si_depth_ = depth_;
        runs_.Begin(depth_);
      }
      return;
    }
    runs_.Start(name, depth_);
  }
  void End() override {
    if (depth_ == si_depth_) {
      si_depth_ = -1;
      // Exactly kMaxSharedStrings strings are accepted and the next one fails. The message already
      // begins "xlsx: ", hence the unwrapped flag, which Read honours.
      if (out_.spans.size() >= kMaxSharedStrings) {
        Stop(base::Error::New("xlsx: this workbook has an implausible number of distinct strings"), true);
      } else {
        size_t start = out_.text.size();
        runs_.AppendTo(out_.text);
        // An empty si gets a span too. Cells refer to strings by position, so leaving one out
        // would shift all the later indexes.
        out_.spans.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(out_.text.size() - start));
      }
    } else if (si_depth_ >= 0) {
      runs_.End(depth_);
    }
    --depth_;
  }
  void Text(std::string_view text) override {
    if (si_depth_ >= 0) runs_.Text(text, depth_);
  }

 private:
  internal::Texts& out_;
  RunList runs_;
  int depth_ = 0;
  int si_depth_ = -1;
};

struct SheetEntry {
  std::string name;
  std::string id;
};

class WorkbookHandler final : public Handler {
 public:
  void Start(std::string_view name, const XML_Char** attributes) override {
    ++depth_;
    // Set anew at each child of the root, so it turns false at the first sibling after sheets and
    // a sheet element elsewhere is not taken.
    if (depth_ == 2) in_sheets_ = name == "sheets";
    if (depth_ == 3 && in_sheets_ && name == "sheet") {
      SheetEntry e;
      if (const XML_Char* v = Attribute(attributes, "name")) e.name = v;
      if (const XML_Char* v = Attribute(attributes, "id")) e.id = v;
      sheets.push_back(std::move(e));
    }
  }
  void End() override { --depth_; }
  void Text(std::string_view) override {}

  std::vector<SheetEntry> sheets;

 private:
  int depth_ = 0;
  bool in_sheets_ = false;
};

class RelationshipsHandler final : public Handler {
 public:
  void Start(std::string_view name, const XML_Char** attributes) override {
    ++depth_;
    if (depth_ == 2 && name == "Relationship") {
      const XML_Char* id = Attribute(attributes, "Id");
      const XML_Char* target = Attribute(attributes, "Target");
      targets[id == nullptr ? "" : id] = target == nullptr ? "" : target;  // a later duplicate replaces
    }
  }
  void End() override { --depth_; }
  void Text(std::string_view) override {}

  std::map<std::string, std::string> targets;

 private:
  int depth_ = 0;
};

std::string ResolveTarget(std::string_view target) {
  // A target with a leading slash counts from the archive's root, any other from xl/. Both
  // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml", and
  // "../a.xml" gives "a.xml".
  target = base::TrimSpace(target);
  if (target.starts_with('/')) return CleanPath(target.substr(1));
  return CleanPath("xl/" + std::string(target));
}

}  // namespace

// ---- One sheet ----

// Builds a sheet's grid row by row as the walk delivers them.
class SheetBuilder final : public Handler {
 public:
  explicit SheetBuilder(std::shared_ptr<const internal::Texts> shared) : grid_(std::make_shared<Sheet::Grid>()) {
    grid_->shared = std::move(shared);
    slot_of_column_.fill(-1);
  }

  void Start(std::string_view name, const XML_Char** attributes) override {
    ++depth_;
    // The depth markers say what is open: -1 for nothing, else the depth of the open row, cell, v
    // or is. A c counts only as a direct child of its row, and v and is only as direct children of
    // their cell; other elements change nothing but depth_.
    if (row_depth_ < 0) {
      if (name == "row") StartRow(attributes);
      return;
    }
    if (cell_depth_ < 0) {
      if (depth_ == row_depth_ + 1 && name == "c") StartCell(attributes);
      return;
    }
    if (is_depth_ >= 0) {
      inline_.Start(name, depth_);
    } else if (depth_ == cell_depth_ + 1 && name == "v") {
      // Cleared at each v, so the last v of a cell is the one that counts.
      value_.clear();
      v_depth_ = depth_;
    } else if (depth_ == cell_depth_ + 1 && name == "is") {
      is_depth_ = depth_;
      has_inline_ = true;
      inline_.Begin(depth_);
    }
  }

  void End() override {
    // depth_ is at least 1 here, so a marker of -1 matches nothing. The inline text must see the
    // ends of its own children before the cell and row tests, and the cell is completed only at
    // its own end, once v and is are both known.
    if (depth_ == v_depth_) {
      v_depth_ = -1;
    } else if (depth_ == is_depth_) {
      is_depth_ = -1;
    } else if (is_depth_ >= 0) {
      inline_.End(depth_);
    } else if (depth_ == cell_depth_) {
      cell_depth_ = -1;
      EndCell();
    } else if (depth_ == row_depth_) {
      row_depth_ = -1;
      EndRow();
    }
    --depth_;
  }

  void Text(std::string_view text) override {
    if (v_depth_ >= 0 && depth_ == v_depth_) {
      value_.append(text);
    } else if (is_depth_ >= 0) {
      inline_.Text(text, depth_);
    }
  }

  std::shared_ptr<Sheet::Grid> Finish() {
    auto& rows = grid_->rows;
    // A row of width 0 gets into rows only when a later row with the same number and no cells has
    // replaced a stored one.
    std::erase_if(rows, [](const Sheet::Grid::StoredRow& r) { return r.width == 0; });
    // Rows may arrive out of order, row 5 before row 3 for instance, while RowAt searches by
    // halving and needs them ascending. The sort makes slot_of_index_ stale, so no row may be
    // added afterwards.
    std::sort(rows.begin(), rows.end(),
              [](const Sheet::Grid::StoredRow& a, const Sheet::Grid::StoredRow& b) { return a.index < b.index; });
    rows.shrink_to_fit();
    grid_->cells.shrink_to_fit();
    grid_->text.shrink_to_fit();
    // Moves the grid out, leaving the builder without one: Finish is for one call, after the walk.
    return std::move(grid_);
  }

 private:
  struct PendingCell {
    int column;
    uint32_t offset;
    uint32_t size;  // Grid::kShared for a shared string, 0 for an empty text
  };

  void StartRow(const XML_Char** attributes) {
    row_depth_ = depth_;
    // 0 stands for no number given. EndRow treats a negative number the same way and places the
    // row after the last one.
    row_number_ = 0;
    if (const XML_Char* r = Attribute(attributes, "r")) {
      std::string_view text = base::TrimSpace(r);
      if (!text.empty()) {
        auto n = base::ParseInt(text, 64);
        if (!n) return Stop(base::Errorf("XML: row number: %w", n.error()));
        row_number_ = *n;
      }
    }
    position_ = 0;
    width_ = 0;
    for (const PendingCell& c : pending_) slot_of_column_[static_cast<size_t>(c.column)] = -1;
    pending_.clear();
  }

  void StartCell(const XML_Char** attributes) {
    cell_depth_ = depth_;
    const XML_Char* r = Attribute(attributes, "r");
    const XML_Char* t = Attribute(attributes, "t");
    reference_ = r == nullptr ? "" : r;
    type_ = t == nullptr ? "" : t;
    value_.clear();
    has_inline_ = false;
    // The place among the row's c elements, counted from 0. EndCell uses it only for a cell
    // without a reference.
    cell_position_ = position_++;
  }

  void EndCell() {
    int column = cell_position_;
    if (!reference_.empty()) {
      auto c = ColumnOf(reference_);
      if (!c) return Stop(c.error());
      column = *c;
    }
    // ColumnOf has its own limit, so this catches cells placed by position. It must come before
    // column is used as an index into slot_of_column_.
    if (column >= kMaxColumns) return Stop(base::Errorf("this sheet is wider than %d columns", kMaxColumns));

    PendingCell cell{column, 0, 0};
    std::string& text = grid_->text;
    auto keep = [&](std::string_view value) {
      // An empty value leaves size at 0, and EndRow drops such a cell. It has still counted
      // towards the row's width by then.
      if (value.empty()) return;
      cell.offset = static_cast<uint32_t>(text.size());
      cell.size = static_cast<uint32_t>(value.size());
      text.append(value);
    };
    if (type_ == "b") {
      // Anything but 1, a missing value included, becomes "false".
      keep(base::TrimSpace(value_) == "1" ? "true" : "false");
    } else if (type_ == "e") {
      // error values are dropped
    } else if (type_ == "s") {
      auto index = base::Atoi(base::TrimSpace(value_));
      // An index that is unreadable, negative or past the end leaves the cell empty instead of
      // failing the sheet, and so does one that leads to an empty string. Cells that are stored
      // therefore always resolve in Texts::At.
      if (index && *index >= 0 && static_cast<size_t>(*index) < grid_->shared->spans.size() &&
          grid_->shared->spans[static_cast<size_t>(*index)].second > 0) {
        cell.offset = static_cast<uint32_t>(*index);
        cell.size = Sheet::Grid::kShared;
      }
    } else if (type_ == "inlineStr") {
      if (has_inline_) {
        scratch_.clear();
        inline_.AppendTo(scratch_);
        keep(scratch_);
      }
    } else {
      keep(base::TrimSpace(value_));
    }

    // Widened for empty cells too: a row with a lone empty cell in column D has width 4 and no
    // stored cells.
    width_ = std::max(width_, column + 1);
    int32_t& slot = slot_of_column_[static_cast<size_t>(column)];
    if (slot >= 0) {
      pending_[static_cast<size_t>(slot)] = cell;  // a later cell for the same column replaces
    } else {
      slot = static_cast<int32_t>(pending_.size());
      pending_.push_back(cell);
    }
  }

  void EndRow() {
    int64_t& count = row_count_;
    int64_t index;
    // count is the number of rows so far. Starting empty, row 3 lifts count to 2, takes index 2
    // and leaves count at 3; a row without a number then takes index 3; a late row 2 falls below
    // count and takes index 1 without changing it.
    if (row_number_ > 0) {
      if (row_number_ - 1 > count) {
        if (row_number_ - 1 > kMaxRows) return TooManyRows();
        count = row_number_ - 1;
      }
      if (count >= row_number_) {
        index = row_number_ - 1;
      } else {
        if (count + 1 > kMaxRows) return TooManyRows();
        index = count++;
      }
    } else {
      if (count + 1 > kMaxRows) return TooManyRows();
      index = count++;
    }
    // Set before the early return below, so that empty rows are counted although they are not
    // stored.
    grid_->row_count = static_cast<int>(count);

    bool stored = static_cast<size_t>(index) < slot_of_index_.size() && slot_of_index_[static_cast<size_t>(index)] >= 0;
    if (width_ == 0 && !stored) return;  // an empty row takes no memory

    std::sort(pending_.begin(), pending_.end(),
              [](const PendingCell& a, const PendingCell& b) { return a.column < b.column; });
    // first is the current end of cells, so the loop below has to append this row's cells without
    // a break and in the order just sorted.
    Sheet::Grid::StoredRow row{static_cast<int32_t>(index), width_, static_cast<uint32_t>(grid_->cells.size()), 0};
    for (const PendingCell& c : pending_) {
      if (c.size == 0) continue;
      grid_->cells.push_back({c.offset, c.size, static_cast<uint16_t>(c.column)});
      ++row.count;
    }
    // pending_ is sorted now, so the column slots must be cleared from the cells themselves.
    for (const PendingCell& c : pending_) slot_of_column_[static_cast<size_t>(c.column)] = -1;
    pending_.clear();

    if (stored) {
      // A repeated row number replaces the earlier row whole; cells are not merged. The old row's
      // cells stay in the array, but nothing refers to them any more.
      grid_->rows[static_cast<size_t>(slot_of_index_[static_cast<size_t>(index)])] = row;
    } else {
      // count is above index here, so the new size always covers it. Row numbers that were skipped
      // get -1 and can still be filled by a later row.
      if (slot_of_index_.size() <= static_cast<size_t>(index)) slot_of_index_.resize(static_cast<size_t>(count), -1);
      slot_of_index_[static_cast<size_t>(index)] = static_cast<int32_t>(grid_->rows.size());
      grid_->rows.push_back(row);
    }
  }

  void TooManyRows() { Stop(base::Errorf("this sheet has more than %d rows", kMaxRows)); }

  std::shared_ptr<Sheet::Grid> grid_;
  int depth_ = 0;
  int row_depth_ = -1;
  int cell_depth_ = -1;
  int v_depth_ = -1;
  int is_depth_ = -1;

  int64_t row_number_ = 0;
  int64_t row_count_ = 0;
  int position_ = 0;
  int width_ = 0;
  std::vector<PendingCell> pending_;
  std::array<int32_t, kMaxColumns> slot_of_column_;
  std::vector<int32_t> slot_of_index_;  // row index -> place in rows_, -1 when not stored

  int cell_position_ = 0;
  std::string reference_;
  std::string type_;
  std::string value_;
  bool has_inline_ = false;
  RunList inline_;
  std::string scratch_;
};

// ---- Sheet ----

int Sheet::RowCount() const { return grid_ == nullptr ? 0 : grid_->row_count; }

Sheet::Row Sheet::RowAt(int i) const {
  Row row;
  if (grid_ == nullptr) return row;
  // A plain pointer: a Row, and the views its lookups return, are valid only while some Sheet
  // still holds the grid.
  row.grid_ = grid_.get();
  const auto& rows = grid_->rows;
  auto it = std::lower_bound(rows.begin(), rows.end(), i,
                             [](const Grid::StoredRow& r, int index) { return r.index < index; });
  // A row that was not stored, or an i outside the sheet, negative included, gives a row with no
  // cells and not an error.
  if (it == rows.end() || it->index != i) return row;
  row.first_ = it->first;
  row.count_ = it->count;
  row.width_ = it->width;
  return row;
}

std::string_view Sheet::Row::At(int column) const {
  // Also covers a row from a sheet without a grid, whose pointer must not be followed.
  if (count_ == 0) return {};
  const Grid* grid = grid_;
  auto begin = grid->cells.begin() + static_cast<ptrdiff_t>(first_);
  auto end = begin + static_cast<ptrdiff_t>(count_);
  auto it = std::lower_bound(begin, end, column, [](const Grid::StoredCell& c, int col) { return c.column < col; });
  if (it == end || it->column != column) return {};
  return grid->Text(*it);
}

Sheet::Cell Sheet::Row::operator[](size_t i) const {
  const Grid* grid = grid_;
  // i counts stored cells, not columns, and is not checked: it must be below the row's cell count.
  // With texts only in B and D, i = 1 is the cell in column D.
  const Grid::StoredCell& c = grid->cells[first_ + i];
  return Cell{c.column, grid->Text(c)};
}

// ---- Reading ----

base::Result<std::vector<Sheet>> Read(ReaderAt& source, uint64_t size) {
  // Lives only for this call. The grids hold copies of their text, so neither the archive nor the
  // reader is needed once the sheets are returned.
  Archive archive;
  if (auto opened = archive.Open(source, size); !opened) {
    return base::Fail(base::Errorf("xlsx: this file is not a readable .xlsx workbook: %w", opened.error()));
  }
  Budget budget;

  auto shared = std::make_shared<internal::Texts>();
  // The part is optional: without it shared stays empty, and any cell that refers to a shared
  // string reads as empty.
  if (auto index = archive.Find("xl/sharedStrings.xml")) {
    SharedStringsHandler handler(*shared);
    if (auto walked = Walk(archive, *index, budget, handler); !walked) {
      if (handler.unwrapped_) return base::Fail(walked.error());
      return base::Fail(base::Errorf("xlsx: reading the shared strings: %w", walked.error()));
    }
  }

  auto workbook_index = archive.Find("xl/workbook.xml");
  if (!workbook_index) return base::Fail(base::Error::New("xlsx: this file is not a workbook (no xl/workbook.xml)"));
  WorkbookHandler workbook;
  if (auto walked = Walk(archive, *workbook_index, budget, workbook); !walked) {
    return base::Fail(base::Errorf("xlsx: reading the workbook: %w", walked.error()));
  }
  auto rels_index = archive.Find("xl/_rels/workbook.xml.rels");
  if (!rels_index) return base::Fail(base::Error::New("xlsx: the workbook has no relationships part"));
  RelationshipsHandler rels;
  if (auto walked = Walk(archive, *rels_index, budget, rels); !walked) {
    return base::Fail(base::Errorf("xlsx: reading the workbook relationships: %w", walked.error()));
  }

  struct Reference {
    std::string name;
    std::string path;
  };
  std::vector<Reference> references;
  // The sheets keep the workbook's order. One whose id has no relationship is left out silently,
  // while a relationship that leads to an absent part fails the whole read further down.
  for (SheetEntry& e : workbook.sheets) {
    auto it = rels.targets.find(e.id);
    if (it == rels.targets.end()) continue;
    references.push_back({std::move(e.name), ResolveTarget(it->second)});
  }
  if (references.empty()) return base::Fail(base::Error::New("xlsx: this workbook has no sheets"));

  // Sheets that name a part already read share its grid: reading it again would give the same
  // cells, so only its bytes are taken from the budget, exactly as a second read would take
  // them (it fails when the budget left is not more than the part, as the request that finds
  // the part's end would).
  std::unordered_map<std::string, std::shared_ptr<const Sheet::Grid>> read;
  std::vector<Sheet> sheets;
  sheets.reserve(references.size());
  for (Reference& ref : references) {
    auto index = archive.Find(ref.path);
    if (!index) {
      return base::Fail(base::Errorf("xlsx: sheet %q is missing from the workbook (%s)", ref.name, ref.path));
    }
    Sheet sheet;
    // ref.name is empty after this move, so the messages below take the name from the sheet.
    sheet.name_ = std::move(ref.name);
    if (auto it = read.find(ref.path); it != read.end()) {
      if (budget.left <= static_cast<int64_t>(it->second->part_bytes)) {
        budget.left = 0;
        return base::Fail(base::Errorf("xlsx: sheet %q: %w", sheet.name_, BudgetError()));
      }
      budget.left -= static_cast<int64_t>(it->second->part_bytes);
      sheet.grid_ = it->second;
    } else {
      SheetBuilder builder(shared);
      uint64_t part_bytes = 0;
      if (auto walked = Walk(archive, *index, budget, builder, &part_bytes); !walked) {
        return base::Fail(base::Errorf("xlsx: sheet %q: %w", sheet.name_, walked.error()));
      }
      std::shared_ptr<Sheet::Grid> grid = builder.Finish();
      // Recorded for the branch above, which charges the same amount when another sheet names this
      // part. It must be set before the grid is shared as const.
      grid->part_bytes = part_bytes;
      sheet.grid_ = grid;
      read.emplace(ref.path, sheet.grid_);
    }
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

namespace {

class BytesReaderAt final : public ReaderAt {
 public:
  explicit BytesReaderAt(std::string_view data) : data_(data) {}
  base::Result<size_t> ReadAt(char* buffer, size_t size, uint64_t offset) override {
    // Must come before the subtraction below, which would wrap round for an offset past the end.
    if (offset >= data_.size()) return 0;
    size_t n = std::min<size_t>(size, data_.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

base::Result<std::vector<Sheet>> ReadBytes(std::string_view data) {
  // data is viewed, not copied, and has to stay valid only until this returns.
  BytesReaderAt reader(data);
  return Read(reader, data.size());
}

// ---- Names ----

base::Result<int> ColumnOf(std::string_view reference) {
  int64_t number = 0;
  for (char ch : reference) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
      // The letters are digits from 1 to 26 in base 26. For "BC12", B gives 2 and C gives 2 * 26 +
      // 3 = 55, so the result is index 54.
      number = number * 26 + (std::toupper(static_cast<unsigned char>(ch)) - 'A' + 1);
      // Tested after each letter, so a long run of letters fails early and number cannot overflow.
      if (number > kMaxColumns) {
        return base::Fail(base::Errorf("cell reference %q is beyond column %d", reference, kMaxColumns));
      }
    } else if (ch >= '0' && ch <= '9') {
      if (number == 0) return base::Fail(base::Errorf("cell reference %q has no column", reference));
      // The first digit ends the work: the rest of the reference is not looked at, and the row
      // comes from the row element instead.
      return static_cast<int>(number - 1);
    } else {
      return base::Fail(base::Errorf("cell reference %q is not a cell reference", reference));
    }
  }
  if (number == 0) return base::Fail(base::Errorf("cell reference %q has no column", reference));
  return static_cast<int>(number - 1);
}

std::string ColumnLetters(int index) {
  std::string out;
  // There is no zero digit, hence the n - 1 in both places. Index 27 starts at n = 28: 27 % 26 = 1
  // gives B, then n = 1 gives A, so "AB". An index of -1 gives an empty text.
  for (int64_t n = static_cast<int64_t>(index) + 1; n > 0; n = (n - 1) / 26) {
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t dotdot_floor = 0;  // parts before this index are leading ".." of an unrooted path
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it, unless that is itself a leading "..". So "a/../../b"
      // becomes "../b", while in a rooted path the surplus is dropped and "/../a" becomes "/a".
      if (parts.size() > dotdot_floor) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        dotdot_floor = parts.size();
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  // Reached when the parts of an unrooted path cancel out, as in "a/..".
  if (out.empty()) return ".";
  return out;
}

}  // namespace xlsx
