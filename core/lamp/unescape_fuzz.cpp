// Command texts from settings and from the maintenance screen through Unescape.
// Invariants: the bytes never grow; text without a backslash is unchanged; doubling every
// backslash protects any text; every byte written as \xHH comes back as itself.
#include <cstdlib>
#include <string>

#include "core/base/fuzz.h"
#include "core/lamp/lamp.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string bytes = lamp::Unescape(text);
  Check(bytes.size() <= text.size());
  if (text.find('\\') == std::string::npos) Check(bytes == text);

  std::string doubled;
  for (char c : text) {
    doubled.push_back(c);
    if (c == '\\') doubled.push_back('\\');
  }
  Check(lamp::Unescape(doubled) == text);

  static const char kHex[] = "0123456789abcdefABCDEF";
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int upper = (i % 2) ? 6 : 0;  // both letter cases
    hex += "\\x";
    hex.push_back(b >> 4 < 10 ? kHex[b >> 4] : kHex[(b >> 4) + upper]);
    hex.push_back((b & 15) < 10 ? kHex[b & 15] : kHex[(b & 15) + upper]);
  }
  Check(lamp::Unescape(hex) == text);
  return 0;
}
