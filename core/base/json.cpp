#include "core/base/json.h"

#include <fmt/format.h>

#include <cmath>

#include "core/base/format.h"
#include "core/base/text.h"

namespace base {
namespace {

bool AllFinite(const json::value& v, int depth) {
  if (depth > 80) return true;
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array()) {
        if (!AllFinite(e, depth + 1)) return false;
      }
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (!AllFinite(kv.value(), depth + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

namespace {

struct Parsed {
  json::value value;
  boost::system::error_code ec;
  size_t offset = 0;  // where parsing stopped
};

Parsed Parse(std::string_view text, bool allow_invalid_utf8, bool first_only) {
  json::parse_options opts;
  opts.max_depth = 64;
  opts.allow_invalid_utf8 = allow_invalid_utf8;
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  json::parser parser(json::storage_ptr(), opts, buffer, sizeof buffer);
  Parsed out;
  out.offset = parser.write_some(text.data(), text.size(), out.ec);
  if (!out.ec && !first_only && out.offset < text.size()) out.ec = json::error::extra_data;
  if (!out.ec) out.value = parser.release();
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

Result<json::value> ParseText(std::string_view text, bool first_only) {
  Parsed parsed = Parse(text, false, first_only);
  if (parsed.ec) {
    // Strict UTF-8 refused something: read again the way Go's decoder does, with bad bytes
    // and lone surrogates as U+FFFD. Only failing texts pay for this.
    std::string repaired(text);
    ReplaceLoneSurrogates(repaired);
    parsed = Parse(repaired, true, first_only);
    if (!parsed.ec) RepairStrings(parsed.value);
  }
  if (parsed.ec) {
    return Fail(Error::WithDetail(Sprintf("json: %s at offset %d", parsed.ec.message(), parsed.offset),
                                  JSONSyntaxError{parsed.offset}));
  }
  if (!AllFinite(parsed.value, 0)) return Fail(Error::New("json: a number is out of range"));
  return std::move(parsed.value);
}

}  // namespace

Result<json::value> ParseJSON(std::string_view text) { return ParseText(text, false); }

Result<json::value> ParseFirstJSON(std::string_view text) { return ParseText(text, true); }

bool IsEmptyJSON(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return true;
    case json::kind::bool_:
      return !v.get_bool();
    case json::kind::int64:
      return v.get_int64() == 0;
    case json::kind::uint64:
      return v.get_uint64() == 0;
    case json::kind::double_:
      return v.get_double() == 0;
    case json::kind::string:
      return v.get_string().empty();
    case json::kind::array:
      return v.get_array().empty();
    case json::kind::object:
      return v.get_object().empty();
  }
  return false;
}

void PutOmitEmpty(json::object& object, std::string_view key, json::value value) {
  if (!IsEmptyJSON(value)) object[json::string_view(key.data(), key.size())] = std::move(value);
}

json::value TimeJSON(const Time& t) { return json::value(t.FormatRFC3339Nano()); }

std::string_view JSONKind(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "number";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
  }
  return "value";
}

Error JSONTypeError(const json::value& raw, const JSONPath& path, std::string_view want) {
  std::string kind(JSONKind(raw));
  if (raw.is_number()) kind.append(" ").append(NumberText(raw));
  std::string where = path.String();
  if (where.empty()) return Errorf("json: cannot unmarshal %s into a value of type %s", kind, want);
  return Errorf("json: cannot unmarshal %s into field %s of type %s", kind, where, want);
}

std::string JSONPath::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void JSONPath::AppendTo(std::string& out) const {
  if (parent_ == nullptr) {
    out.append(name_);
    return;
  }
  parent_->AppendTo(out);
  if (index_ != kField) {
    out.append("[").append(std::to_string(index_)).append("]");
    return;
  }
  if (!out.empty()) out.push_back('.');
  out.append(name_);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode, std::string& out) {
  if (!value.is_string()) return Fail(JSONTypeError(value, path, "string"));
  out.assign(value.get_string().data(), value.get_string().size());
  return Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode, bool& out) {
  if (!value.is_bool()) return Fail(JSONTypeError(value, path, "bool"));
  out = value.get_bool();
  return Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode, double& out) {
  if (!value.is_number()) return Fail(JSONTypeError(value, path, "float64"));
  out = value.to_number<double>();
  return Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode, Time& out) {
  if (!value.is_string()) return Fail(JSONTypeError(value, path, "time"));
  auto t = ParseRFC3339(std::string_view(value.get_string().data(), value.get_string().size()));
  if (!t) return Fail(Errorf("json: field %s: %w", path.String(), t.error()));
  out = *t;
  return Ok();
}

namespace json_detail {

Status ReadInteger(const json::value& value, const JSONPath& path, int64_t min, uint64_t max,
                   std::string_view type_name, int64_t& out) {
  if (value.is_int64()) {
    int64_t v = value.get_int64();
    if (v >= min && (v < 0 || static_cast<uint64_t>(v) <= max)) {
      out = v;
      return Ok();
    }
  } else if (value.is_uint64() && value.get_uint64() <= max) {
    out = static_cast<int64_t>(value.get_uint64());  // the caller casts back to its unsigned type
    return Ok();
  }
  return Fail(JSONTypeError(value, path, type_name));
}

Status ReadIntegerKey(std::string_view key, const JSONPath& path, int64_t min, uint64_t max, std::string_view type_name,
                      int64_t& out) {
  if (min < 0) {
    if (auto v = ParseInt(key); v && *v >= min && (*v < 0 || static_cast<uint64_t>(*v) <= max)) {
      out = *v;
      return Ok();
    }
  } else if (auto v = ParseUint(key); v && *v <= max) {
    out = static_cast<int64_t>(*v);
    return Ok();
  }
  std::string where = path.String();
  if (where.empty()) return Fail(Errorf("json: cannot unmarshal number %s into a value of type %s", key, type_name));
  return Fail(Errorf("json: cannot unmarshal number %s into field %s of type %s", key, where, type_name));
}

}  // namespace json_detail

ObjectReader::ObjectReader(const json::value& value, DecodeMode mode, const JSONPath& path) : mode_(mode), path_(path) {
  if (value.is_object()) {
    object_ = &value.get_object();
    if (mode_ != DecodeMode::kLenient && object_->size() > 64) used_more_.assign(object_->size(), false);
  } else if (!value.is_null()) {
    error_ = Fail(JSONTypeError(value, path_, "object"));
  }
}

void ObjectReader::MarkUsed(size_t index) {
  if (index < 64) {
    used_bits_ |= uint64_t{1} << index;
  } else {
    used_more_[index] = true;
  }
}

bool ObjectReader::Used(size_t index) const {
  return index < 64 ? (used_bits_ >> index & 1) != 0 : static_cast<bool>(used_more_[index]);
}

const json::value* ObjectReader::Find(std::string_view key) {
  if (!Ok() || !object_) return nullptr;
  // Documents mostly list keys in the order the fields are read: try the key after the last one
  // found before searching. Keys of an object are unique, so a hit there is the exact match.
  const json::string_view wanted(key.data(), key.size());
  auto it = object_->end();
  if (next_ < object_->size() && object_->begin()[next_].key() == wanted) {
    it = object_->begin() + next_;
  } else {
    it = object_->find(wanted);
  }
  if (it == object_->end() && mode_ != DecodeMode::kStrict) {
    // An exact match is preferred; otherwise the last key in the document that matches
    // without regard to case wins, as a later duplicate does.
    for (auto k = object_->end(); k != object_->begin();) {
      --k;
      if (EqualFold(std::string_view(k->key().data(), k->key().size()), key)) {
        it = k;
        break;
      }
    }
  }
  if (mode_ == DecodeMode::kStrictAnyCase) {
    // Every spelling of the key is this field's, read or not.
    size_t i = 0;
    for (auto k = object_->begin(); k != object_->end(); ++k, ++i) {
      if (EqualFold(std::string_view(k->key().data(), k->key().size()), key)) MarkUsed(i);
    }
  }
  if (it == object_->end()) return nullptr;
  const auto index = static_cast<size_t>(it - object_->begin());
  next_ = index + 1;
  if (mode_ == DecodeMode::kStrict) MarkUsed(index);
  return &it->value();
}

ObjectReader& ObjectReader::Keep(Status status) {
  if (Ok() && !status) error_ = std::move(status);
  return *this;
}

ObjectReader& ObjectReader::Ignore(std::string_view key) {
  Find(key);
  return *this;
}

Status ObjectReader::Finish() {
  if (!Ok()) return error_;
  if (mode_ != DecodeMode::kLenient && object_) {
    size_t i = 0;
    for (const auto& kv : *object_) {
      if (!Used(i++)) return Fail(Errorf("json: unknown field %q", std::string_view(kv.key().data(), kv.key().size())));
    }
  }
  return base::Ok();
}

}  // namespace base
