// Shared fixtures of the module's tests: the default configuration's categories and rule set,
// a clock that stands still, and a small valid article to vary.
#pragma once

#include <string>

#include "core/base/time.h"
#include "core/policy/policy.h"
#include "core/products/catalog.h"

namespace products::testing {

inline Categories DefaultCategories() {
  return {{"alcohol-strong", policy::Restriction(1)},
          {"alcohol-light", policy::Restriction(2)},
          {"tobacco", policy::Restriction(4)},
          {"energy-drinks", policy::Restriction(256)}};
}

// A clock standing at 2026-08-01 12:00 +05:00, for tests that do not move time.
inline base::Clock FixedClock() {
  return [] { return base::Time::FromCivil(2026, 8, 1, 12, 0, 0, 0, 5 * 3600); };
}

// The default categories with their ages (energy drinks at 18 so that ages differ).
inline policy::RuleSet DefaultRules() {
  policy::RuleSet rules;
  rules.version = "test";
  rules.location = base::Zone::Fixed("Asia/Almaty", 5 * 3600);
  rules.min_age = 21;
  rules.categories = {{"alcohol-strong", policy::Restriction(1), {}, 21},
                      {"alcohol-light", policy::Restriction(2), {}, 21},
                      {"tobacco", policy::Restriction(4), {}, 21},
                      {"energy-drinks", policy::Restriction(256), {}, 18}};
  return rules;
}

// A sellable piece article with a Russian name.
inline Product Article(std::string sku, std::string ru_name = "Товар", std::string price = "100") {
  Product p;
  p.sku = std::move(sku);
  p.names = {{"ru", std::move(ru_name)}};
  p.price = std::move(price);
  p.vat = "16";
  p.unit = "piece";
  return p;
}

inline File Document(std::vector<Product> products) {
  File f;
  f.version = 1;
  f.products = std::move(products);
  return f;
}

}  // namespace products::testing
