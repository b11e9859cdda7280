// Fuzzes label decoding, with the shop's usual templates and with a template read from the
// input itself: a decoded label fits its template, carries a valid check digit, and its item
// code and value come from the template's positions.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/catalog/embedded.h"
#include "core/catalog/gtin.h"

namespace {

// Aborting makes the fuzzer treat a broken invariant as a crash and keep the input that caused it.
void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s; input %s\n", what, base::Quote(input).c_str());
  std::abort();
}

// Works out the expected result from the template's pattern alone, so a mistake in Decode is not
// repeated here. The code is what gets decoded; input is the whole fuzz input, passed along only
// for the failure message.
void DecodeAndCheck(const catalog::EmbeddedSet& set, std::string_view code, std::string_view input) {
  auto got = set.Decode(code);
  std::string_view trimmed = base::TrimSpace(code);
  if (!got) {
    Check(got.error().Message().starts_with("catalog: template "), "error without the template named", input);
    return;
  }
  if (!got->Matched) return;
  // The template is found again by name, so names within a set must differ for the comparison to
  // use the right one.
  const catalog::EmbeddedTemplate* t = nullptr;
  for (const auto& candidate : set.Templates) {
    if (candidate.Name == got->Code.Template) {
      t = &candidate;
      break;
    }
  }
  // A null t aborts here, before the loop reads its pattern; equal lengths keep the index in
  // range.
  Check(t != nullptr && t->Pattern.size() == trimmed.size(), "decoded by a template of another length", input);
  std::string item, value;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    char p = t->Pattern[i];
    Check(trimmed[i] >= '0' && trimmed[i] <= '9', "a label with a non-digit", input);
    if (p >= '0' && p <= '9') Check(p == trimmed[i], "a literal that the code lacks", input);
    if (p == 'I') item.push_back(trimmed[i]);
    if (p == 'V') value.push_back(trimmed[i]);
  }
  auto check = catalog::CheckDigit(trimmed.substr(0, trimmed.size() - 1));
  Check(check && *check == trimmed.back(), "a label with a wrong check digit", input);
  Check(got->Code.ItemCode == item, "item code not from the item positions", input);
  Check(got->Code.Kind == t->Value, "kind is not the template's", input);
  // std::stoll throws on empty or overflowing text. Neither occurs with a valid template: it has
  // at least one 'V' and at most 11, and the loop has shown them to be digits.
  int64_t v = std::stoll(value);
  switch (got->Code.Kind) {
    case catalog::ValueKind::kWeightGrams:
      Check(v > 0 && got->Code.Weight == money::Qty(v) && got->Code.Price.IsZero(), "weight misread", input);
      break;
    case catalog::ValueKind::kPriceTenge:
      Check(got->Code.Price == money::Tenge(v) && got->Code.Weight.IsZero(), "tenge price misread", input);
      break;
    case catalog::ValueKind::kPriceTiyn:
      Check(got->Code.Price == money::Amount(v) && got->Code.Weight.IsZero(), "tiyn price misread", input);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const catalog::EmbeddedSet shop{{
      {"weight-22", "22IIIIIVVVVVC", catalog::ValueKind::kWeightGrams},
      {"price-21", "21IIIIIVVVVVC", catalog::ValueKind::kPriceTenge},
      {"tiyn-2", "2IIIVVVC", catalog::ValueKind::kPriceTiyn},
  }};
  DecodeAndCheck(shop, input, input);

  // "<kind digit><pattern>\n<code>": a template of the input's own making.
  size_t newline = input.find('\n');
  // A newline in first place leaves no kind character, and newline - 1 would wrap round to a huge
  // length.
  if (newline == std::string_view::npos || newline == 0) return 0;
  // Any first byte is accepted: '1' gives the weight kind, while 'a' gives 49, which Validate has
  // to refuse.
  catalog::EmbeddedTemplate t{"fuzz", std::string(input.substr(1, newline - 1)),
                              static_cast<catalog::ValueKind>(input[0] - '0')};
  catalog::EmbeddedSet own{{t}};
  // Decoding is tried only with a template that passed validation, since the checks above rely on
  // its rules.
  if (own.Validate()) {
    DecodeAndCheck(own, input.substr(newline + 1), input);
  } else {
    Check(own.Validate().error().Message().starts_with("catalog: "), "error without the module prefix", input);
  }
  return 0;
}
