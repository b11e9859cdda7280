// Writing JSON the way Go's encoding/json writes it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/text.h"

namespace base {
namespace {

// What one ASCII byte becomes inside a string: 0 written as it is, 1 a \u00XX escape, 2 an HTML
// character (escaped only when asked), or the letter of its short escape (\n, \", ...).
constexpr std::array<char, 128> AsciiClasses() {
  std::array<char, 128> c{};
  for (int b = 0; b < 0x20; ++b) c[b] = 1;
  c['"'] = '"';
  c['\\'] = '\\';
  c['\b'] = 'b';
  c['\f'] = 'f';
  c['\n'] = 'n';
  c['\r'] = 'r';
  c['\t'] = 't';
  c['<'] = c['>'] = c['&'] = 2;
  return c;
}
constexpr std::array<char, 128> kAsciiClass = AsciiClasses();

// Go's text for a float64: the shortest digits that read back to the same number, in plain
// decimal for 1e-6 <= |x| < 1e21 (digits past the shortest ones are zeros, never the exact
// binary value's), else in exponent form with at least one exponent digit ("1e-7", "1e+21").
// The buffer holds kFloatBuffer characters; returns the end.
constexpr size_t kFloatBuffer = 40;
char* AppendFloat(char* first, double d) {
  double magnitude = std::fabs(d);
  char* p = first;
  if (magnitude == 0) {
    if (std::signbit(d)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    size_t n = static_cast<size_t>(end - sci);
    if (n >= 4 && end[-4] == 'e' && end[-3] == '-' && end[-2] == '0') {
      end[-2] = end[-1];
      --n;
    }
    std::memcpy(p, sci, n);
    return p + n;
  }
  // sci is "[-]d[.ddd]e(+|-)XX": gather the digits and the exponent, then lay them out.
  const char* s = sci;
  if (*s == '-') *p++ = *s++;
  char digits[20];
  size_t count = 0;
  for (; *s != 'e'; ++s) {
    if (*s != '.') digits[count++] = *s;
  }
  int exponent = 0;
  std::from_chars(s + 1 + (s[1] == '+'), end, exponent);
  if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int k = -1; k > exponent; --k) *p++ = '0';
    std::memcpy(p, digits, count);
    return p + count;
  }
  auto whole = static_cast<size_t>(exponent) + 1;
  for (size_t k = 0; k < whole; ++k) *p++ = k < count ? digits[k] : '0';
  if (count > whole) {
    *p++ = '.';
    std::memcpy(p, digits + whole, count - whole);
    p += count - whole;
  }
  return p;
}

// Go names a non-finite float64 this way in its encoder's error.
const char* NonFiniteName(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

// About the size of v's compact text when no string needs an escape. One allocation of it holds
// a typical document, where growing by doubling would copy it several times over.
size_t PlainSize(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
    case json::kind::bool_:
      return 5;
    case json::kind::int64:
    case json::kind::uint64:
      return 8;
    case json::kind::double_:
      return 24;
    case json::kind::string:
      return v.get_string().size() + 2;
    case json::kind::array: {
      size_t n = 2;
      for (const json::value& e : v.get_array()) n += PlainSize(e) + 1;
      return n;
    }
    case json::kind::object: {
      size_t n = 2;
      for (const auto& kv : v.get_object()) n += kv.key().size() + 4 + PlainSize(kv.value());
      return n;
    }
  }
  return 0;
}

// Writes s quoted and escaped at p, which has room for 6 * s.size() + 2 bytes (no byte grows to
// more than six); returns the end.
char* WriteString(char* p, std::string_view s, bool escape_html) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char plain_html = escape_html ? 0 : 2;  // the class that is still plain
  const size_t n = s.size();
  *p++ = '"';
  for (size_t i = 0; i < n;) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      char c = kAsciiClass[b];
      if (c == 0 || c == plain_html) {
        *p++ = static_cast<char>(b);
      } else if (c == 1 || c == 2) {
        const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        std::memcpy(p, escape, sizeof escape);
        p += sizeof escape;
      } else {
        *p++ = '\\';
        *p++ = c;
      }
      ++i;
      continue;
    }
    // Well-formed two-byte UTF-8 (Cyrillic) never holds U+2028, U+2029 or a surrogate.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      *p++ = s[i];
      *p++ = s[i + 1];
      i += 2;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) {
      std::memcpy(p, "\\ufffd", 6);
      p += 6;
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      std::memcpy(p, d.rune == 0x2028 ? "\\u2028" : "\\u2029", 6);
      p += 6;
    } else {
      std::memcpy(p, s.data() + i, static_cast<size_t>(d.size));
      p += d.size;
    }
    i += static_cast<size_t>(d.size);
  }
  *p++ = '"';
  return p;
}

// Writes into a buffer it grows itself: each piece reserves its worst case once and is then
// written through a pointer, which keeps the per-byte work to a table look-up and a store.
class Writer {
 public:
  Writer(const EncodeOptions& options, size_t expected)
      : options_(options), pretty_(!options.indent.empty() || !options.prefix.empty()) {
    Grow(expected);
  }

  // False at the first non-finite number, which bad() then holds.
  bool Value(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null:
        Put("null");
        return true;
      case json::kind::bool_:
        Put(v.get_bool() ? std::string_view("true") : std::string_view("false"));
        return true;
      case json::kind::int64:
        Integer(v.get_int64());
        return true;
      case json::kind::uint64:
        Integer(v.get_uint64());
        return true;
      case json::kind::double_: {
        double d = v.get_double();
        if (!std::isfinite(d)) {
          bad_ = d;
          return false;
        }
        Commit(AppendFloat(Reserve(kFloatBuffer), d));
        return true;
      }
      case json::kind::string:
        String(v.get_string());
        return true;
      case json::kind::array:
        return Array(v.get_array(), depth);
      case json::kind::object:
        return Object(v.get_object(), depth);
    }
    return true;
  }

  std::string Take() {
    buf_.resize(len_);
    return std::move(buf_);
  }
  double bad() const { return bad_; }

 private:
  char* Reserve(size_t n) {
    if (buf_.size() - len_ < n) Grow(n);
    return buf_.data() + len_;
  }
  // The room past len_ is never read, so growing neither copies nor clears it.
  void Grow(size_t n) {
    size_t size = std::max(buf_.size() * 2, len_ + n);
    buf_.resize(len_);
    buf_.resize_and_overwrite(size, [](char*, size_t room) { return room; });
  }
  void Commit(char* end) { len_ = static_cast<size_t>(end - buf_.data()); }
  void Put(char c) {
    *Reserve(1) = c;
    ++len_;
  }
  void Put(std::string_view s) {
    std::memcpy(Reserve(s.size()), s.data(), s.size());
    len_ += s.size();
  }

  template <typename T>
  void Integer(T i) {
    char* p = Reserve(24);
    Commit(std::to_chars(p, p + 24, i).ptr);
  }

  void String(std::string_view s) { Commit(WriteString(Reserve(6 * s.size() + 2), s, options_.escape_html)); }

  bool Array(const json::array& a, int depth) {
    Put('[');
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) Put(',');
      if (pretty_) NewLine(depth + 1);
      if (!Value(a[i], depth + 1)) return false;
    }
    if (pretty_ && !a.empty()) NewLine(depth);
    Put(']');
    return true;
  }

  bool Object(const json::object& o, int depth) {
    Put('{');
    bool first = true;
    for (const auto& kv : o) {
      if (!first) Put(',');
      first = false;
      if (pretty_) NewLine(depth + 1);
      String(kv.key());
      if (pretty_) {
        Put(": ");
      } else {
        Put(':');
      }
      if (!Value(kv.value(), depth + 1)) return false;
    }
    if (pretty_ && !o.empty()) NewLine(depth);
    Put('}');
    return true;
  }

  void NewLine(int depth) {
    Put('\n');
    Put(options_.prefix);
    for (int k = 0; k < depth; ++k) Put(options_.indent);
  }

  const EncodeOptions& options_;
  const bool pretty_;
  std::string buf_;  // [0, len_) is written; the rest is room
  size_t len_ = 0;
  double bad_ = 0;
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escape_html) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + 6 * s.size() + 2, [&](char* p, size_t) {
    return static_cast<size_t>(WriteString(p + old, s, escape_html) - p);
  });
}

std::string NumberText(const json::value& v) {
  char buf[kFloatBuffer];
  switch (v.kind()) {
    case json::kind::int64:
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, v.get_int64()).ptr);
    case json::kind::uint64:
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, v.get_uint64()).ptr);
    case json::kind::double_: {
      double d = v.get_double();
      if (!std::isfinite(d)) return NonFiniteName(d);
      return std::string(buf, AppendFloat(buf, d));
    }
    default:
      return {};
  }
}

namespace json_form {

void AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    std::fprintf(stderr, "json: unsupported value: %s\n", NonFiniteName(v));
    std::abort();
  }
  char buf[kFloatBuffer];
  out.append(buf, base::AppendFloat(buf, v));
}

void AppendValue(std::string& out, const json::value& v) { out.append(MustEncodeJSON(v)); }

}  // namespace json_form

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

json::array StringsJSON(const std::vector<std::string>& items) {
  json::array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

void PutOmitEmpty(json::object& object, std::string_view key, json::value value) {
  if (!IsEmptyJSON(value)) object[json::string_view(key.data(), key.size())] = std::move(value);
}

json::value TimeJSON(const Time& t) { return json::value(t.FormatRFC3339Nano()); }

Result<std::string> EncodeJSON(const json::value& value, const EncodeOptions& options) {
  Writer writer(options, PlainSize(value) + 64);
  if (!writer.Value(value, 0)) return Fail(Errorf("json: unsupported value: %s", NonFiniteName(writer.bad())));
  return writer.Take();
}

std::string MustEncodeJSON(const json::value& value, const EncodeOptions& options) {
  auto text = EncodeJSON(value, options);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().Message().c_str());
    std::abort();
  }
  return std::move(*text);
}

}  // namespace base
