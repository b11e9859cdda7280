/*
 * Decodes and encodes UTF-8 by hand, and builds quoting, trimming, case mapping and base-10
 * integer reading on top of that. The text functions walk a byte offset forward by the size
 * DecodeRune reports, so an invalid byte moves them on by one and the walk ends at the end of the
 * text. Character categories and case mappings come from utf8proc. The integer readers work on
 * plain bytes instead: Digits collects the magnitude, its callers apply sign and bit size, and
 * failures wrap one of two shared error values.
 */
#include "core/base/text.h"

#include <utf8proc.h>

#include "core/base/format.h"

namespace base {

// The static is built on the first call and shared afterwards, so a caller can test a wrapped
// error against this same object with Is.
const Error& ErrSyntax() {
  static const Error err = Error::New("invalid syntax");
  return err;
}
const Error& ErrRange() {
  static const Error err = Error::New("value out of range");
  return err;
}

DecodedRune DecodeRune(std::string_view s, size_t pos) {
  // Size 0 appears only here, at or past the end. A loop that adds the size to its offset must
  // check the offset first, or it would stop advancing.
  if (pos >= s.size()) return {kRuneError, 0};
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t left = s.size() - pos;
  // Tests the bounds before reading, so a character cut off at the end of the text counts as
  // invalid instead of reading past it.
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only spell values below 0x80, which have
  // a one-byte form. Example: D0 BC gives (0x10 << 6) | 0x3C = 0x43C.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t r = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      // Rejects overlong forms and surrogates: E0 80 80 would give 0 and ED A0 80 would give
      // 0xD800.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      // F0 can still start an overlong form, and F4 90 80 80 would give 0x110000, so both ends of
      // the range are checked on the result.
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  // A broken sequence consumes just its first byte, so the bytes after it are decoded afresh: E2
  // 28 yields an error and then '('.
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t r) {
  // Must come before the length is chosen: it keeps the last branch at or below 0x10FFFF, which
  // fits four bytes. Example of the three-byte form: 0x20B8 becomes E2 82 B8.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {
// Tells a bad byte from a genuine U+FFFD in the text. Both decode to kRuneError, but the genuine
// one is the three bytes EF BF BD and has size 3.
bool IsInvalidAt(std::string_view s, size_t pos, DecodedRune d) {
  return d.rune == kRuneError && d.size == 1 && !(s.size() - pos >= 3 && s.substr(pos, 3) == "\xEF\xBF\xBD");
}
}  // namespace

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (IsInvalidAt(s, i, d)) return false;
    i += static_cast<size_t>(d.size);
  }
  return true;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool in_bad = false;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (IsInvalidAt(s, i, d)) {
      // A run of adjacent bad bytes gets a single replacement; the next valid character ends the
      // run. With an empty replacement the bad bytes just vanish.
      if (!in_bad) out.append(replacement);
      in_bad = true;
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
      in_bad = false;
    }
    i += static_cast<size_t>(d.size);
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += static_cast<size_t>(DecodeRune(s, i).size);
  return n;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  // Keeps out values utf8proc has no category for, before the cast to a signed type.
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Controls, format characters, private use, unassigned code points and separators other than
    // the ASCII space end here, which is why Quote escapes U+00A0.
    default:
      return false;
  }
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return r <= 0x10FFFF && utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    char32_t r = d.rune;
    // The size check matters: a genuine U+FFFD has size 3 and goes on to be printed as a
    // character, while a bad byte is written as its own two hex digits.
    if (d.size == 1 && r == kRuneError) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      i += 1;
      continue;
    }
    i += static_cast<size_t>(d.size);
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      AppendRune(out, r);
    } else {
      switch (r) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (r < ' ' || r == 0x7F) {
            out.append("\\x").push_back(kHex[r >> 4]);
            out.push_back(kHex[r & 15]);
          } else if (r < 0x10000) {
            out.append("\\u");
            // Emits four hex digits from the top down: 0xA0 gives 0, 0, a, 0.
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 15]);
          } else {
            out.append("\\U");
            for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 15]);
          }
      }
    }
  }
  out.push_back('"');
  return out;
}

// Cuts on a character boundary and returns a view into s, so the caller's text must outlive the
// result.
std::string_view TruncateRunes(std::string_view s, size_t max_runes) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < max_runes; ++n) i += static_cast<size_t>(DecodeRune(s, i).size);
  return s.substr(0, i);
}

std::string_view TrimSpace(std::string_view s) {
  // The usual text begins and ends with an ASCII byte that is not white space: nothing to trim,
  // and nothing in between needs decoding.
  auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !IsSpace(static_cast<char32_t>(c)); };
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  // One forward pass: start is fixed at the first non-space character, and end moves past each
  // later one. For " a b " they finish at 1 and 4, which keeps the inner space. An invalid byte is
  // not a space, so it stops the trimming.
  size_t start = std::string_view::npos, end = 0;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (!IsSpace(d.rune)) {
      if (start == std::string_view::npos) start = i;
      end = i + static_cast<size_t>(d.size);
    }
    i += static_cast<size_t>(d.size);
  }
  if (start == std::string_view::npos) return s.substr(0, 0);
  return s.substr(start, end - start);
}

namespace {
// Applies fn to each valid character and re-encodes the result, whose byte length may differ. An
// invalid byte is copied raw, since AppendRune would turn it into EF BF BD.
template <typename F>
std::string MapRunes(std::string_view s, F&& fn) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.size == 1 && d.rune == kRuneError) {
      out.push_back(s[i]);
    } else {
      AppendRune(out, fn(d.rune));
    }
    i += static_cast<size_t>(d.size);
  }
  return out;
}
}  // namespace

std::string ToLower(std::string_view s) {
  return MapRunes(s,
                  [](char32_t r) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))); });
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s,
                  [](char32_t r) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r))); });
}

std::string CaseFold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  utf8proc_int32_t buf[8];
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.size == 1 && d.rune == kRuneError) {
      out.push_back(s[i]);
    } else {
      // One character may fold to several, as ß does to "ss", hence the buffer. On an error, or a
      // result longer than the buffer, the character is kept unfolded.
      int last = 0;
      utf8proc_ssize_t n =
          utf8proc_decompose_char(static_cast<utf8proc_int32_t>(d.rune), buf, 8, UTF8PROC_CASEFOLD, &last);
      if (n < 0 || n > 8) {
        AppendRune(out, d.rune);
      } else {
        for (utf8proc_ssize_t k = 0; k < n; ++k) AppendRune(out, static_cast<char32_t>(buf[k]));
      }
    }
    i += static_cast<size_t>(d.size);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = DecodeRune(a, i), rb = DecodeRune(b, j);
    i += static_cast<size_t>(ra.size);
    j += static_cast<size_t>(rb.size);
    if (ra.rune == rb.rune) continue;
    auto lower = [](char32_t r) { return utf8proc_tolower(static_cast<utf8proc_int32_t>(r)); };
    auto upper = [](char32_t r) { return utf8proc_toupper(static_cast<utf8proc_int32_t>(r)); };
    // Either direction may match, because some letters share only one form: ſ and s have different
    // lower cases but the same upper case S. The comparison is one character to one, so ß does not
    // equal "ss".
    if (lower(ra.rune) == lower(rb.rune) || upper(ra.rune) == upper(rb.rune)) continue;
    return false;
  }
  // Both texts must be used up; a mere prefix is not equal.
  return i == a.size() && j == b.size();
}

namespace {
Error NumError(std::string_view fn, std::string_view text, const Error& cause) {
  return Errorf("strconv.%s: parsing %q: %w", fn, text, cause);
}

// Reads unsigned decimal digits; false on a non-digit or empty text, range flag on overflow.
bool Digits(std::string_view s, uint64_t limit, uint64_t& out, bool& overflow) {
  if (s.empty()) return false;
  uint64_t v = 0;
  overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v cannot wrap; limit must be at least 9 for the subtraction.
    // With the 64-bit maximum and v = 1844674407370955161, a next digit 5 fits and 6 overflows.
    // Scanning goes on after an overflow, so a later non-digit still makes it a syntax error.
    if (!overflow && (v > (limit - d) / 10)) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  out = v;
  return true;
}

Result<int64_t> ParseSigned(std::string_view fn, std::string_view text, int bits) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Needs bits from 1 to 64. For 8 bits the cutoff is 128, so the limit is 128 with a minus sign
  // and 127 without.
  uint64_t cutoff = uint64_t{1} << (bits - 1);  // magnitude of the most negative value
  uint64_t limit = neg ? cutoff : cutoff - 1;
  uint64_t v = 0;
  bool overflow = false;
  // Errors carry the whole text, sign included, not the stripped s.
  if (!Digits(s, ~uint64_t{0}, v, overflow)) return Fail(NumError(fn, text, ErrSyntax()));
  if (overflow || v > limit) return Fail(NumError(fn, text, ErrRange()));
  // The cutoff for 64 bits, 2^63, does not fit int64_t, so the lowest value is reached as -(cutoff
  // - 1) - 1.
  if (neg) return v == cutoff ? static_cast<int64_t>(-static_cast<int64_t>(cutoff - 1) - 1) : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}
}  // namespace

Result<int64_t> ParseInt(std::string_view text, int bits) {
  if (bits <= 0 || bits > 64) bits = 64;
  return ParseSigned("ParseInt", text, bits);
}

Result<int64_t> Atoi(std::string_view text) { return ParseSigned("Atoi", text, 64); }

Result<uint64_t> ParseUint(std::string_view text, int bits) {
  if (bits <= 0 || bits > 64) bits = 64;
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its limit separately. No
  // sign is stripped here, so "+1" and "-1" are both syntax errors.
  uint64_t limit = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  bool overflow = false;
  if (!Digits(text, ~uint64_t{0}, v, overflow)) return Fail(NumError("ParseUint", text, ErrSyntax()));
  if (overflow || v > limit) return Fail(NumError("ParseUint", text, ErrRange()));
  return v;
}

}  // namespace base
