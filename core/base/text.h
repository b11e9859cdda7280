// Text helpers shared by every module: Go-compatible quoting (%q), rune-counted truncation,
// Unicode white-space trimming, lower-casing and case folding (Cyrillic and Kazakh included),
// and integer reading with Go's strconv error texts. Nothing here crashes on invalid UTF-8:
// an invalid byte counts as one character and is kept or escaped, never dropped silently.
// Safe from any thread: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid byte
  int size;       // bytes consumed; 1 for an invalid byte, 0 at the end of the text
};
// Decodes the UTF-8 character at byte offset pos.
DecodedRune DecodeRune(std::string_view text, size_t pos);
// Appends the UTF-8 form of rune (kRuneError for a surrogate or out-of-range value).
void AppendRune(std::string& out, char32_t rune);
bool ValidUTF8(std::string_view text);
// The text with each invalid byte sequence replaced by replacement.
std::string ToValidUTF8(std::string_view text, std::string_view replacement = "\xEF\xBF\xBD");
// Number of characters (an invalid byte counts as one).
size_t RuneCount(std::string_view text);

bool IsSpace(char32_t rune);  // the White_Space property (U+001C..U+001F are not)
bool IsPrint(char32_t rune);  // letters, marks, numbers, punctuation, symbols and ASCII space
bool IsDigit(char32_t rune);  // Unicode decimal digits

// Go's strconv.Quote: double quotes, backslash escapes, control and invalid bytes as \xNN,
// other unprintable characters as \uNNNN or \UNNNNNNNN, printable letters of any script kept.
std::string Quote(std::string_view text);
// At most max_runes characters of text (the %.Ns form).
std::string_view TruncateRunes(std::string_view text, size_t max_runes);
// The text without Unicode white space at both ends.
std::string_view TrimSpace(std::string_view text);
// Per-character lower case (utf8proc); invalid bytes are kept as they are.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// Full Unicode case folding, for comparisons and search keys.
std::string CaseFold(std::string_view text);
// Go's strings.EqualFold: equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// Go's strconv.ParseInt/ParseUint for base 10 with an optional sign and a bit size of 64, 32,
// 16 or 8. Errors read "strconv.ParseInt: parsing \"x\": invalid syntax" (or "value out of
// range") and wrap ErrSyntax() or ErrRange().
Result<int64_t> ParseInt(std::string_view text, int bits = 64);
Result<uint64_t> ParseUint(std::string_view text, int bits = 64);
// Go's strconv.Atoi ("strconv.Atoi: parsing ...").
Result<int64_t> Atoi(std::string_view text);

const Error& ErrSyntax();  // "invalid syntax"
const Error& ErrRange();   // "value out of range"

}  // namespace base
