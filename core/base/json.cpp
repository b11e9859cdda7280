// Reading a parsed tree into values: the type errors, paths and field readers Go's decoder gives.
#include "core/base/json.h"

#include "core/base/format.h"
#include "core/base/text.h"

namespace base {

// Turns a parsed JSON tree into C++ values and builds the type errors that name where reading
// failed. An ObjectReader looks up one key at a time with Find and hands the value to a reader,
// which checks its kind before assigning the target. Paths stay linked pieces until an error needs
// their text. Finish must come last, since it reports the first kept error and, outside lenient
// mode, any key left unmarked.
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
  // Only numbers show their text, so 1.5 read as a string gives "number 1.5", while a wrong string
  // or object gives just its kind.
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

// Recurses to the root first, so the pieces come out left to right: an unnamed root adds nothing,
// then "lines", "[2]" and ".qty" give "lines[2].qty".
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
  // The dot is left out while nothing precedes the name, so a field of an unnamed root reads "qty"
  // and not ".qty".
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
  // Integer kinds are accepted too and converted, so one beyond 2^53 may be rounded.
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

// Goes by the stored kind, so a double is refused even when whole, such as 3.0.
Status ReadInteger(const json::value& value, const JSONPath& path, int64_t min, uint64_t max,
                   std::string_view type_name, int64_t& out) {
  if (value.is_int64()) {
    int64_t v = value.get_int64();
    // The sign is tested before the cast, because a negative v cast to uint64_t would look huge.
    // With int8 limits, -5 passes at v < 0 and 200 fails against 127.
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
  // A negative min marks a signed key type. An unsigned one needs ParseUint, as its keys may
  // exceed the int64_t range.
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

// A null value leaves object_ unset without an error: every Find then returns nullptr and Finish
// succeeds.
ObjectReader::ObjectReader(const json::value& value, DecodeMode mode, const JSONPath& path) : mode_(mode), path_(path) {
  if (value.is_object()) {
    object_ = &value.get_object();
    // Sized for the whole object so that MarkUsed and Used can index it directly; its first 64
    // places stay unused because used_bits_ covers them.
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
  // next_ may equal the size after the last key was found, so the bound is checked before the
  // access.
  if (next_ < object_->size() && object_->begin()[next_].key() == wanted) {
    it = object_->begin() + next_;
  } else {
    it = object_->find(wanted);
  }
  // For "id" in {"ID":1,"Id":2} the backward scan finds 2.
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
  // With {"ID":1,"id":2}, reading "id" returns 2 but marks both keys, so Finish does not report
  // "ID" as unknown.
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
  // Any-case mode has marked its keys above, and lenient mode tracks none.
  if (mode_ == DecodeMode::kStrict) MarkUsed(index);
  return &it->value();
}

ObjectReader& ObjectReader::Keep(Status status) {
  if (Ok() && !status) error_ = std::move(status);
  return *this;
}

Status ObjectReader::Finish() {
  if (!Ok()) return error_;
  if (mode_ != DecodeMode::kLenient && object_) {
    size_t i = 0;
    for (const auto& kv : *object_) {
      // i counts in document order, the same index Find passes to MarkUsed.
      if (!Used(i++)) return Fail(Errorf("json: unknown field %q", std::string_view(kv.key().data(), kv.key().size())));
    }
  }
  // Qualified because the member Ok, which returns a bool, hides the namespace's function here.
  return base::Ok();
}

}  // namespace base
