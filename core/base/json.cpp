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

Result<json::value> ParseJSON(std::string_view text) {
  json::parse_options opts;
  opts.max_depth = 64;
  boost::system::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec, {}, opts);
  if (ec) return Fail(Errorf("json: %s", ec.message()));
  if (!AllFinite(v, 0)) return Fail(Error::New("json: a number is out of range"));
  return v;
}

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

Error JSONTypeError(const json::value& raw, std::string_view path, std::string_view want) {
  std::string kind(JSONKind(raw));
  if (raw.is_number()) kind.append(" ").append(NumberText(raw));
  if (path.empty()) return Errorf("json: cannot unmarshal %s into a value of type %s", kind, want);
  return Errorf("json: cannot unmarshal %s into field %s of type %s", kind, path, want);
}

Status ReadString(const json::value& value, std::string_view path, std::string& out) {
  if (value.is_null()) return Ok();
  if (!value.is_string()) return Fail(JSONTypeError(value, path, "string"));
  out = std::string(value.get_string());
  return Ok();
}

Status ReadInteger(const json::value& raw, std::string_view path, int64_t min, int64_t max, std::string_view type_name,
                   int64_t& out) {
  if (raw.is_int64() && raw.get_int64() >= min && raw.get_int64() <= max) {
    out = raw.get_int64();
    return Ok();
  }
  if (raw.is_uint64() && max >= 0 && raw.get_uint64() <= static_cast<uint64_t>(max)) {
    out = static_cast<int64_t>(raw.get_uint64());
    return Ok();
  }
  return Fail(JSONTypeError(raw, path, type_name));
}

ObjectReader::ObjectReader(const json::value& value, DecodeMode mode, std::string path)
    : mode_(mode), path_(std::move(path)) {
  if (value.is_object()) {
    object_ = &value.get_object();
    used_.assign(object_->size(), false);
  } else if (!value.is_null()) {
    error_ = Fail(JSONTypeError(value, path_, "object"));
  }
}

std::string ObjectReader::FieldPath(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  return path_ + "." + std::string(key);
}

const json::value* ObjectReader::Find(std::string_view key, bool allow_null) {
  if (!ok() || !object_) return nullptr;
  size_t index = 0, found = object_->size();
  for (const auto& kv : *object_) {
    std::string_view k(kv.key().data(), kv.key().size());
    if (k == key) {
      found = index;
      break;
    }
    if (mode_ == DecodeMode::kLenient && found == object_->size() && EqualFold(k, key)) found = index;
    ++index;
  }
  if (found == object_->size()) return nullptr;
  used_[found] = true;
  const json::value& v = (object_->begin() + static_cast<std::ptrdiff_t>(found))->value();
  if (v.is_null() && !allow_null) return nullptr;
  return &v;
}

ObjectReader& ObjectReader::TypeError(std::string_view key, const json::value& raw, std::string_view want) {
  return Keep(Fail(JSONTypeError(raw, FieldPath(key), want)));
}

ObjectReader& ObjectReader::Keep(Status status) {
  if (ok() && !status) error_ = std::move(status);
  return *this;
}

ObjectReader& ObjectReader::Ignore(std::string_view key) {
  Find(key, true);
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view key, std::string& out) {
  if (const json::value* raw = Find(key)) {
    if (!raw->is_string()) return TypeError(key, *raw, "string");
    out = std::string(raw->get_string());
  }
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view key, bool& out) {
  if (const json::value* raw = Find(key)) {
    if (!raw->is_bool()) return TypeError(key, *raw, "bool");
    out = raw->get_bool();
  }
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view key, double& out) {
  if (const json::value* raw = Find(key)) {
    if (!raw->is_number()) return TypeError(key, *raw, "float64");
    out = raw->to_number<double>();
  }
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view key, Time& out) {
  if (const json::value* raw = Find(key)) {
    if (!raw->is_string()) return TypeError(key, *raw, "time");
    auto t = ParseRFC3339(std::string_view(raw->get_string().data(), raw->get_string().size()));
    if (!t) return Keep(Fail(Errorf("json: field %s: %w", FieldPath(key), t.error())));
    out = *t;
  }
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view key, std::vector<std::string>& out) {
  return Array(key, [&out, first = true](const json::value& e, const std::string& path) mutable -> Status {
    if (first) out.clear();
    first = false;
    if (e.is_null()) {  // as Go's decoder does: a null element is the empty text
      out.emplace_back();
      return Ok();
    }
    if (!e.is_string()) return Fail(JSONTypeError(e, path, "string"));
    out.emplace_back(e.get_string());
    return Ok();
  });
}

bool ObjectReader::ReadInteger(std::string_view key, const json::value& raw, int64_t min, int64_t max,
                               std::string_view type_name, int64_t& out) {
  return Keep(base::ReadInteger(raw, FieldPath(key), min, max, type_name, out)).ok();
}

Status ObjectReader::Finish() {
  if (!ok()) return error_;
  if (mode_ == DecodeMode::kStrict && object_) {
    size_t i = 0;
    for (const auto& kv : *object_) {
      if (!used_[i++])
        return Fail(Errorf("json: unknown field %q", std::string_view(kv.key().data(), kv.key().size())));
    }
  }
  return Ok();
}

}  // namespace base
