/*
 * Builds ZIP archives, and the spreadsheet parts inside them, as strings in memory. Zip appends
 * each local header and its data to data_ and records the entry in entries_; Bytes then walks
 * entries_ to write the central directory behind a copy of that data. Workbook collects sheets,
 * shared strings, omissions and replacements, which come together as parts only in Parts, and
 * AddTo feeds those to a Zip. The two generators go past Workbook and hand their text to Zip
 * directly, using AddRepeated for the sheet.
 */
#include "core/xlsx/xlsxtest/xlsxtest.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace xlsxtest {

namespace {

// ZIP numbers are little-endian, so the low byte goes first: kDate, 0x0021, becomes the bytes 21
// 00.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Takes 64 bits so that an oversized length or offset arrives whole and is refused, not silently
// cut to 32 bits.
void Put32(std::string& out, uint64_t v) {
  if (v > 0xFFFFFFFFu) throw std::length_error("xlsxtest: an entry too large for a ZIP without zip64");
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The day sits in the low 5 bits, the month in the next 4 and the years since 1980 above them,
// giving 33. Day and month count from one, so a plain 0 would be no valid date.
constexpr uint32_t kDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

// Deflates the pieces handed to it into out, keeping the CRC and the sizes.
class Deflater {
 public:
  explicit Deflater(std::string& out) : out_(out) {
    std::memset(&z_, 0, sizeof z_);
    // Raw deflate, as ZIP stores it; run-length matching is quick on the long runs of bombs.
    if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  }
  ~Deflater() { deflateEnd(&z_); }
  // Can be called many times, but the last call must pass finish, which ends the deflate stream.
  // Only then is compressed() final.
  void Write(std::string_view piece, bool finish = false) {
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    size_ += piece.size();
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z_.avail_in = static_cast<uInt>(piece.size());
    int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      char buffer[1 << 16];
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) std::abort();
      size_t made = sizeof buffer - z_.avail_out;
      out_.append(buffer, made);
      compressed_ += made;
      // With finish set, only Z_STREAM_END means that all output is out. Otherwise room left in
      // buffer shows that deflate holds no more ready output, while a full buffer needs another
      // round even if the input is used up. An empty piece yields Z_BUF_ERROR, which is not fatal:
      // nothing is appended and the loop ends.
      if (finish ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
  }
  uint32_t crc() const { return static_cast<uint32_t>(crc_); }
  uint64_t size() const { return size_; }
  uint64_t compressed() const { return compressed_; }

 private:
  std::string& out_;
  z_stream z_;
  uLong crc_ = crc32(0, nullptr, 0);
  uint64_t size_ = 0;
  uint64_t compressed_ = 0;
};

}  // namespace

void Zip::Add(std::string_view name, std::string_view content, bool stored) {
  if (!stored) return AddRepeated(name, content, "", 0, "");
  // The offset is taken before the header is appended, so that the directory points at the entry's
  // signature. Stored data is kept as it is, hence the same length for both sizes.
  Entry e{std::string(name),
          static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size())),
          content.size(),
          content.size(),
          0,
          data_.size()};
  Put32(data_, 0x04034b50);
  Put16(data_, 20);
  Put16(data_, 0x0800);
  Put16(data_, 0);
  Put16(data_, 0);
  Put16(data_, kDate);
  Put32(data_, e.crc);
  Put32(data_, e.compressed);
  Put32(data_, e.size);
  Put16(data_, static_cast<uint32_t>(e.name.size()));
  Put16(data_, 0);
  data_.append(e.name);
  data_.append(content);
  entries_.push_back(std::move(e));
}

void Zip::AddRepeated(std::string_view name, std::string_view head, std::string_view unit, uint64_t times,
                      std::string_view tail) {
  Entry e{std::string(name), 0, 0, 0, 8, data_.size()};
  // The header is written with zero sizes and patched once the data is deflated.
  Put32(data_, 0x04034b50);
  Put16(data_, 20);
  Put16(data_, 0x0800);
  Put16(data_, 8);
  Put16(data_, 0);
  Put16(data_, kDate);
  // Kept as an index because data_ may reallocate while the deflated bytes are appended.
  size_t sizes_at = data_.size();
  Put32(data_, 0);
  Put32(data_, 0);
  Put32(data_, 0);
  Put16(data_, static_cast<uint32_t>(e.name.size()));
  Put16(data_, 0);
  data_.append(e.name);
  {
    Deflater d(data_);
    d.Write(head);
    if (!unit.empty()) {
      // Feed the repeated unit in slices of about a megabyte.
      std::string slice;
      // A unit longer than a megabyte divides to 0; without the floor of 1 the loop below would
      // never end.
      uint64_t per_slice = std::max<uint64_t>(1, (1 << 20) / unit.size());
      for (uint64_t k = 0; k < std::min(per_slice, times); ++k) slice.append(unit);
      uint64_t left = times;
      // For a one-byte unit and 2500000 times, per_slice is 1048576: two slices are written and
      // 402848 units are left for the single writes. When times is below per_slice, the slice is
      // short but this loop does not run.
      while (left >= per_slice) {
        d.Write(slice);
        left -= per_slice;
      }
      for (uint64_t k = 0; k < left; ++k) d.Write(unit);
    }
    // The finishing call is needed even for an empty tail, since the stream must be closed before
    // the sizes are read.
    d.Write(tail, true);
    e.crc = d.crc();
    e.compressed = d.compressed();
    e.size = d.size();
  }
  std::string sizes;
  Put32(sizes, e.crc);
  Put32(sizes, e.compressed);
  Put32(sizes, e.size);
  // Twelve bytes replace twelve, so nothing behind them moves and the deflated data stays in
  // place.
  data_.replace(sizes_at, sizes.size(), sizes);
  entries_.push_back(std::move(e));
}

std::string Zip::Bytes() const {
  // Works on a copy, so more entries can be added afterwards and Bytes called again. Entry offsets
  // hold as they are because data_ starts the archive.
  std::string out = data_;
  size_t directory_at = out.size();
  for (const Entry& e : entries_) {
    Put32(out, 0x02014b50);
    Put16(out, 20);
    Put16(out, 20);
    Put16(out, 0x0800);
    Put16(out, e.method);
    Put16(out, 0);
    Put16(out, kDate);
    Put32(out, e.crc);
    Put32(out, e.compressed);
    Put32(out, e.size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, e.offset);
    out.append(e.name);
  }
  size_t directory_size = out.size() - directory_at;
  // The end record gives the directory's size and start, by which a reader finds it from the back.
  // With no entries the archive is just these 22 bytes.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries_.size()));
  Put16(out, static_cast<uint32_t>(entries_.size()));
  Put32(out, directory_size);
  Put32(out, directory_at);
  Put16(out, 0);
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // Bytes of multi-byte UTF-8 characters pass through here unchanged. So does the apostrophe,
      // which is fine in the double-quoted attributes written below.
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Counts in base 26 without a zero digit, hence the n - 1 in each step. Index 255 starts with n =
// 256: 255 % 26 = 21 gives V, then n = 9 gives I, so the result is IV.
std::string ColumnLetters(size_t index) {
  std::string out;
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

// Puts rows in unescaped, so they must be XML already. The generators cut this text at
// "</sheetData>", so that closing tag must be written even for empty rows.
std::string SheetPart(std::string_view rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + std::string(kMain) +
         "\" xmlns:r=\"" + std::string(kRel) + "\"><sheetData>" + std::string(rows) + "</sheetData></worksheet>";
}

// The rId numbers must match those of RelsPart, which in turn must match the sheet file names made
// in Parts.
std::string WorkbookPart(const std::vector<std::string>& names) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"" +
                    std::string(kMain) + "\" xmlns:r=\"" + std::string(kRel) + "\"><sheets>";
  for (size_t i = 0; i < names.size(); ++i) {
    out += "<sheet name=\"" + Escape(names[i]) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" +
           std::to_string(i + 1) + "\"/>";
  }
  return out + "</sheets></workbook>";
}

std::string RelsPart(size_t sheets) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < sheets; ++i) {
    out += "<Relationship Id=\"rId" + std::to_string(i + 1) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet" +
           std::to_string(i + 1) + ".xml\"/>";
  }
  return out + "</Relationships>";
}

// Cells refer to texts by position, so the order must be kept and duplicates must not be merged.
std::string StringsPart(const std::vector<std::string>& texts) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" +
                    std::string(kMain) + "\" count=\"" + std::to_string(texts.size()) + "\">";
  for (const std::string& t : texts) out += "<si><t xml:space=\"preserve\">" + Escape(t) + "</t></si>";
  return out + "</sst>";
}

}  // namespace

Workbook& Workbook::SheetXML(std::string name, std::string rows_xml) {
  sheets_.emplace_back(std::move(name), std::move(rows_xml));
  return *this;
}

int Workbook::StringIndex(const std::string& text) {
  have_strings_ = true;
  // The sizes differ after Strings has replaced the table and cleared the index. Duplicate texts
  // there keep index_ smaller, so it is rebuilt on each call, and emplace makes the first position
  // win.
  if (index_.size() != strings_.size()) {
    index_.clear();
    for (size_t i = 0; i < strings_.size(); ++i) index_.emplace(strings_[i], static_cast<int>(i));
  }
  auto [it, fresh] = index_.emplace(text, static_cast<int>(strings_.size()));
  if (fresh) strings_.push_back(text);
  return it->second;
}

Workbook& Workbook::SheetGrid(std::string name, const Grid& grid) {
  std::string rows;
  for (size_t r = 0; r < grid.size(); ++r) {
    std::string n = std::to_string(r + 1);
    rows += "<row r=\"" + n + "\">";
    for (size_t c = 0; c < grid[r].size(); ++c) {
      // Skipping the cell still advances c, so later cells keep their true column letters.
      if (grid[r][c].empty()) continue;
      rows +=
          "<c r=\"" + ColumnLetters(c) + n + "\" t=\"s\"><v>" + std::to_string(StringIndex(grid[r][c])) + "</v></c>";
    }
    rows += "</row>";
  }
  return SheetXML(std::move(name), std::move(rows));
}

// Cells already made by SheetGrid keep their old numbers, so call this first if they are to match.
// Later grids reuse these texts and append new ones.
Workbook& Workbook::Strings(std::vector<std::string> texts) {
  strings_ = std::move(texts);
  index_.clear();
  have_strings_ = true;
  return *this;
}

Workbook& Workbook::Omit(std::string path) {
  omitted_.push_back(std::move(path));
  return *this;
}

Workbook& Workbook::Replace(std::string path, std::string content) {
  replaced_.emplace_back(std::move(path), std::move(content));
  return *this;
}

std::vector<std::pair<std::string, std::string>> Workbook::Parts() const {
  std::vector<std::pair<std::string, std::string>> parts;
  std::vector<std::string> names;
  for (const auto& s : sheets_) names.push_back(s.first);
  parts.emplace_back("[Content_Types].xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  parts.emplace_back("xl/workbook.xml", WorkbookPart(names));
  parts.emplace_back("xl/_rels/workbook.xml.rels", RelsPart(sheets_.size()));
  if (have_strings_) parts.emplace_back("xl/sharedStrings.xml", StringsPart(strings_));
  for (size_t i = 0; i < sheets_.size(); ++i) {
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", SheetPart(sheets_[i].second));
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [path, content] : parts) {
    if (std::find(omitted_.begin(), omitted_.end(), path) != omitted_.end()) continue;
    // No break, so for a standard part the last replacement of a path wins.
    for (const auto& [p, c] : replaced_) {
      if (p == path) content = c;
    }
    out.emplace_back(std::move(path), std::move(content));
  }
  for (const auto& [p, c] : replaced_) {
    // Replacements for paths not yet in out become new parts at the end. This also brings back a
    // part that was both omitted and replaced.
    if (std::none_of(out.begin(), out.end(), [&](const auto& part) { return part.first == p; })) out.emplace_back(p, c);
  }
  return out;
}

void Workbook::AddTo(Zip& zip) const {
  for (const auto& [path, content] : Parts()) zip.Add(path, content);
}

std::string Workbook::Bytes() const {
  Zip zip;
  AddTo(zip);
  return zip.Bytes();
}

std::string SizedWorkbook(uint64_t total) {
  std::string workbook = WorkbookPart({"Big"});
  std::string rels = RelsPart(1);
  std::string head = SheetPart("");
  // The tail must be copied before head is cut at the same place.
  std::string tail = head.substr(head.find("</sheetData>"));
  head.resize(head.find("</sheetData>"));
  uint64_t fixed = workbook.size() + rels.size() + head.size() + tail.size();
  // Checked before the subtraction below, which is unsigned and would wrap. A total equal to fixed
  // is accepted and adds no padding.
  if (total < fixed) throw std::length_error("xlsxtest: the sized workbook needs more room");
  Zip zip;
  zip.Add("xl/workbook.xml", workbook);
  zip.Add("xl/_rels/workbook.xml.rels", rels);
  zip.AddRepeated("xl/worksheets/sheet1.xml", head, " ", total - fixed, tail);
  return zip.Bytes();
}

std::string FarRightWorkbook(int sheets, int rows) {
  std::vector<std::string> names;
  for (int i = 0; i < sheets; ++i) names.push_back("S" + std::to_string(i + 1));
  std::string workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + std::string(kMain) +
                         "\" xmlns:r=\"" + std::string(kRel) + "\"><sheets>";
  // Each sheet points at rId1, so 3 sheets of 5 rows store 5 rows but give 15 to a reader that
  // follows every sheet.
  for (const std::string& n : names) workbook += "<sheet name=\"" + n + "\" r:id=\"rId1\"/>";
  workbook += "</sheets></workbook>";
  std::string head = SheetPart("");
  std::string tail = head.substr(head.find("</sheetData>"));
  head.resize(head.find("</sheetData>"));
  Zip zip;
  zip.Add("xl/workbook.xml", workbook);
  zip.Add("xl/_rels/workbook.xml.rels", RelsPart(1));
  // The unit is constant, so every row repeats the reference IV1 and carries no row number.
  zip.AddRepeated("xl/worksheets/sheet1.xml", head, "<row><c r=\"IV1\"><v>x</v></c></row>", static_cast<uint64_t>(rows),
                  tail);
  return zip.Bytes();
}

}  // namespace xlsxtest
