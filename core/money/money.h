// Money, quantities and VAT rates of a sale, as integers: amounts in tiyn (100 to the tenge),
// quantities in thousandths of a unit (1000 is one piece or one kilogram), VAT rates in
// hundredths of a percent. Also their text forms, the reader of tenge text used for every
// catalogue price, and the integer rounding rules for line values, contained VAT and the
// payable amount. No floating point takes part anywhere.
//
// The three types are distinct value types over one integer each, so an amount cannot be
// passed where a quantity is expected. Build one from its raw integer (Amount{150}), read it
// back with Tiyn/Milli/Value; they compare, hash, and add and subtract within their own type.
// Arithmetic never overflows: products are worked out in 128 bits, and a result (sums
// included) that would leave the 64-bit range is clamped to it; no real sale comes near it.
//
// Safe from any thread: values and pure functions, no state.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/json.h"

namespace money {

namespace detail {
// a + b, a - b and -a clamped to the 64-bit range instead of overflowing.
constexpr int64_t ClampedAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
constexpr int64_t ClampedSub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}
constexpr int64_t ClampedNeg(int64_t a) { return a == INT64_MIN ? INT64_MAX : -a; }
}  // namespace detail

// A sum of money in tiyn. + and - add and subtract within the type (line totals of a sale).
class Amount {
 public:
  constexpr Amount() = default;
  constexpr explicit Amount(int64_t tiyn) : tiyn_(tiyn) {}

  // The count of tiyn, unchanged.
  constexpr int64_t Tiyn() const { return tiyn_; }
  // True when the amount is a whole number of tenge (a multiple of 100 tiyn).
  constexpr bool WholeTenge() const { return tiyn_ % 100 == 0; }
  constexpr bool IsZero() const { return tiyn_ == 0; }
  // "%d.%02d" of the magnitude with "-" in front when negative: 150 is "1.50", -5 is "-0.05".
  std::string String() const;

  friend constexpr auto operator<=>(Amount, Amount) = default;
  friend constexpr Amount operator+(Amount a, Amount b) { return Amount(detail::ClampedAdd(a.tiyn_, b.tiyn_)); }
  friend constexpr Amount operator-(Amount a, Amount b) { return Amount(detail::ClampedSub(a.tiyn_, b.tiyn_)); }
  friend constexpr Amount operator-(Amount a) { return Amount(detail::ClampedNeg(a.tiyn_)); }
  constexpr Amount& operator+=(Amount b) { return *this = *this + b; }
  constexpr Amount& operator-=(Amount b) { return *this = *this - b; }

 private:
  int64_t tiyn_ = 0;
};

// A quantity in thousandths of a unit: 1000 is one piece, or one kilogram (1 is one gram).
class Qty {
 public:
  constexpr Qty() = default;
  constexpr explicit Qty(int64_t milli) : milli_(milli) {}

  // The count of thousandths, unchanged.
  constexpr int64_t Milli() const { return milli_; }
  // True for 0.
  constexpr bool IsZero() const { return milli_ == 0; }
  // Whole units, then "." and the thousandths without trailing zeros when there are any:
  // 1000 is "1", 1500 is "1.5", 1 is "0.001", -2000 is "-2".
  std::string String() const;

  friend constexpr auto operator<=>(Qty, Qty) = default;
  friend constexpr Qty operator+(Qty a, Qty b) { return Qty(detail::ClampedAdd(a.milli_, b.milli_)); }
  friend constexpr Qty operator-(Qty a, Qty b) { return Qty(detail::ClampedSub(a.milli_, b.milli_)); }
  friend constexpr Qty operator-(Qty a) { return Qty(detail::ClampedNeg(a.milli_)); }
  constexpr Qty& operator+=(Qty b) { return *this = *this + b; }
  constexpr Qty& operator-=(Qty b) { return *this = *this - b; }

 private:
  int64_t milli_ = 0;
};

// A VAT rate in hundredths of a percent: 1600 is 16 %, 0 the zero rate, -1 exempt. VAT is
// always contained in a price, never added on top.
class VATRate {
 public:
  constexpr VATRate() = default;
  constexpr explicit VATRate(int32_t hundredths) : value_(hundredths) {}

  // The raw rate in hundredths of a percent.
  constexpr int32_t Value() const { return value_; }
  // True for exactly 1600, 1000, 500, 0 and -1.
  constexpr bool Valid() const {
    return value_ == 1600 || value_ == 1000 || value_ == 500 || value_ == 0 || value_ == -1;
  }
  // "exempt" for -1; "16%" for a whole percent; "12.5%", "12.05%" otherwise.
  std::string String() const;

  friend constexpr auto operator<=>(VATRate, VATRate) = default;

 private:
  int32_t value_ = 0;
};

inline constexpr VATRate kExempt{-1};

// The whole tenge times 100, clamped to the 64-bit range.
Amount Tenge(int64_t whole);
// The whole units times 1000, clamped to the 64-bit range.
Qty Units(int64_t whole);

// The value of a quantity at a unit price (per piece or per kilogram): price × quantity / 1000,
// a half rounded away from zero. Extend(Amount{12345}, Qty{500}) is 6173.
Amount Extend(Amount unit_price, Qty quantity);
// The VAT contained in a gross amount: 0 for the zero rate and exempt (any rate <= 0),
// otherwise gross × rate / (10000 + rate), a half rounded away from zero.
Amount VATIncluded(Amount gross, VATRate rate);
// The amount rounded to whole tenge, a half away from zero: 987.50 is 988.00, -987.50 is
// -988.00.
Amount RoundToTenge(Amount a);

// Reads a price as people write it: tenge with up to two decimals after a point ("12",
// "12.5", ".5", "-3.07", spaces around allowed). Refuses "money: empty amount",
// "money: bad amount %q: %w" (no separators, one sign only, within the 64-bit range),
// "money: %q has more than two decimal places" and "money: bad fraction in %q: %w"; the
// wrapped cause is the integer reader's (base::ErrSyntax() or base::ErrRange()).
base::Result<Amount> ParseTenge(std::string_view text);

// The JSON forms of the three types, plain integers (tiyn, thousandths, hundredths of a percent),
// for base::JSONRecord's writers; and their readers (named "int64", "int64" and "int32" in type
// errors).
constexpr int64_t JSONScalar(Amount a) { return a.Tiyn(); }
constexpr int64_t JSONScalar(Qty q) { return q.Milli(); }
constexpr int32_t JSONScalar(VATRate r) { return r.Value(); }
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Amount& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Qty& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, VATRate& out);

}  // namespace money

template <>
struct std::hash<money::Amount> {
  size_t operator()(money::Amount a) const noexcept { return std::hash<int64_t>()(a.Tiyn()); }
};
template <>
struct std::hash<money::Qty> {
  size_t operator()(money::Qty q) const noexcept { return std::hash<int64_t>()(q.Milli()); }
};
template <>
struct std::hash<money::VATRate> {
  size_t operator()(money::VATRate r) const noexcept { return std::hash<int32_t>()(r.Value()); }
};
