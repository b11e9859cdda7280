// The product list: its document, its replacement by the manager and the release of held
// articles that a saved list gives a price.
#include "apps/lane/internal/admin/products.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/prices.h"
#include "core/base/format.h"
#include "core/config/theme.h"

namespace admin {

// Keeps the order of the configuration and takes the Russian names. Both the product list and the
// mapping document use it.
std::vector<CategoryEntry> CategoryEntries(const config::Config& cfg) {
  std::vector<CategoryEntry> out;
  out.reserve(cfg.rules.categories.size());
  for (const config::Category& c : cfg.rules.categories) {
    out.push_back(CategoryEntry{.id = c.id, .name = c.Name("ru"), .min_age = c.min_age});
  }
  return out;
}

// Removes the number a type error quotes, so a refusal does not repeat a value from the body.
// Other decoder messages pass unchanged behind the prefix.
base::Error EditRefusal(std::string_view what, const base::Error& decoder) {
  std::string message = decoder.Message();
  // A type error is the whole message: "json: cannot unmarshal number <text> into ...". The
  // number's text holds no blank, so the first " into " after it ends it.
  constexpr std::string_view kNumber = "json: cannot unmarshal number ";
  if (message.starts_with(kNumber)) {
    // Starts at the blank before the number, so that the blank and the number go and the one
    // before "into" stays: "number 12 into field" becomes "number into field".
    const size_t from = kNumber.size() - 1;
    if (size_t into = message.find(" into ", from); into != std::string::npos) message.erase(from, into - from);
  }
  return base::Errorf("%s: %s", what, message);
}

std::string ProductsJSON(const ProductsDocument& document) { return kProductsDocumentJSON.Text(document); }

// On a refusal only the error is returned; whatever was read into edit by then is dropped.
base::Result<ProductsEdit> DecodeProductsEdit(std::string_view body) {
  ProductsEdit edit;
  base::Status read = base::DecodeJSONWith(body, [&](const base::json::value& value) {
    return kProductsEditJSON.Read(value, {}, base::DecodeMode::kStrict, edit);
  });
  if (!read) {
    return base::Fail(EditRefusal("admin: could not read the price file", read.error()));
  }
  return edit;
}

ProductsDocument Store::Products() const {
  std::shared_lock lock(mu_);
  ProductsDocument doc;
  if (cat_) doc.products = cat_->All();
  // Sorts the groups and drops duplicates. The views point into doc.products, which must not
  // change until they are copied into doc.groups.
  std::set<std::string_view> groups;
  for (const products::Product& p : doc.products) {
    if (photos_) {
      // Articles without a photo get no entry at all, rather than an empty address.
      if (std::string url = photos_->URL(p.sku); !url.empty()) doc.photos.emplace(p.sku, std::move(url));
    }
    if (!p.group.empty()) groups.insert(p.group);
  }
  doc.groups.assign(groups.begin(), groups.end());
  doc.categories = CategoryEntries(cfg_);
  doc.vat_rates = products::VATNames();
  doc.marking_types = config::MarkingTypeNames();
  doc.units = {"piece", "kg"};
  return doc;
}

// Clears the hold on articles that now have a price and whose group, if they have one, is already
// decided. It changes only the caller's list; the caller holds mu_ and installs the result.
base::Status Store::ReleasePricedLocked(std::vector<products::Product>& articles) const {
  // With nothing held the database is not read, so a failing read cannot block an ordinary save.
  if (std::none_of(articles.begin(), articles.end(), [](const products::Product& p) { return p.needs_review; })) {
    return base::Ok();
  }
  // Stays empty without a database, so articles with a source group remain held then; those
  // without a group need only a price.
  std::unordered_set<std::string> decided;
  if (db_) {
    auto mappings = db_->Mappings();
    if (!mappings) return base::Fail(mappings.error());
    for (store::Mapping& m : *mappings) decided.insert(std::move(m.source_group));
  }
  for (products::Product& p : articles) {
    if (!p.needs_review || !Priced(p.price)) continue;
    if (!p.source_group.empty() && !decided.contains(p.source_group)) continue;
    p.needs_review = false;
    p.review_reason.clear();
  }
  return base::Ok();
}

// Checks the list, releases what it can and installs it as one step under the lock. The journal
// entry comes last, so a refused save leaves none.
base::Status Store::SaveProducts(std::string_view body, const lane::Staff& staff) {
  auto edit = DecodeProductsEdit(body);
  if (!edit) return base::Fail(edit.error());
  std::vector<products::Product>& articles = edit->products;
  if (articles.empty()) {
    return base::Fail(base::Error::New("admin: a price file with no products would make the lane useless"));
  }

  std::unique_lock lock(mu_);
  // Maps each staff badge to its owner, so that one code cannot mean both an article and a staff
  // member. The views point into cfg_, which the lock keeps in place.
  std::unordered_map<std::string_view, std::string_view> badges;
  for (const config::Staff& member : cfg_.staff) {
    if (!member.barcode.empty()) badges.emplace(member.barcode, member.id);
  }
  if (!badges.empty()) {
    for (const products::Product& p : articles) {
      for (const std::string& code : p.barcodes) {
        if (auto it = badges.find(code); it != badges.end()) {
          return base::Fail(base::Errorf("admin: product barcode %q is assigned to staff %q", code, it->second));
        }
      }
    }
  }
  // Has to run before the install, so that the stored catalogue already has the released articles
  // on sale.
  if (base::Status released = ReleasePricedLocked(articles); !released) return released;

  // The count and the summary are taken now because the install below moves the list away. A first
  // save, with no catalogue yet, has no summary.
  const size_t count = articles.size();
  std::string summary = cat_ ? PriceSummary(cat_->All(), articles) : std::string();
  if (base::Status installed = InstallCatalogLocked(std::move(articles)); !installed) return installed;
  std::string reason = base::Sprintf("%d articles saved", count);
  // With two articles and one new price the entry reads "2 articles saved; bread-500 250→260".
  if (!summary.empty()) reason += "; " + summary;
  RecordLocked(staff, "price_changed", std::move(reason));
  return base::Ok();
}

}  // namespace admin
