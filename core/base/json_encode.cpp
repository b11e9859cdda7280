// Writing JSON the way Go's encoding/json writes it.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/base/format.h"
#include "core/base/json.h"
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

void EncodeString(std::string& out, std::string_view s, bool escape_html) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char plain_html = escape_html ? 0 : 2;  // the class that is still plain
  out.push_back('"');
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // The longest run that is written unchanged: plain ASCII and well-formed two-byte UTF-8
    // (Cyrillic), which never holds U+2028, U+2029 or a surrogate.
    size_t run = i;
    while (i < n) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        char c = kAsciiClass[b];
        if (c != 0 && c != plain_html) break;
        ++i;
      } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        i += 2;
      } else {
        break;
      }
    }
    out.append(s.data() + run, i - run);
    if (i == n) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      char c = kAsciiClass[b];
      if (c == 1 || c == 2) {
        const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        out.append(escape, sizeof escape);
      } else {
        const char escape[] = {'\\', c};
        out.append(escape, sizeof escape);
      }
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) {
      out.append("\\ufffd");
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.data() + i, static_cast<size_t>(d.size));
    }
    i += static_cast<size_t>(d.size);
  }
  out.push_back('"');
}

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

class Writer {
 public:
  Writer(std::string& out, const EncodeOptions& options)
      : out_(out), options_(options), pretty_(!options.indent.empty() || !options.prefix.empty()) {}

  // False at the first non-finite number, which bad() then holds.
  bool Value(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null:
        out_.append("null");
        return true;
      case json::kind::bool_:
        out_.append(v.get_bool() ? "true" : "false");
        return true;
      case json::kind::int64:
        return Integer(v.get_int64());
      case json::kind::uint64:
        return Integer(v.get_uint64());
      case json::kind::double_: {
        double d = v.get_double();
        if (!std::isfinite(d)) {
          bad_ = d;
          return false;
        }
        char buf[kFloatBuffer];
        out_.append(buf, static_cast<size_t>(AppendFloat(buf, d) - buf));
        return true;
      }
      case json::kind::string:
        EncodeString(out_, v.get_string(), options_.escape_html);
        return true;
      case json::kind::array:
        return Array(v.get_array(), depth);
      case json::kind::object:
        return Object(v.get_object(), depth);
    }
    return true;
  }

  double bad() const { return bad_; }

 private:
  template <typename T>
  bool Integer(T i) {
    char buf[24];
    out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
    return true;
  }

  bool Array(const json::array& a, int depth) {
    out_.push_back('[');
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) out_.push_back(',');
      if (pretty_) NewLine(depth + 1);
      if (!Value(a[i], depth + 1)) return false;
    }
    if (pretty_ && !a.empty()) NewLine(depth);
    out_.push_back(']');
    return true;
  }

  bool Object(const json::object& o, int depth) {
    out_.push_back('{');
    bool first = true;
    for (const auto& kv : o) {
      if (!first) out_.push_back(',');
      first = false;
      if (pretty_) NewLine(depth + 1);
      EncodeString(out_, kv.key(), options_.escape_html);
      if (pretty_) {
        out_.append(": ");
      } else {
        out_.push_back(':');
      }
      if (!Value(kv.value(), depth + 1)) return false;
    }
    if (pretty_ && !o.empty()) NewLine(depth);
    out_.push_back('}');
    return true;
  }

  void NewLine(int depth) {
    out_.push_back('\n');
    out_.append(options_.prefix);
    for (int k = 0; k < depth; ++k) out_.append(options_.indent);
  }

  std::string& out_;
  const EncodeOptions& options_;
  const bool pretty_;
  double bad_ = 0;
};

}  // namespace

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

Result<std::string> EncodeJSON(const json::value& value, const EncodeOptions& options) {
  std::string out;
  out.reserve(256);
  Writer writer(out, options);
  if (!writer.Value(value, 0)) return Fail(Errorf("json: unsupported value: %s", NonFiniteName(writer.bad())));
  return out;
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
