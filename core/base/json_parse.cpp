// Parsing JSON text into a tree: Go's rules for invalid UTF-8 and lone surrogates, a number
// too large for a double refused, each thread's trees built in a reused scratch buffer.
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <memory>
#include <new>

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/text.h"

namespace base {
namespace {

// Builds the value as json::parser does, and notes a number that came out infinite (Boost.JSON
// reads one too large for a double as an infinity), so that no second pass looks for one.
struct TreeHandler {
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  TreeHandler(unsigned char* buffer, size_t size) : st(json::storage_ptr(), buffer, size) {}

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(size_t n, json::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, size_t, json::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t i, json::string_view, json::error_code&) {
    st.push_int64(i);
    return true;
  }
  bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view, json::error_code&) {
    non_finite = non_finite || !std::isfinite(d);
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  json::value_stack st;
  bool non_finite = false;
};

struct Parsed {
  json::error_code ec;
  size_t offset = 0;  // where parsing stopped
  bool non_finite = false;
};

// Parses text into value, whose storage the tree is built in.
Parsed Parse(std::string_view text, bool allow_invalid_utf8, bool first_only, json::value& value) {
  json::parse_options opts;
  opts.max_depth = 64;
  opts.allow_invalid_utf8 = allow_invalid_utf8;
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  json::basic_parser<TreeHandler> parser(opts, buffer, sizeof buffer);
  parser.handler().st.reset(value.storage());
  Parsed out;
  out.offset = parser.write_some(false, text.data(), text.size(), out.ec);
  if (!out.ec && !first_only && out.offset < text.size()) out.ec = json::error::extra_data;
  if (!out.ec) {
    value = parser.handler().st.release();
    out.non_finite = parser.handler().non_finite;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at text[i] ('\\'), or -1 when there is none.
int EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexValue(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Rewrites every \uXXXX escape of a lone surrogate inside a string as \uFFFD, which keeps
// every byte offset where it was. Returns false when there was none.
bool ReplaceLoneSurrogates(std::string& text) {
  bool changed = false, in_string = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    int unit = EscapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += unit < 0 ? 2 : 6;
      continue;
    }
    if (unit <= 0xDBFF) {
      int next = EscapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    text.replace(i + 2, 4, "FFFD");
    changed = true;
    i += 6;
  }
  return changed;
}

// s with each byte that is not part of valid UTF-8 replaced by U+FFFD, as Go's decoder does
// (ToValidUTF8 replaces a whole run of such bytes with one).
std::string ReplaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
  return out;
}

void RepairStrings(json::value& v) {
  switch (v.kind()) {
    case json::kind::string: {
      json::string& s = v.get_string();
      std::string_view text(s.data(), s.size());
      if (!ValidUTF8(text)) s = ReplaceInvalidUTF8(text);
      break;
    }
    case json::kind::array:
      for (json::value& e : v.get_array()) RepairStrings(e);
      break;
    case json::kind::object: {
      json::object& o = v.get_object();
      bool keys_valid = true;
      for (auto& kv : o) {
        RepairStrings(kv.value());
        keys_valid = keys_valid && ValidUTF8(std::string_view(kv.key().data(), kv.key().size()));
      }
      if (keys_valid) break;
      // Keys cannot change in place; keys that become equal keep the first place and the
      // last value, as duplicate keys do when parsed.
      json::object repaired(o.storage());
      repaired.reserve(o.size());
      for (auto& kv : o) {
        repaired[ReplaceInvalidUTF8(std::string_view(kv.key().data(), kv.key().size()))] = std::move(kv.value());
      }
      o = std::move(repaired);
      break;
    }
    default:
      break;
  }
}

}  // namespace

namespace {

// Parses text into value (built in value's storage).
Status ParseText(std::string_view text, bool first_only, json::value& value) {
  Parsed parsed = Parse(text, false, first_only, value);
  if (parsed.ec) {
    // Strict UTF-8 refused something: read again the way Go's decoder does, with bad bytes
    // and lone surrogates as U+FFFD. Only failing texts pay for this.
    std::string repaired(text);
    ReplaceLoneSurrogates(repaired);
    parsed = Parse(repaired, true, first_only, value);
    if (!parsed.ec) RepairStrings(value);
  }
  if (parsed.ec) {
    return Fail(Error::WithDetail(Sprintf("json: %s at offset %d", parsed.ec.message(), parsed.offset),
                                  JSONSyntaxError{parsed.offset}));
  }
  if (parsed.non_finite) return Fail(Error::New("json: a number is out of range"));
  return Ok();
}

Result<json::value> ParseText(std::string_view text, bool first_only) {
  json::value value;
  if (Status s = ParseText(text, first_only, value); !s) return Fail(std::move(s).error());
  return value;
}

// The scratch buffer a thread parses into. It grows to hold the largest tree decoded (up to
// kMaxScratch), so later decodes reuse memory already paged in.
struct ScratchSlot {
  std::unique_ptr<unsigned char[]> buffer;
  size_t size = 0;
  bool in_use = false;
};

constexpr size_t kMaxScratch = size_t{8} << 20;

thread_local ScratchSlot scratch_slot;

}  // namespace

Result<json::value> ParseJSON(std::string_view text) { return ParseText(text, false); }

Result<json::value> ParseFirstJSON(std::string_view text) { return ParseText(text, true); }

namespace json_detail {

ScratchBuffer::ScratchBuffer() {
  if (scratch_slot.in_use) return;
  scratch_slot.in_use = true;
  held_ = true;
  data_ = scratch_slot.buffer.get();
  size_ = scratch_slot.size;
}

ScratchBuffer::~ScratchBuffer() {
  if (!held_) return;
  scratch_slot.in_use = false;
  // The tree did not fit: next time, a buffer that holds it all.
  const size_t wanted = size_ + taken_;
  if (taken_ > 0 && wanted <= kMaxScratch) {
    scratch_slot.buffer.reset();
    scratch_slot.buffer.reset(new (std::nothrow) unsigned char[wanted]);
    scratch_slot.size = scratch_slot.buffer ? wanted : 0;
  }
}

void* ScratchBuffer::do_allocate(size_t n, size_t align) {
  taken_ += n;
  return ::operator new(n, std::align_val_t(align));
}

// Unsized: the arena gives back a block with a size other than the one it asked for.
void ScratchBuffer::do_deallocate(void* p, size_t, size_t align) { ::operator delete(p, std::align_val_t(align)); }

Status ScratchTree::Parse(std::string_view text) { return ParseText(text, false, value_); }

}  // namespace json_detail

}  // namespace base
