// Outside text through the foundation's readers: JSON, RFC 3339 times, durations and integers.
// Invariants: what parses encodes back to text that parses to the same value; quoting and
// trimming never grow invalid output.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/base/fuzz.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

// Boost.JSON 1.81 reads long decimals to within a few units in the last place, so numbers
// that became doubles are compared with a tolerance; everything else must match exactly.
bool Same(const base::json::value& a, const base::json::value& b) {
  if (a.is_double() || b.is_double()) {
    if (!a.is_number() || !b.is_number()) return false;
    double x = a.to_number<double>(), y = b.to_number<double>();
    return std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!Same(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->key() != j->key() || !Same(i->value(), j->value())) return false;
    }
    return true;
  }
  return a == b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = base::ParseJSON(text)) {
    auto once = base::EncodeJSON(*v);
    Check(once.has_value());
    auto again = base::ParseJSON(*once);
    Check(again.has_value());
    Check(Same(*v, *again));
    auto indented = base::EncodeJSON(*v, {.prefix = "", .indent = "  "});
    Check(indented.has_value() && base::ParseJSON(*indented).has_value());
    base::ObjectReader lenient(*v, base::DecodeMode::kLenient);
    std::string s;
    int64_t n = 0;
    lenient.Read("a", s).Read("b", n);
    (void)lenient.Finish();
  }

  if (auto t = base::ParseRFC3339(text)) {
    auto back = base::ParseRFC3339(t->FormatRFC3339Nano());
    Check(back.has_value() && *back == *t);
  }
  if (auto d = base::ParseDuration(text)) {
    auto back = base::ParseDuration(base::FormatDuration(*d));
    Check(back.has_value() && *back == *d);
  }
  if (auto i = base::ParseInt(text)) {
    auto back = base::ParseInt(std::to_string(*i));
    Check(back.has_value() && *back == *i);
  }

  std::string quoted = base::Quote(text);
  Check(base::ValidUTF8(quoted));
  std::string_view trimmed = base::TrimSpace(text);
  Check(trimmed.size() <= text.size());
  Check(base::ValidUTF8(base::ToValidUTF8(text)));
  (void)base::CaseFold(text);
  (void)base::ToLower(text);
  Check(base::TruncateRunes(text, 200).size() <= text.size());
  return 0;
}
