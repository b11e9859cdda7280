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
#include <string>
#include <string_view>
#include <type_traits>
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
// A number's text as EncodeJSON writes it ("NaN", "+Inf", "-Inf" for non-finite ones); "" for a
// value that is not a number.
std::string NumberText(const json::value& value);

// Strict JSON text to a value; a non-finite number is refused. Depth up to 64. Integers within
// the 64-bit ranges are exact; other numbers become doubles, read (by Boost.JSON 1.81) to within
// a few units in the last place, so money never travels as a JSON fraction here.
Result<json::value> ParseJSON(std::string_view text);

// True for null, "", 0, false, [] and {} (what an omit-when-empty key leaves out).
bool IsEmptyJSON(const json::value& value);
// Adds key unless value is empty.
void PutOmitEmpty(json::object& object, std::string_view key, json::value value);
// A time as its JSON text (RFC 3339 with up to nine fractional digits; the zero time too).
json::value TimeJSON(const Time& t);

enum class DecodeMode { kStrict, kLenient };

// Reads one JSON object's fields into plain variables. An absent key or a null leaves the
// target as it was. The first error sticks: later reads do nothing and Finish returns it.
class ObjectReader {
 public:
  // path names this object in messages ("" for the document, "lines[2]" for an element).
  ObjectReader(const json::value& value, DecodeMode mode, std::string path = "");

  ObjectReader& Read(std::string_view key, std::string& out);
  ObjectReader& Read(std::string_view key, bool& out);
  ObjectReader& Read(std::string_view key, double& out);
  ObjectReader& Read(std::string_view key, Time& out);  // RFC 3339 text
  ObjectReader& Read(std::string_view key, std::vector<std::string>& out);
  template <std::integral T>
  requires(!std::same_as<T, bool>) ObjectReader& Read(std::string_view key, T& out) {
    int64_t v = 0;
    constexpr int64_t max = std::numeric_limits<T>::max() > static_cast<uint64_t>(INT64_MAX)
                                ? INT64_MAX
                                : static_cast<int64_t>(std::numeric_limits<T>::max());
    if (const json::value* raw = Find(key);
        raw && ReadInteger(key, *raw, static_cast<int64_t>(std::numeric_limits<T>::min()), max, IntName<T>(), v)) {
      out = static_cast<T>(v);
    }
    return *this;
  }
  // A nested object: fn(ObjectReader&) reads it and returns its Finish().
  template <typename F>
  ObjectReader& Object(std::string_view key, F&& fn) {
    const json::value* raw = Find(key);
    if (!raw) return *this;
    if (!raw->is_object()) return TypeError(key, *raw, "object");
    ObjectReader nested(*raw, mode_, FieldPath(key));
    Keep(fn(nested));
    return *this;
  }
  // An array: each(element, path) -> Status for every element in order.
  template <typename F>
  ObjectReader& Array(std::string_view key, F&& each) {
    const json::value* raw = Find(key);
    if (!raw) return *this;
    if (!raw->is_array()) return TypeError(key, *raw, "array");
    const json::array& items = raw->get_array();
    for (size_t i = 0; i < items.size() && ok(); ++i) {
      Keep(each(items[i], FieldPath(key) + "[" + std::to_string(i) + "]"));
    }
    return *this;
  }
  // The raw value under key (null when absent); marks the key as known.
  const json::value* Raw(std::string_view key) { return Find(key, true); }
  // Marks a key as known without reading it.
  ObjectReader& Ignore(std::string_view key);
  // Records an error of the caller's own (the first one sticks).
  ObjectReader& Keep(Status status);

  // The first error; in strict mode, else the first key in document order not read.
  Status Finish();
  bool ok() const { return error_.has_value(); }
  DecodeMode mode() const { return mode_; }
  const std::string& path() const { return path_; }
  std::string FieldPath(std::string_view key) const;

 private:
  const json::value* Find(std::string_view key, bool allow_null = false);
  template <typename T>
  static constexpr std::string_view IntName() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 8 ? "int64" : sizeof(T) == 4 ? "int32" : sizeof(T) == 2 ? "int16" : "int8";
    } else {
      return sizeof(T) == 8 ? "uint64" : sizeof(T) == 4 ? "uint32" : sizeof(T) == 2 ? "uint16" : "uint8";
    }
  }
  bool ReadInteger(std::string_view key, const json::value& raw, int64_t min, int64_t max, std::string_view type_name,
                   int64_t& out);
  ObjectReader& TypeError(std::string_view key, const json::value& raw, std::string_view want);

  const json::object* object_ = nullptr;
  DecodeMode mode_;
  std::string path_;
  std::vector<bool> used_;
  Status error_;
};

// The JSON type name used in messages ("string", "number", "object", ...).
std::string_view JSONKind(const json::value& value);
// "json: cannot unmarshal <kind> into field <path> of type <want>".
Error JSONTypeError(const json::value& raw, std::string_view path, std::string_view want);

// Reads a string element of an array (for Array callbacks).
Status ReadString(const json::value& value, std::string_view path, std::string& out);
// Reads an integer within [min, max] (an element, a map value); otherwise the type error for
// path naming type_name.
Status ReadInteger(const json::value& value, std::string_view path, int64_t min, int64_t max,
                   std::string_view type_name, int64_t& out);

}  // namespace base
