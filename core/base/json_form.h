// A record's JSON form, described once: a list of fields, each with its key, the member it holds
// and its rule. From that one list come the record's reader and its two writers:
//
//   inline constexpr auto kLineJSON = base::JSONRecord<Line>(
//       base::Field("id", &Line::id),                      // always written
//       base::OmitEmpty("note", &Line::note),              // left out when empty
//       base::NullIfEmpty("codes", &Line::codes),          // an empty list written as null
//       base::OmitEmpty("blocks", &Line::blocks, kBlockJSON));  // records of their own form
//
//   kLineJSON.Read(value, path, mode, line)  the reader ReadJSON gives the record: ObjectReader's
//                                            rules and texts, a failed read leaves line unchanged
//   kLineJSON.Append(out, line)              the object's text appended to out, no tree built
//   kLineJSON.Tree(line)                     the object as a json::value
//
// The text is the bytes base::MustEncodeJSON writes for the tree: keys in the order described,
// strings escaped as EncodeJSON escapes them. A key must be plain ASCII (letters, digits, "_",
// "-"), which the compiler checks.
//
// A member is written by its type: strings, bool, integers, floating point, enumerations (as
// their underlying integer), base::Time (RFC 3339), std::optional (null when absent), std::vector
// and std::map (keys in the map's order; an integer key as its decimal text), a type with a
// JSONScalar(value) found by argument-dependent look-up returning one of those (money::Amount's
// tiyn), a type with a ToJSON(value) returning a json::value, or a record or value of the form
// passed with the field (its records wherever they stand in the member: a list's elements, an
// optional's value). A field's form may also be a JSONValue for one odd member: its own writer
// and, when given, its own reader. Reading goes to the form, else to the type's ReadJSON.
//
// "Empty" is what base::PutOmitEmpty leaves out: "", 0, false, an empty list or map, an absent
// optional, a value whose JSON is one of those; a record of a form and a time are never empty.
//
// Forms are constexpr values with no state: safe from any thread.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/time.h"

namespace base {

enum class JSONRule : uint8_t {
  kAlways,       // always written; an empty list or map as [] or {}
  kOmitEmpty,    // left out when empty
  kNullIfEmpty,  // always written, as null when empty
};

namespace json_form {

// The form of a field whose member is written by its type alone.
struct NoForm {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename T, typename C, typename A>
struct IsMap<std::map<K, T, C, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A form that writes and reads V itself.
template <typename F, typename V>
concept FormOf = requires {
  typename F::Type;
}
&&std::same_as<typename F::Type, V>;

template <typename V>
concept TextLike = std::convertible_to<const V&, std::string_view>;

template <typename V>
concept HasScalar = requires(const V& v) {
  JSONScalar(v);
};

template <typename V>
concept HasToJSON = requires(const V& v) {
  { ToJSON(v) } -> std::convertible_to<json::value>;
};

template <typename>
inline constexpr bool kNoWriter = false;

inline void AppendInteger(std::string& out, std::integral auto v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void AppendFloat(std::string& out, double v);              // as EncodeJSON; aborts on a non-finite one
void AppendValue(std::string& out, const json::value& v);  // as MustEncodeJSON

template <typename K>
void AppendMapKey(std::string& out, const K& key) {
  if constexpr (std::integral<K>) {
    out.push_back('"');
    AppendInteger(out, key);
    out.push_back('"');
  } else {
    AppendJSONString(out, key);
  }
}

template <typename K>
json::string_view MapKey(const K& key, std::string& scratch) {
  if constexpr (std::integral<K>) {
    scratch = std::to_string(key);
    return scratch;
  } else {
    return json::string_view(key.data(), key.size());
  }
}

template <typename V, typename F>
void Append(std::string& out, const V& v, const F& form) {
  if constexpr (FormOf<F, V>) {
    form.Append(out, v);
  } else if constexpr (IsOptional<V>::value) {
    if (v) {
      Append(out, *v, form);
    } else {
      out.append("null");
    }
  } else if constexpr (IsVector<V>::value) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      Append(out, v[i], form);
    }
    out.push_back(']');
  } else if constexpr (IsMap<V>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out.push_back(',');
      first = false;
      AppendMapKey(out, key);
      out.push_back(':');
      Append(out, item, form);
    }
    out.push_back('}');
  } else if constexpr (std::same_as<V, json::value>) {
    AppendValue(out, v);
  } else if constexpr (TextLike<V>) {
    AppendJSONString(out, v);
  } else if constexpr (std::same_as<V, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::integral<V>) {
    AppendInteger(out, v);
  } else if constexpr (std::is_enum_v<V>) {
    AppendInteger(out, std::to_underlying(v));
  } else if constexpr (std::floating_point<V>) {
    AppendFloat(out, v);
  } else if constexpr (std::same_as<V, Time>) {
    AppendJSONString(out, v.FormatRFC3339Nano());
  } else if constexpr (HasScalar<V>) {
    Append(out, JSONScalar(v), NoForm{});
  } else if constexpr (HasToJSON<V>) {
    AppendValue(out, ToJSON(v));
  } else {
    static_assert(kNoWriter<V>, "no JSON writer for this type");
  }
}

template <typename V, typename F>
json::value Tree(const V& v, const F& form) {
  if constexpr (FormOf<F, V>) {
    return form.Tree(v);
  } else if constexpr (IsOptional<V>::value) {
    if (!v) return nullptr;
    return Tree(*v, form);
  } else if constexpr (IsVector<V>::value) {
    json::array out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(Tree(item, form));
    return out;
  } else if constexpr (IsMap<V>::value) {
    json::object out;
    out.reserve(v.size());
    std::string scratch;
    for (const auto& [key, item] : v) out.emplace(MapKey(key, scratch), Tree(item, form));
    return out;
  } else if constexpr (std::same_as<V, json::value>) {
    return v;
  } else if constexpr (TextLike<V>) {
    const std::string_view text = v;
    return json::value(json::string_view(text.data(), text.size()));
  } else if constexpr (std::same_as<V, bool> || std::integral<V> || std::floating_point<V>) {
    return json::value(v);
  } else if constexpr (std::is_enum_v<V>) {
    return json::value(std::to_underlying(v));
  } else if constexpr (std::same_as<V, Time>) {
    return TimeJSON(v);
  } else if constexpr (HasScalar<V>) {
    return Tree(JSONScalar(v), NoForm{});
  } else if constexpr (HasToJSON<V>) {
    return ToJSON(v);
  } else {
    static_assert(kNoWriter<V>, "no JSON writer for this type");
  }
}

template <typename V, typename F>
bool Empty(const V& v, const F& form) {
  if constexpr (FormOf<F, V>) {
    return form.Empty(v);
  } else if constexpr (IsOptional<V>::value) {
    return !v.has_value();
  } else if constexpr (IsVector<V>::value || IsMap<V>::value) {
    return v.empty();
  } else if constexpr (std::same_as<V, json::value>) {
    return IsEmptyJSON(v);
  } else if constexpr (TextLike<V>) {
    return std::string_view(v).empty();
  } else if constexpr (std::same_as<V, bool>) {
    return !v;
  } else if constexpr (std::integral<V> || std::floating_point<V>) {
    return v == 0;
  } else if constexpr (std::is_enum_v<V>) {
    return std::to_underlying(v) == 0;
  } else if constexpr (std::same_as<V, Time>) {
    return false;
  } else if constexpr (HasScalar<V>) {
    return Empty(JSONScalar(v), NoForm{});
  } else if constexpr (HasToJSON<V>) {
    return IsEmptyJSON(ToJSON(v));
  } else {
    static_assert(kNoWriter<V>, "no JSON writer for this type");
  }
}

// Is V written through its ToJSON?
template <typename V, typename F>
constexpr bool ByToJSON() {
  if constexpr (FormOf<F, V> || IsOptional<V>::value || IsVector<V>::value || IsMap<V>::value ||
                std::same_as<V, json::value> || TextLike<V> || std::integral<V> || std::is_enum_v<V> ||
                std::floating_point<V> || std::same_as<V, Time> || HasScalar<V>) {
    return false;
  } else {
    return HasToJSON<V>;
  }
}

// Does form describe V or what V holds (a list's elements, an optional's value, a map's values)?
template <typename F, typename V>
constexpr bool Reaches() {
  if constexpr (std::same_as<F, NoForm>) {
    return false;
  } else if constexpr (FormOf<F, V>) {
    return true;
  } else if constexpr (IsOptional<V>::value || IsVector<V>::value) {
    return Reaches<F, typename V::value_type>();
  } else if constexpr (IsMap<V>::value) {
    return Reaches<F, typename V::mapped_type>();
  } else {
    return false;
  }
}

// ReadJSONValue, with form reading V or what V holds.
template <typename V, typename F>
Status Read(const json::value& value, const JSONPath& path, DecodeMode mode, V& out, const F& form) {
  if constexpr (!Reaches<F, V>()) {
    return ReadJSONValue(value, path, mode, out);
  } else {
    if (value.is_null()) {
      if constexpr (json_detail::NullClears<V>::value) out = V{};
      return Ok();
    }
    auto element = [&form](const json::value& v, const JSONPath& p, DecodeMode m, auto& item) {
      return Read(v, p, m, item, form);
    };
    if constexpr (FormOf<F, V>) {
      return form.Read(value, path, mode, out);
    } else if constexpr (IsOptional<V>::value) {
      return json_detail::ReadOptional(value, path, mode, out, element);
    } else if constexpr (IsVector<V>::value) {
      return json_detail::ReadList(value, path, mode, out, element);
    } else {
      return json_detail::ReadMap(value, path, mode, out, element);
    }
  }
}

// A key with its quotes and colon, and a comma before it: `,"key":`.
template <size_t N>
struct Key {
  char text[N + 3] = {};

  constexpr Key(const char (&key)[N]) {
    text[0] = ',';
    text[1] = '"';
    for (size_t i = 0; i + 1 < N; ++i) {
      const char c = key[i];
      const bool plain =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!plain) throw "a JSON key is letters, digits, '_' and '-'";
      text[2 + i] = c;
    }
    text[N + 1] = '"';
    text[N + 2] = ':';
  }

  constexpr std::string_view Name() const { return {text + 2, N - 1}; }
  // `"key":` for an object's first key, `,"key":` for the others.
  constexpr std::string_view Text(bool first) const {
    return first ? std::string_view(text + 1, N + 2) : std::string_view(text, N + 3);
  }
};

// One field: the member of T under a key, written by its rule.
template <typename T, typename M, size_t N, JSONRule R, typename F>
struct MemberField {
  using Record = T;
  using Member = M;

  Key<N> key;
  M T::*member;
  F form;

  constexpr std::string_view Name() const { return key.Name(); }
  const F& Form() const { return form; }

  void Append(std::string& out, const T& record, bool& first) const {
    const M& v = record.*member;
    if constexpr (R == JSONRule::kOmitEmpty) {
      if (json_form::Empty(v, form)) return;
    }
    out.append(key.Text(first));
    first = false;
    if constexpr (R == JSONRule::kNullIfEmpty) {
      if (json_form::Empty(v, form)) {
        out.append("null");
        return;
      }
    }
    json_form::Append(out, v, form);
  }

  void Put(json::object& out, const T& record) const {
    const M& v = record.*member;
    if constexpr (R != JSONRule::kAlways && ByToJSON<M, F>()) {
      // Its emptiness is its JSON's: made once.
      json::value tree = json_form::Tree(v, form);
      if (IsEmptyJSON(tree)) {
        if constexpr (R == JSONRule::kNullIfEmpty) out.emplace(key.Name(), nullptr);
        return;
      }
      out.emplace(key.Name(), std::move(tree));
      return;
    } else if constexpr (R != JSONRule::kAlways) {
      if (json_form::Empty(v, form)) {
        if constexpr (R == JSONRule::kNullIfEmpty) out.emplace(key.Name(), nullptr);
        return;
      }
    }
    out.emplace(key.Name(), json_form::Tree(v, form));
  }

  // The record being read is a copy its reader drops on failure (or is itself read in place
  // into such a copy), so a member is read in place.
  void Read(ObjectReader& reader, T& record) const {
    if (const json::value* raw = reader.Raw(key.Name())) {
      reader.Keep(json_form::Read(*raw, reader.FieldPath(key.Name()).Discarded(), reader.Mode(), record.*member, form));
    }
  }
  // The value under this field's key in the object at path.
  Status Read(const json::value& raw, const JSONPath& path, DecodeMode mode, T& record) const {
    return json_form::Read(raw, path.Field(key.Name()).Discarded(), mode, record.*member, form);
  }
};

template <typename T>
struct MemberPointer;
template <typename T, typename M>
struct MemberPointer<M T::*> {
  using Record = T;
  using Member = M;
};

// A form for one odd member: write(member) gives what is written in its place (anything a
// member may be, a json::value too); read, when given, reads it as a ReadJSON does (it is not
// called for null, which leaves the member as it is or empties a list).
template <typename M, typename W, typename Rd>
struct ValueForm {
  using Type = M;

  W write;
  Rd read;

  void Append(std::string& out, const M& v) const { json_form::Append(out, write(v), NoForm{}); }
  json::value Tree(const M& v) const { return json_form::Tree(write(v), NoForm{}); }
  bool Empty(const M& v) const { return json_form::Empty(write(v), NoForm{}); }
  Status Read(const json::value& value, const JSONPath& path, DecodeMode mode, M& out) const {
    if constexpr (std::same_as<Rd, NoForm>) {
      return ReadJSON(value, path, mode, out);
    } else {
      return read(value, path, mode, out);
    }
  }
};

}  // namespace json_form

// A record's form: its fields in the order they are written. Made by JSONRecord.
template <typename T, typename... Fields>
class RecordForm {
 public:
  using Type = T;

  constexpr explicit RecordForm(Fields... fields) : fields_(fields...) {}

  // ReadJSON of the record: the fields read as ObjectReader reads them (absent keys and null
  // leave a member as it is, null empties a list, map or optional; strict and lenient keys), and
  // a failed read leaves out unchanged. Errors begin "json: " and name the field's path. A strict
  // read walks the object's keys once instead of looking each field up (same results, errors
  // and order of errors); the other modes go through ObjectReader.
  Status Read(const json::value& value, const JSONPath& path, DecodeMode mode, T& out) const {
    if (mode == DecodeMode::kStrict && value.is_object()) {
      if (path.IsDiscarded()) return ReadStrict(value.get_object(), path, out);
      T record = out;
      if (Status s = ReadStrict(value.get_object(), path, record); !s) return s;
      out = std::move(record);
      return Ok();
    }
    return ReadJSONObject(value, path, mode, out, [this](ObjectReader& reader, T& record) {
      std::apply([&](const Fields&... field) { (field.Read(reader, record), ...); }, fields_);
    });
  }

  // Appends the record's JSON object to out.
  void Append(std::string& out, const T& record) const {
    out.push_back('{');
    bool first = true;
    std::apply([&](const Fields&... field) { (field.Append(out, record, first), ...); }, fields_);
    out.push_back('}');
  }
  std::string Text(const T& record) const {
    std::string out;
    Append(out, record);
    return out;
  }

  // The record's JSON object as a value.
  json::value Tree(const T& record) const {
    json::object out;
    out.reserve(sizeof...(Fields));
    std::apply([&](const Fields&... field) { (field.Put(out, record), ...); }, fields_);
    return out;
  }

  // A record is never empty: OmitEmpty leaves out only an absent optional one.
  bool Empty(const T&) const { return false; }

  // Calls visit(field) for each field in order; a field has Name(), member, Form() and the types
  // Record and Member.
  template <typename Visit>
  constexpr void EachField(Visit&& visit) const {
    std::apply([&](const Fields&... field) { (visit(field), ...); }, fields_);
  }
  static constexpr size_t Size() { return sizeof...(Fields); }
  // The key of the field holding member; "" for a member not described.
  template <typename M>
  constexpr std::string_view KeyOf(M T::*member) const {
    std::string_view key;
    EachField([&](const auto& field) {
      if constexpr (std::same_as<typename std::decay_t<decltype(field)>::Member, M>) {
        if (field.member == member) key = field.Name();
      }
    });
    return key;
  }

 private:
  static constexpr size_t kNone = sizeof...(Fields);

  // The field whose key is key, trying the one after the last found first (documents list the
  // keys in the order described); kNone for none.
  size_t FieldOf(std::string_view key, size_t next) const {
    return FieldOf(key, next, std::index_sequence_for<Fields...>{});
  }
  template <size_t... I>
  size_t FieldOf(std::string_view key, size_t next, std::index_sequence<I...>) const {
    bool expected = false;
    (void)((next == I ? (expected = std::get<I>(fields_).Name() == key, true) : false) || ...);
    if (expected) return next;
    size_t found = kNone;
    (void)((std::get<I>(fields_).Name() == key ? (found = I, true) : false) || ...);
    return found;
  }

  template <size_t... I>
  Status ReadField(size_t index, const json::value& raw, const JSONPath& path, T& record,
                   std::index_sequence<I...>) const {
    Status status;
    (void)((index == I ? (status = std::get<I>(fields_).Read(raw, path, DecodeMode::kStrict, record), true) : false) ||
           ...);
    return status;
  }

  // ObjectReader's strict reading in one pass over the object's keys: the error of the first
  // failing field in the order described, else the first key no field has, in document order.
  // Keys of a parsed object are unique, so each field meets at most one.
  Status ReadStrict(const json::object& object, const JSONPath& path, T& record) const {
    size_t failed = kNone, next = 0;
    Status error;
    const json::key_value_pair* unknown = nullptr;
    for (const json::key_value_pair& member : object) {
      const size_t index = FieldOf(std::string_view(member.key().data(), member.key().size()), next);
      if (index == kNone) {
        if (!unknown) unknown = &member;
        continue;
      }
      next = index + 1;
      if (index > failed) continue;  // a field after one that failed: its error would not count
      if (Status s = ReadField(index, member.value(), path, record, std::index_sequence_for<Fields...>{}); !s) {
        failed = index;
        error = std::move(s);
      }
    }
    if (failed != kNone) return error;
    if (unknown) {
      return Fail(Errorf("json: unknown field %q", std::string_view(unknown->key().data(), unknown->key().size())));
    }
    return Ok();
  }

  std::tuple<Fields...> fields_;
};

// The form of record T from its fields.
template <typename T, typename... Fields>
constexpr RecordForm<T, Fields...> JSONRecord(Fields... fields) {
  static_assert((std::same_as<typename Fields::Record, T> && ...), "every field must be a member of the record");
  const std::string_view names[] = {fields.Name()...};
  for (size_t i = 0; i < sizeof...(Fields); ++i) {
    for (size_t j = i + 1; j < sizeof...(Fields); ++j) {
      if (names[i] == names[j]) throw "a JSON key is given twice";
    }
  }
  return RecordForm<T, Fields...>(fields...);
}

// A field always written (an empty list or map as [] or {}); form, when given, writes and reads
// the records (or the odd value) it holds.
template <size_t N, typename P, typename F = json_form::NoForm>
constexpr auto Field(const char (&key)[N], P member, F form = {}) {
  using MP = json_form::MemberPointer<P>;
  return json_form::MemberField<typename MP::Record, typename MP::Member, N, JSONRule::kAlways, F>{key, member, form};
}

// A field left out when empty.
template <size_t N, typename P, typename F = json_form::NoForm>
constexpr auto OmitEmpty(const char (&key)[N], P member, F form = {}) {
  using MP = json_form::MemberPointer<P>;
  return json_form::MemberField<typename MP::Record, typename MP::Member, N, JSONRule::kOmitEmpty, F>{key, member,
                                                                                                      form};
}

// A field always written, as null when empty (an empty list or map).
template <size_t N, typename P, typename F = json_form::NoForm>
constexpr auto NullIfEmpty(const char (&key)[N], P member, F form = {}) {
  using MP = json_form::MemberPointer<P>;
  return json_form::MemberField<typename MP::Record, typename MP::Member, N, JSONRule::kNullIfEmpty, F>{key, member,
                                                                                                        form};
}

// Appends the JSON text of any value a field may hold (a list of records, a map, a text...), the
// records in it through form.
template <typename V, typename F = json_form::NoForm>
void AppendJSON(std::string& out, const V& value, const F& form = {}) {
  json_form::Append(out, value, form);
}
// The same value as a json::value.
template <typename V, typename F = json_form::NoForm>
json::value JSONTree(const V& value, const F& form = {}) {
  return json_form::Tree(value, form);
}
// ReadJSONValue with form reading the records value holds.
template <typename V, typename F>
Status ReadJSONValue(const json::value& value, const JSONPath& path, DecodeMode mode, V& out, const F& form) {
  return json_form::Read(value, path, mode, out, form);
}

// The form of one odd member of type M: write(const M&) gives what is written in its place; read,
// when given, is its reader (value, path, mode, M&) -> Status, else M's ReadJSON.
template <typename M, typename W>
constexpr auto JSONValue(W write) {
  return json_form::ValueForm<M, W, json_form::NoForm>{write, {}};
}
template <typename M, typename W, typename Rd>
constexpr auto JSONValue(W write, Rd read) {
  return json_form::ValueForm<M, W, Rd>{write, read};
}

}  // namespace base
