// JSON on Boost.JSON, written and read the way the lane's documents require.
// Writing: EncodeJSON gives the bytes a Go-style writer gives (keys in insertion order, "<", ">",
// "&", U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD, optional indentation).
// Reading: ParseJSON refuses what is not strict JSON and non-finite numbers; ObjectReader reads
// a record's fields strictly (an unknown key is an error naming it) or leniently (unknown keys
// ignored, keys matched without regard to letter case, an exact match preferred), and its type
// errors name the field. Errors begin "json: ". Safe from any thread: no shared state.
#pragma once

#include <boost/json.hpp>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"

namespace base {

namespace json = boost::json;

struct EncodeOptions {
  std::string prefix;       // written at the start of every line after the first
  std::string indent;       // empty: compact
  bool escape_html = true;  // "<", ">", "&" as \u003c, \u003e, \u0026
};
// value's JSON text. Numbers are written as Go writes a float64: the shortest digits that read
// back to the same number, plain decimal for 1e-6 <= |x| < 1e21 ("-0" for negative zero), else
// exponent form ("1e+21", "1.5e-7"). A NaN or an infinity is refused: "json: unsupported value:
// NaN" (or "+Inf", "-Inf").
Result<std::string> EncodeJSON(const json::value& value, const EncodeOptions& options = {});
// EncodeJSON for values that cannot hold a non-finite number (the lane's own records, built of
// integers, strings and times, or a value ParseJSON gave): such a number aborts the process.
std::string MustEncodeJSON(const json::value& value, const EncodeOptions& options = {});
// Appends s as EncodeJSON writes a string: quoted, with the same escapes and U+FFFD for invalid
// UTF-8. For writers that lay out their own records without building a value first.
void AppendJSONString(std::string& out, std::string_view s, bool escape_html = true);
// A number's text as EncodeJSON writes it ("NaN", "+Inf", "-Inf" for non-finite ones); "" for a
// value that is not a number.
std::string NumberText(const json::value& value);

// Strict JSON text to a value; a non-finite number is refused. Depth up to 64. Integers within
// the 64-bit ranges are exact; other numbers become doubles, read (by Boost.JSON 1.81) to within
// a few units in the last place, so money never travels as a JSON fraction here. Inside strings,
// invalid UTF-8 and lone UTF-16 surrogate escapes are read as U+FFFD, one per bad byte or
// escape, as Go's decoder reads them; everything else must be strict JSON. A parse error reads
// "json: <what> at offset <n>" and carries a JSONSyntaxError detail with the byte offset.
Result<json::value> ParseJSON(std::string_view text);
// ParseJSON of the first JSON value of text; whatever follows it is not read (Go's
// json.Decoder reading one value). Errors as ParseJSON's.
Result<json::value> ParseFirstJSON(std::string_view text);

// The detail of a parse error: the byte offset in the text where parsing stopped.
struct JSONSyntaxError {
  size_t offset = 0;
};

// True for null, "", 0, false, [] and {} (what an omit-when-empty key leaves out).
bool IsEmptyJSON(const json::value& value);
// Adds key unless value is empty.
void PutOmitEmpty(json::object& object, std::string_view key, json::value value);
// A list of texts as a JSON array of strings.
json::array StringsJSON(const std::vector<std::string>& items);
// A time as its JSON text (RFC 3339 with up to nine fractional digits; the zero time too).
json::value TimeJSON(const Time& t);

// kStrict: keys match exactly and an unknown key is an error. kLenient: unknown keys are
// ignored and keys match without regard to letter case. kStrictAnyCase: keys match without
// regard to letter case, and a key that matches no field is an error (Go's decoder with
// unknown fields refused).
enum class DecodeMode { kStrict, kLenient, kStrictAnyCase };

// For callers that parse only to read: ParseJSON of text, then ReadJSONValue of the value into
// out (from the document itself, path ""). Errors and results are theirs. The value is built in
// a scratch arena the thread keeps for its next decode, which spares allocating and freeing
// every node; it is gone when the call returns, so out must not keep a json::value copied from
// it (such a copy shares the arena): readers that keep raw values use ParseJSON.
template <typename T>
Status DecodeJSON(std::string_view text, DecodeMode mode, T& out);
// The same for a reader of the caller's own: ParseJSON's error, else read(value). The value
// lives only during the call, as in DecodeJSON.
template <typename F>
std::invoke_result_t<F&, const json::value&> DecodeJSONWith(std::string_view text, F&& read);

// Where a value sits in a document, named in messages ("", "lines[2].qty"). It is text only
// when String is called, so reading pays nothing for it until an error. A path refers to its
// parent and to the name it was made from: it must not outlive either, so keep it to the call
// chain of one decode.
class JSONPath {
 public:
  JSONPath() = default;  // the document itself
  JSONPath(const char* name) : name_(name) {}
  JSONPath(std::string_view name) : name_(name) {}
  JSONPath(const std::string& name) : name_(name) {}

  JSONPath Field(std::string_view key) const { return JSONPath(this, key, kField); }
  JSONPath Element(size_t index) const { return JSONPath(this, {}, index); }
  std::string String() const;

  // The same place, for a target the caller throws away when its read fails (a new list
  // element, map value or optional's value): ReadJSONObject then reads into it in place
  // rather than through a copy. Paths made from it (Field, Element) are not marked.
  JSONPath Discarded() const {
    JSONPath p = *this;
    p.discarded_ = true;
    return p;
  }
  bool IsDiscarded() const { return discarded_; }

 private:
  JSONPath(const JSONPath* parent, std::string_view key, size_t index) : parent_(parent), name_(key), index_(index) {}
  void AppendTo(std::string& out) const;

  static constexpr size_t kField = static_cast<size_t>(-1);

  const JSONPath* parent_ = nullptr;
  std::string_view name_;   // a field's key, or the root's name
  size_t index_ = kField;   // an element's index, kField for a field or the root
  bool discarded_ = false;  // see Discarded
};

// The JSON type name used in messages ("string", "number", "object", ...).
std::string_view JSONKind(const json::value& value);
// "json: cannot unmarshal <kind> into field <path> of type <want>" ("into a value of type"
// for the document itself).
Error JSONTypeError(const json::value& raw, const JSONPath& path, std::string_view want);

// The readers of values, one ReadJSON per type. A module gives its own types a reader beside
// them, found by argument-dependent look-up:
//   base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path,
//                         base::DecodeMode mode, Line& out);
// A reader is called for every value but null (ReadJSONValue deals with null) and leaves out
// unchanged when it fails. Records are read with ReadJSONObject. Errors begin "json: ".
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, std::string& out);
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, bool& out);
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, double& out);
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Time& out);  // RFC 3339
// An integer within T's range (a fraction or a number out of range is a type error naming T as
// "int64", "uint32", ...).
template <std::integral T>
requires(!std::same_as<T, bool>) Status
    ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, T& out);
// An enumeration as its underlying integer.
template <typename E>
requires std::is_enum_v<E> Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, E& out);
// A list: replaced by the array's elements, never merged; a null element is T's zero value.
template <typename T>
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, std::vector<T>& out);
// A map from an object: replaced, never merged. Integer keys are read as decimal text.
template <typename K, typename T>
requires(std::same_as<K, std::string> || std::integral<K>) Status
    ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, std::map<K, T>& out);
// An optional value: set from the value (read over the one held, if any).
template <typename T>
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, std::optional<T>& out);

// Reads any value into out: null leaves a scalar or record as it was and sets a list, map or
// optional empty; anything else goes to out's ReadJSON.
template <typename T>
Status ReadJSONValue(const json::value& value, const JSONPath& path, DecodeMode mode, T& out);

// Reads one JSON object's fields into plain variables. An absent key leaves the target as it
// was; null too, except that it sets a list, map or optional empty. The first error sticks:
// later reads do nothing and Finish returns it. A target of a failed read is left unchanged.
// Keys: in strict mode a key must match exactly and Finish refuses a key never read; in
// lenient mode unknown keys are ignored and a key matches without regard to letter case, an
// exact match preferred, else the last such key in the document. In strict-any-case mode keys
// match as in lenient mode, every key that matches a field read counts as known, and Finish
// refuses a key that matched none.
class ObjectReader {
 public:
  // path names this object in messages; it must outlive the reader (see JSONPath).
  ObjectReader(const json::value& value, DecodeMode mode, const JSONPath& path = {});

  // Reads the value under key with its type's ReadJSON.
  template <typename T>
  ObjectReader& Read(std::string_view key, T& out) {
    if (const json::value* raw = Find(key)) Keep(ReadJSONValue(*raw, path_.Field(key), mode_, out));
    return *this;
  }
  // The raw value under key, nullptr when absent; marks the key as known.
  const json::value* Raw(std::string_view key) { return Find(key); }
  // Records an error of the caller's own (the first one sticks).
  ObjectReader& Keep(Status status);

  // The first error; in strict mode, else the first key in document order not read.
  Status Finish();
  bool Ok() const { return error_.has_value(); }
  DecodeMode Mode() const { return mode_; }
  const JSONPath& Path() const { return path_; }
  // The path of a field of this object, for the caller's own messages.
  JSONPath FieldPath(std::string_view key) const { return path_.Field(key); }

 private:
  const json::value* Find(std::string_view key);
  void MarkUsed(size_t index);
  bool Used(size_t index) const;

  const json::object* object_ = nullptr;
  DecodeMode mode_;
  JSONPath path_;
  size_t next_ = 0;              // the index after the key last found
  uint64_t used_bits_ = 0;       // strict mode, objects up to 64 keys
  std::vector<bool> used_more_;  // strict mode, larger objects
  Status error_;
};

// Reads a record: copies out, lets fields(ObjectReader&, T&) read into the copy, and moves the
// copy into out when Finish succeeds, so a failed read leaves out unchanged. A target its caller
// discards on failure (path.IsDiscarded()) is read in place.
template <typename T, typename F>
Status ReadJSONObject(const json::value& value, const JSONPath& path, DecodeMode mode, T& out, F&& fields) {
  if (path.IsDiscarded()) {
    ObjectReader reader(value, mode, path);
    fields(reader, out);
    return reader.Finish();
  }
  T record = out;
  ObjectReader reader(value, mode, path);
  fields(reader, record);
  if (Status status = reader.Finish(); !status) return status;
  out = std::move(record);
  return Ok();
}

namespace json_detail {
template <typename T>
struct NullClears : std::false_type {};
template <typename T>
struct NullClears<std::vector<T>> : std::true_type {};
template <typename K, typename T>
struct NullClears<std::map<K, T>> : std::true_type {};
template <typename T>
struct NullClears<std::optional<T>> : std::true_type {};

template <typename T>
constexpr std::string_view IntName() {
  if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 8 ? "int64" : sizeof(T) == 4 ? "int32" : sizeof(T) == 2 ? "int16" : "int8";
  } else {
    return sizeof(T) == 8 ? "uint64" : sizeof(T) == 4 ? "uint32" : sizeof(T) == 2 ? "uint16" : "uint8";
  }
}
// An integer within [min, max]; otherwise the type error for path naming type_name.
Status ReadInteger(const json::value& value, const JSONPath& path, int64_t min, uint64_t max,
                   std::string_view type_name, int64_t& out);
// A decimal integer key within [min, max] (Go's rule for maps with integer keys).
Status ReadIntegerKey(std::string_view key, const JSONPath& path, int64_t min, uint64_t max, std::string_view type_name,
                      int64_t& out);
}  // namespace json_detail

template <typename T>
Status ReadJSONValue(const json::value& value, const JSONPath& path, DecodeMode mode, T& out) {
  if (value.is_null()) {
    if constexpr (json_detail::NullClears<T>::value) out = T{};
    return Ok();
  }
  return ReadJSON(value, path, mode, out);
}

namespace json_detail {

// The thread's scratch buffer, held for one decode, and the arena's upstream for what does not
// fit in it: counted, so that the buffer given back holds it all next time. A decode inside a
// decode (a reader parsing a text held in the document) finds the buffer held and starts empty.
class ScratchBuffer final : public json::memory_resource {
 public:
  ScratchBuffer();
  ~ScratchBuffer() override;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  unsigned char* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void* do_allocate(size_t n, size_t align) override;
  void do_deallocate(void* p, size_t n, size_t align) override;
  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  bool held_ = false;  // the thread's buffer, given back on destruction
  size_t taken_ = 0;   // bytes allocated beyond it
};

// A parse into the thread's scratch buffer.
class ScratchTree {
 public:
  ScratchTree()
      : arena_(scratch_.Data(), scratch_.Size(), json::storage_ptr(&scratch_)), value_(json::storage_ptr(&arena_)) {}

  Status Parse(std::string_view text);
  const json::value& Value() const { return value_; }

 private:
  // Destroyed in reverse: the value at no cost (the arena frees nothing), then the arena's
  // blocks, then the buffer goes back to the thread.
  ScratchBuffer scratch_;
  json::monotonic_resource arena_;
  json::value value_;
};

}  // namespace json_detail

template <typename T>
Status DecodeJSON(std::string_view text, DecodeMode mode, T& out) {
  json_detail::ScratchTree tree;
  if (Status s = tree.Parse(text); !s) return s;
  return ReadJSONValue(tree.Value(), {}, mode, out);
}

template <typename F>
std::invoke_result_t<F&, const json::value&> DecodeJSONWith(std::string_view text, F&& read) {
  json_detail::ScratchTree tree;
  if (Status s = tree.Parse(text); !s) return Fail(std::move(s).error());
  return read(tree.Value());
}

template <std::integral T>
requires(!std::same_as<T, bool>) Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode, T& out) {
  int64_t v = 0;
  if (Status s =
          json_detail::ReadInteger(value, path, static_cast<int64_t>(std::numeric_limits<T>::min()),
                                   static_cast<uint64_t>(std::numeric_limits<T>::max()), json_detail::IntName<T>(), v);
      !s) {
    return s;
  }
  out = static_cast<T>(v);
  return Ok();
}

template <typename E>
requires std::is_enum_v<E> Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, E& out) {
  std::underlying_type_t<E> v{};
  if (Status s = ReadJSON(value, path, mode, v); !s) return s;
  out = static_cast<E>(v);
  return Ok();
}

namespace json_detail {

// The readers of containers, each element read by read(value, path, mode, element), which deals
// with null as ReadJSONValue does.
template <typename T, typename F>
Status ReadList(const json::value& value, const JSONPath& path, DecodeMode mode, std::vector<T>& out, F&& read) {
  if (!value.is_array()) return Fail(JSONTypeError(value, path, "array"));
  const json::array& items = value.get_array();
  std::vector<T> list(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (Status s = read(items[i], path.Element(i).Discarded(), mode, list[i]); !s) return s;
  }
  out = std::move(list);
  return Ok();
}

template <typename K, typename T, typename F>
Status ReadMap(const json::value& value, const JSONPath& path, DecodeMode mode, std::map<K, T>& out, F&& read) {
  if (!value.is_object()) return Fail(JSONTypeError(value, path, "object"));
  std::map<K, T> map;
  for (const auto& entry : value.get_object()) {
    std::string_view key(entry.key().data(), entry.key().size());
    K k{};
    if constexpr (std::same_as<K, std::string>) {
      k = std::string(key);
    } else {
      int64_t v = 0;
      if (Status s = json_detail::ReadIntegerKey(key, path, static_cast<int64_t>(std::numeric_limits<K>::min()),
                                                 static_cast<uint64_t>(std::numeric_limits<K>::max()),
                                                 json_detail::IntName<K>(), v);
          !s) {
        return s;
      }
      k = static_cast<K>(v);
    }
    // A key given twice in other spellings of one number: the last one wins, as in Go.
    T& slot = map[std::move(k)];
    slot = T{};
    if (Status s = read(entry.value(), path.Field(key).Discarded(), mode, slot); !s) return s;
  }
  out = std::move(map);
  return Ok();
}

// The value is not null (ReadJSONValue has dealt with that).
template <typename T, typename F>
Status ReadOptional(const json::value& value, const JSONPath& path, DecodeMode mode, std::optional<T>& out, F&& read) {
  T v = out ? *out : T{};
  if (Status s = read(value, path.Discarded(), mode, v); !s) return s;
  out = std::move(v);
  return Ok();
}

inline constexpr auto kReadValue = [](const json::value& value, const JSONPath& path, DecodeMode mode, auto& out) {
  return ReadJSONValue(value, path, mode, out);
};

}  // namespace json_detail

template <typename T>
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, std::vector<T>& out) {
  return json_detail::ReadList(value, path, mode, out, json_detail::kReadValue);
}

template <typename K, typename T>
requires(std::same_as<K, std::string> || std::integral<K>) Status
    ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, std::map<K, T>& out) {
  return json_detail::ReadMap(value, path, mode, out, json_detail::kReadValue);
}

template <typename T>
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, std::optional<T>& out) {
  return json_detail::ReadOptional(
      value, path, mode, out,
      [](const json::value& v, const JSONPath& p, DecodeMode m, T& held) { return ReadJSON(v, p, m, held); });
}

}  // namespace base
