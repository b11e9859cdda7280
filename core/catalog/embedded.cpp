/*
 * Checks the shop's label templates and uses them to split a scanned code into an item code and a
 * weight or price. A set should pass EmbeddedSet::Validate before it decodes, because Decode does
 * not validate it and relies on each pattern having item, value and check positions. Decoding
 * gives up quietly while the code may still be an ordinary barcode; once a template fits, each
 * failure is an error that names that template. Templates are tried in list order, so the
 * shadowing check guards against entries that could never be reached.
 */
#include "core/catalog/embedded.h"

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/catalog/verify.h"

namespace catalog {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the code has the template's length and carries each of its literal digits.
bool Matches(const EmbeddedTemplate& t, std::string_view code) {
  // Equal lengths keep Pattern[i] in range below and let templates of different lengths share a
  // prefix.
  if (t.Pattern.size() != code.size()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (IsDigit(t.Pattern[i]) && t.Pattern[i] != code[i]) return false;
  }
  return true;
}

// True when every code that b could decode is decoded by a first: same length, and each
// literal of a stands as the same literal in b.
bool Shadows(const EmbeddedTemplate& a, const EmbeddedTemplate& b) {
  if (a.Pattern.size() != b.Pattern.size()) return false;
  for (size_t i = 0; i < a.Pattern.size(); ++i) {
    // Only a's literals restrict what it fits. "2X..." covers "22..." because X demands nothing,
    // while "22..." does not cover "2X...", as '2' differs from 'X'.
    if (IsDigit(a.Pattern[i]) && a.Pattern[i] != b.Pattern[i]) return false;
  }
  return true;
}

}  // namespace

std::string String(ValueKind kind) {
  switch (kind) {
    case ValueKind::kWeightGrams:
      return "weight-grams";
    case ValueKind::kPriceTenge:
      return "price-tenge";
    case ValueKind::kPriceTiyn:
      return "price-tiyn";
  }
  return "unknown";
}

base::Status EmbeddedTemplate::Validate() const {
  if (Name.empty()) return base::Fail(base::Errorf("catalog: embedded template has no name"));
  size_t n = Pattern.size();
  if (n != 8 && n != 12 && n != 13 && n != 14) {
    return base::Fail(base::Errorf("catalog: template %q length %d is not a GTIN length", Name, n));
  }
  int literals = 0, items = 0, values = 0, checks = 0;
  for (size_t i = 0; i < n;) {
    // Reading whole runes lets the error below quote a multi-byte character complete instead of
    // one stray byte. Here i and n count bytes.
    base::DecodedRune r = base::DecodeRune(Pattern, i);
    char32_t c = r.rune;
    if (c >= '0' && c <= '9') {
      ++literals;
    } else if (c == 'I') {
      ++items;
    } else if (c == 'V') {
      ++values;
    } else if (c == 'C') {
      if (i != n - 1) {
        return base::Fail(base::Errorf("catalog: template %q has 'C' at position %d, must be last", Name, i));
      }
      ++checks;
    } else if (c != 'X') {
      std::string ch;
      base::AppendRune(ch, c);
      return base::Fail(base::Errorf("catalog: template %q has invalid pattern char %q", Name, ch));
    }
    i += static_cast<size_t>(r.size);
  }
  // One literal anywhere is enough. With none, the template would fit each digit code of its
  // length, ordinary product barcodes included.
  if (literals == 0) {
    return base::Fail(base::Errorf("catalog: template %q has no literal prefix, it would match every barcode", Name));
  }
  if (items == 0) return base::Fail(base::Errorf("catalog: template %q extracts no item code", Name));
  if (values == 0) return base::Fail(base::Errorf("catalog: template %q extracts no value", Name));
  // A 'C' before the end has already been refused, so this catches the pattern that has none.
  if (checks != 1) return base::Fail(base::Errorf("catalog: template %q must have exactly one 'C'", Name));
  // The enum can hold a cast integer, and Decode's switch would leave both weight and price at
  // zero for an unknown kind. A new kind needs this range widened too.
  int32_t kind = static_cast<int32_t>(Value);
  if (kind < 1 || kind > 3) {
    return base::Fail(base::Errorf("catalog: template %q has invalid value kind %d", Name, kind));
  }
  return base::Ok();
}

base::Status EmbeddedSet::Validate() const {
  for (const EmbeddedTemplate& t : Templates) {
    if (auto ok = t.Validate(); !ok) return ok;
  }
  for (size_t a = 0; a < Templates.size(); ++a) {
    for (size_t b = a + 1; b < Templates.size(); ++b) {
      // Templates that overlap only in part pass; for a code that fits both, the earlier one
      // decides.
      if (Shadows(Templates[a], Templates[b])) {
        return base::Fail(base::Errorf("catalog: template %q shadows %q; order the more specific prefix first",
                                       Templates[a].Name, Templates[b].Name));
      }
    }
  }
  return base::Ok();
}

base::Result<EmbeddedMatch> EmbeddedSet::Decode(std::string_view code) const {
  code = base::TrimSpace(code);
  if (code.empty()) return EmbeddedMatch{};
  for (char c : code) {
    if (!IsDigit(c)) return EmbeddedMatch{};
  }
  const EmbeddedTemplate* fit = nullptr;
  for (const EmbeddedTemplate& t : Templates) {
    if (Matches(t, code)) {
      fit = &t;
      break;
    }
  }
  if (fit == nullptr) return EmbeddedMatch{};

  // The check digit is tested only now, so codes that belong to no template are never judged here.
  // Verify needs a non-empty code, which the early return ensures.
  if (auto ok = internal::Verify(code); !ok) {
    return base::Fail(base::Errorf("catalog: template %q: %w", fit->Name, ok.error()));
  }
  EmbeddedMatch out;
  out.Matched = true;
  out.Code.Template = fit->Name;
  out.Code.Kind = fit->Value;
  std::string value;
  for (size_t i = 0; i < code.size(); ++i) {
    if (fit->Pattern[i] == 'I') out.Code.ItemCode.push_back(code[i]);
    if (fit->Pattern[i] == 'V') value.push_back(code[i]);
  }
  // A validated template leaves 1 to 11 value digits: 14 less one literal, one 'I' and the 'C'.
  // Leading zeros are dropped, so "01250" gives 1250.
  auto number = base::ParseInt(value);
  if (!number)
    return base::Fail(base::Errorf("catalog: template %q: bad value %q: %w", fit->Name, value, number.error()));
  switch (fit->Value) {
    case ValueKind::kWeightGrams:
      if (*number == 0) return base::Fail(base::Errorf("catalog: template %q: zero weight in %q", fit->Name, code));
      out.Code.Weight = money::Qty(*number);
      break;
    case ValueKind::kPriceTenge:
      out.Code.Price = money::Tenge(*number);
      break;
    case ValueKind::kPriceTiyn:
      out.Code.Price = money::Amount(*number);
      break;
  }
  return out;
}

}  // namespace catalog
