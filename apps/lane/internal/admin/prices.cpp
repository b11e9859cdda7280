// Single price changes (the bag prices of the settings screen) and the price summary of the
// audit journal.
#include "apps/lane/internal/admin/prices.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "apps/lane/internal/admin/admin.h"
#include "core/base/format.h"
#include "core/base/text.h"

namespace admin {

// A scan of the text, not a parse: "0.05" counts through its 5, and nothing here checks that the
// text is a valid amount.
bool Priced(std::string_view price) {
  std::string_view text = base::TrimSpace(price);
  return text.find_first_of("123456789") != std::string_view::npos;
}

std::string PriceSummary(const std::vector<products::Product>& before, const std::vector<products::Product>& after) {
  // The views point into before, which must stay unchanged while the map is in use. If a SKU
  // occurs twice there, the first price is kept.
  std::unordered_map<std::string_view, std::string_view> was;
  was.reserve(before.size());
  for (const products::Product& p : before) was.emplace(p.sku, p.price);
  std::vector<std::string> changes;
  for (const products::Product& p : after) {
    auto it = was.find(p.sku);
    if (it == was.end() || it->second == p.price) continue;
    changes.push_back(base::Sprintf("%s %s→%s", p.sku, it->second, p.price));
  }
  // Sorting comes before the cut to eight, so which changes are named does not depend on the order
  // of the articles.
  std::sort(changes.begin(), changes.end());
  std::string summary;
  const size_t listed = std::min(changes.size(), kListedPriceChanges);
  for (size_t i = 0; i < listed; ++i) {
    if (i > 0) summary += ", ";
    summary += changes[i];
  }
  if (changes.size() > listed) summary = base::Sprintf("%s and %d more", summary, changes.size() - listed);
  return summary;
}

// Unknown SKUs, blank prices and prices with the same text are skipped. A refused install returns
// before the journal is written, so an entry always stands for installed prices.
base::Status Store::SetPrices(const std::map<std::string, std::string>& prices, const lane::Staff& staff) {
  if (prices.empty()) return base::Ok();
  std::unique_lock lock(mu_);
  if (cfg_.server.Configured()) return base::Fail(base::Error::New("admin: цены принадлежат центральному серверу"));
  if (!cat_) return base::Ok();

  // One copy stays as it was for the summary, the other takes the new prices; the current
  // catalogue is never edited in place.
  const std::vector<products::Product> before = cat_->All();
  std::vector<products::Product> articles = before;
  size_t changed = 0;
  for (products::Product& p : articles) {
    auto it = prices.find(p.sku);
    if (it == prices.end()) continue;
    std::string_view price = base::TrimSpace(it->second);
    if (price.empty() || price == p.price) continue;
    p.price = std::string(price);
    ++changed;
  }
  // Leaves before the install, so an edit without effect neither replaces the catalogue nor adds
  // an entry.
  if (changed == 0) return base::Ok();

  // Must be built before the list is moved into the install.
  std::string summary = PriceSummary(before, articles);
  if (base::Status installed = InstallCatalogLocked(std::move(articles)); !installed) return installed;
  RecordLocked(staff, "price_changed", std::move(summary));
  return base::Ok();
}

}  // namespace admin
