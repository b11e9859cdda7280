// Fuzzes the tenge reader: no crash, and every accepted text is checked against an
// independent reading and against the amount's own text form.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/money/money.h"

namespace {

void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s; input %s\n", what, base::Quote(input).c_str());
  std::abort();
}

// The accepted grammar read another way: [-][+]digits*[.digits{0,2}], value in 128 bits.
bool Reference(std::string_view text, __int128& out) {
  text = base::TrimSpace(text);
  bool negative = false;
  if (!text.empty() && text[0] == '-') negative = true, text.remove_prefix(1);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  __int128 v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > (__int128{1} << 70)) return false;
  }
  int decimals = 0;
  if (i < text.size()) {
    if (text[i] != '.') return false;
    for (++i; i < text.size(); ++i, ++decimals) {
      if (text[i] < '0' || text[i] > '9' || decimals == 2) return false;
      v = v * 10 + (text[i] - '0');
    }
  }
  for (; decimals < 2; ++decimals) v *= 10;
  out = negative ? -v : v;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto got = money::ParseTenge(input);
  __int128 want = 0;
  bool grammar = Reference(input, want);
  bool trimmed_empty = base::TrimSpace(input).empty();
  if (!got) {
    const std::string& msg = got.error().Message();
    Check(msg.starts_with("money: "), "error without the module prefix", input);
    // Refused only when outside the grammar, or beyond the 64-bit range.
    Check(trimmed_empty || !grammar || want > INT64_MAX || want < INT64_MIN, "a sound amount refused", input);
    return 0;
  }
  Check(!trimmed_empty && grammar, "a text outside the grammar accepted", input);
  Check(want == got->Tiyn(), "value differs from the independent reading", input);
  std::string text = got->String();
  auto again = money::ParseTenge(text);
  Check(again.has_value() && *again == *got, "String does not read back to the same amount", input);
  Check(money::RoundToTenge(*got).WholeTenge(), "RoundToTenge gave a part of a tenge", input);
  return 0;
}
