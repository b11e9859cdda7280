// For tests of described records: random values of what a form writes (JSONSampler), and the
// round-trip property over them (CheckJSONRoundTrip): both writers give the same text, and the
// record read back from it, in every decode mode, is the record written.
//
// Records start from their zero value (every member value-initialised, records of a form
// likewise): a member left out when empty reads back as that zero, whatever default the type
// gives it. A sampler is one test's own: not safe to share between threads.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/time.h"

namespace base {

namespace json_form {

template <typename F>
struct IsRecordForm : std::false_type {};
template <typename T, typename... Fields>
struct IsRecordForm<RecordForm<T, Fields...>> : std::true_type {};

// Sets every member of record to its zero value, a record of a form through its form.
template <typename T, typename F>
void Zero(T& record, const F& form) {
  if constexpr (FormOf<F, T> && IsRecordForm<F>::value) {
    form.EachField([&](const auto& field) { Zero(record.*field.member, field.Form()); });
  } else {
    record = T{};
  }
}

}  // namespace json_form

// Random values for the members a form describes. extra(sampler, value), when it can be called
// for a type, makes that type's values; it is needed only for a type written by a ToJSON whose
// JSON is not text, a number or a bool.
template <typename Extra = json_form::NoForm>
class JSONSampler {
 public:
  explicit JSONSampler(uint64_t seed, Extra extra = {}) : rng_(seed), extra_(extra) {}

  // A number below n (n > 0).
  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

  // Valid UTF-8 of up to ten runes from a set of troublesome ones (quotes, escapes, HTML
  // characters, control characters, Cyrillic, U+2028, a four-byte rune); empty one time in four.
  std::string Text() {
    static constexpr const char* kRunes[] = {"a",    "Z",    "7", " ", "\"", "\\",     "/", "<", ">", "&", "\n", "\t",
                                             "\x01", "\x7f", "я", "Ә", "€",  "\u2028", "😀", "-", "_", ".", ":",  "{"};
    std::string out;
    if (Below(4) == 0) return out;
    for (uint64_t n = 1 + Below(10); n > 0; --n) out += kRunes[Below(std::size(kRunes))];
    return out;
  }

  // A random integer of type I: zero, a small one, a bound or any, by turns.
  template <std::integral I>
  I Integer() {
    using L = std::numeric_limits<I>;
    switch (Below(5)) {
      case 0:
        return 0;
      case 1:
        return static_cast<I>(std::is_signed_v<I> ? static_cast<int64_t>(Below(201)) - 100 : Below(101));
      case 2:
        return L::max();
      case 3:
        return L::min();
      default:
        return static_cast<I>(rng_());
    }
  }

  // A random instant of years 2 to 9998 at a whole-minute offset, or the zero time.
  Time Instant() {
    if (Below(8) == 0) return Time();
    constexpr int64_t kFirst = -62104060800;  // 0002-01-01
    constexpr int64_t kLast = 253370764800;   // 9998-12-31
    const auto seconds = kFirst + static_cast<int64_t>(Below(static_cast<uint64_t>(kLast - kFirst)));
    const auto nanos = Below(2) == 0 ? 0 : static_cast<int64_t>(Below(1000000000));
    const auto offset = (static_cast<int32_t>(Below(14 * 4 * 2 + 1)) - 14 * 4) * 15 * 60;
    return Time::FromUnix(seconds, nanos, offset);
  }

  // A random record of form, from its zero value.
  template <typename F>
  typename F::Type Make(const F& form) {
    typename F::Type record;
    json_form::Zero(record, form);
    Fill(record, form);
    return record;
  }

  // Sets v to a random value of its type, records of form through form.
  template <typename V, typename F = json_form::NoForm>
  void Fill(V& v, const F& form = {}) {
    using namespace json_form;
    if constexpr (std::invocable<Extra&, JSONSampler&, V&>) {
      extra_(*this, v);
    } else if constexpr (FormOf<F, V> && IsRecordForm<F>::value) {
      ++depth_;
      form.EachField([&](const auto& field) { Fill(v.*field.member, field.Form()); });
      --depth_;
    } else if constexpr (FormOf<F, V>) {
      Fill(v, NoForm{});
    } else if constexpr (IsOptional<V>::value) {
      v.reset();
      if (Below(3) == 0) return;
      v.emplace();
      json_form::Zero(*v, form);
      Fill(*v, form);
    } else if constexpr (IsVector<V>::value) {
      v.clear();
      v.resize(depth_ > 4 ? 0 : Below(4));
      for (auto& item : v) {
        json_form::Zero(item, form);
        Fill(item, form);
      }
    } else if constexpr (IsMap<V>::value) {
      v.clear();
      for (uint64_t n = depth_ > 4 ? 0 : Below(4); n > 0; --n) {
        typename V::key_type key{};
        Fill(key);
        auto& item = v[key];
        json_form::Zero(item, form);
        Fill(item, form);
      }
    } else if constexpr (std::same_as<V, std::string>) {
      v = Text();
    } else if constexpr (std::same_as<V, bool>) {
      v = Below(2) == 1;
    } else if constexpr (std::integral<V>) {
      v = Integer<V>();
    } else if constexpr (std::is_enum_v<V>) {
      v = static_cast<V>(Integer<std::underlying_type_t<V>>());
    } else if constexpr (std::floating_point<V>) {
      v = (static_cast<double>(Below(2001)) - 1000) / 8;  // exact in binary and in short decimals
    } else if constexpr (std::same_as<V, Time>) {
      v = Instant();
    } else if constexpr (HasScalar<V>) {
      std::decay_t<decltype(JSONScalar(v))> scalar{};
      Fill(scalar);
      ReadBack(Tree(scalar, NoForm{}), v);
    } else if constexpr (HasToJSON<V>) {
      // The kind of JSON the type writes, from its zero value.
      const json::value probe = ToJSON(V{});
      if (probe.is_string()) {
        ReadBack(json::value(Text()), v);
      } else if (probe.is_int64() || probe.is_uint64()) {
        ReadBack(json::value(Integer<int32_t>()), v);
      } else if (probe.is_bool()) {
        ReadBack(json::value(Below(2) == 1), v);
      } else {
        Die("no sampler for a type whose JSON is not text, a number or a bool");
      }
    } else {
      static_assert(kNoWriter<V>, "no sampler for this type");
    }
  }

 private:
  template <typename V>
  static void ReadBack(const json::value& value, V& v) {
    if (Status s = ReadJSON(value, {}, DecodeMode::kStrict, v); !s) Die(s.error().Message());
  }

  [[noreturn]] static void Die(const std::string& why) {
    std::fprintf(stderr, "JSONSampler: %s\n", why.c_str());
    std::abort();
  }

  std::mt19937_64 rng_;
  Extra extra_;
  int depth_ = 0;
};

// Over rounds random records of form (from seed): the streaming writer's text equals
// MustEncodeJSON of the tree writer's value, and the record read from it in each decode mode,
// into its zero value, equals the record. The first failure names the text.
template <typename T, typename... Fields, typename Extra = json_form::NoForm>
Status CheckJSONRoundTrip(const RecordForm<T, Fields...>& form, int rounds, uint64_t seed = 1, Extra extra = {}) {
  JSONSampler<Extra> sampler(seed, extra);
  for (int round = 0; round < rounds; ++round) {
    const T record = sampler.Make(form);
    const std::string text = form.Text(record);
    const std::string tree = MustEncodeJSON(form.Tree(record));
    if (text != tree) return Fail(Errorf("round %d: the writers differ:\n%s\n%s", round, text, tree));
    auto parsed = ParseJSON(text);
    if (!parsed) return Fail(Errorf("round %d: %s: %w", round, text, parsed.error()));
    for (DecodeMode mode : {DecodeMode::kStrict, DecodeMode::kLenient, DecodeMode::kStrictAnyCase}) {
      T back;
      json_form::Zero(back, form);
      if (Status s = form.Read(*parsed, {}, mode, back); !s) {
        return Fail(Errorf("round %d, mode %d: %s: %w", round, static_cast<int>(mode), text, s.error()));
      }
      if (!(back == record)) {
        return Fail(Errorf("round %d, mode %d: read back differently:\n%s\n%s", round, static_cast<int>(mode), text,
                           form.Text(back)));
      }
    }
  }
  return Ok();
}

}  // namespace base
