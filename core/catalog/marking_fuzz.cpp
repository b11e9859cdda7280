// Fuzzes the marking-code parser: a parsed code carries a sound GTIN and a serial, its key is
// GTIN "|" serial, the MRP follows the unit setting, and its cleaned text parses the same again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/catalog/marking.h"

namespace {

// Parses each input under both price units and compares the two results, then checks the fields of
// the parsed code against one another. A refused input ends early, once both parsers have given
// the same error. For an accepted one, the cleaned text is parsed once more. Any mismatch prints
// the input and aborts.
void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s; input %s\n", what, base::Quote(input).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto tiyn = catalog::MarkingParser{}.Parse(input);
  auto tenge = catalog::MarkingParser{2}.Parse(input);
  Check(tiyn.has_value() == tenge.has_value(), "the MRP unit changed whether a code parses", input);
  if (!tiyn) {
    Check(tiyn.error().Message().starts_with("catalog: "), "error without the module prefix", input);
    Check(tiyn.error().Message() == tenge.error().Message(), "the MRP unit changed the error", input);
    return 0;
  }
  const catalog::MarkingCode& c = *tiyn;
  Check(c.GTIN.String().size() == 14 && c.GTIN.Validate().has_value(), "GTIN is not sound", input);
  Check(!c.Serial.empty(), "empty serial", input);
  Check(c.Key() == c.GTIN.String() + "|" + c.Serial, "key is not GTIN|serial", input);
  Check(c.AIs.count("01") == 1 && c.AIs.count("21") == 1 && c.AIs.at("21") == c.Serial, "AIs lack 01 or 21", input);
  Check(c.HasMRP == (c.AIs.count("8005") == 1), "HasMRP does not follow AI 8005", input);
  Check(c.HasMRP || c.MRP.IsZero(), "an MRP without AI 8005", input);
  // Tiyn() of the plain reading is the bare AI 8005 number, so wrapping it in Tenge must reproduce
  // the other parser's amount; without a price both are zero.
  Check(tenge->MRP == money::Tenge(c.MRP.Tiyn()), "MRP in tenge is not 100 times the tiyn reading", input);
  Check(!c.Raw.empty() && c.Raw.find("<GS>") == std::string::npos, "Raw is empty or keeps a placeholder", input);
  for (const auto& [ai, value] : c.AIs) {
    // Each AI must stand directly before its value in the cleaned text.
    Check(!value.empty() && c.Raw.find(ai + value) != std::string::npos, "an AI that Raw does not hold", input);
  }
  // Raw itself is not compared: after two leading separators the first parse drops one and this
  // one drops the other.
  auto again = catalog::MarkingParser{}.Parse(c.Raw);
  Check(again && again->AIs == c.AIs && again->GTIN == c.GTIN && again->MRP == c.MRP,
        "the cleaned code does not parse the same again", input);
  return 0;
}
