// Go-like formatting for messages: Sprintf("money: bad amount %q: %w", body, err).
// Verbs: %s %v %d %q %c %x %X %t %f and %%, with flags "-", "+", "0", a width and a precision
// (%.200s counts characters, not bytes). %w prints an Error's text and Errorf keeps that Error
// as a cause, so Is finds it through the wrapping. Values with a String() method print it.
// Safe from any thread.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/error.h"

namespace base {

class Time;
using Duration = std::chrono::nanoseconds;
std::string FormatDuration(Duration d);

namespace format_detail {

struct Arg {
  enum class Kind { kString, kInt, kUint, kBool, kDouble, kError };
  Kind kind = Kind::kString;
  std::string text;  // kString, and kError's message
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const Error* error = nullptr;
};

template <typename T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <typename T>
struct IsChronoDuration : std::false_type {};
template <typename R, typename P>
struct IsChronoDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
Arg MakeArg(const T& v) {
  Arg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Error>) {
    a.kind = Arg::Kind::kError;
    a.text = v.Message();
    a.error = &v;
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::kBool;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, char32_t>) {
    a.kind = Arg::Kind::kInt;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_enum_v<D> && !HasString<D>) {
    a.kind = Arg::Kind::kInt;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::Kind::kInt;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::kUint;
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::Kind::kDouble;
    a.d = v;
  } else if constexpr (IsChronoDuration<D>::value) {
    a.text = FormatDuration(std::chrono::duration_cast<Duration>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.text = std::string(std::string_view(v));
  } else if constexpr (HasString<D>) {
    a.text = v.String();
  } else {
    static_assert(sizeof(T) == 0, "no text form for this argument type");
  }
  return a;
}

std::string Format(std::string_view fmt, const std::vector<Arg>& args, std::vector<Error>* wrapped);

}  // namespace format_detail

template <typename... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  return format_detail::Format(fmt, {format_detail::MakeArg(args)...}, nullptr);
}

// An Error whose text is the formatted message; each %w argument becomes a wrapped cause.
template <typename... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  std::vector<Error> wrapped;
  std::string text = format_detail::Format(fmt, {format_detail::MakeArg(args)...}, &wrapped);
  return Error::Wrap(std::move(text), std::move(wrapped));
}

}  // namespace base
