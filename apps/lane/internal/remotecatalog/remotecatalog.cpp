/*
 * Turns each catalogue question into one bounded call to the shop server, and a failed call into
 * an empty answer. Names, bag look-ups and label templates go through a cache first: look under
 * mu_, release it, ask, then lock again to store the answer with its arrival time. Names and bags
 * also keep a "not found" or failed answer, while a failed templates question stores nothing.
 * GTIN, item code, PLU, picker and search questions go to the server on every call.
 */
#include "apps/lane/internal/remotecatalog/remotecatalog.h"

#include <array>

namespace remotecatalog {

namespace {

// One question under the limit, on a fresh context of its own.
template <typename F>
auto Ask(base::Duration timeout, F&& question) {
  // The context hangs off Background, so only the timeout bounds the question. Cancelling after
  // the answer is in hand ends the context at once instead of leaving it to run to its deadline.
  std::pair<base::Context, base::Context::CancelFunc> bounded =
      base::Context::WithTimeout(base::Context::Background(), timeout);
  auto answer = question(bounded.first);
  bounded.second();
  return answer;
}

// Compares against the text of each kind itself, so there is no second list of names to keep in
// step. A name that matches none gives nullopt, which makes EmbeddedTemplates skip that template.
std::optional<catalog::ValueKind> KindOf(const std::string& name) {
  for (catalog::ValueKind kind :
       {catalog::ValueKind::kWeightGrams, catalog::ValueKind::kPriceTenge, catalog::ValueKind::kPriceTiyn}) {
    if (catalog::String(kind) == name) return kind;
  }
  return std::nullopt;
}

// Drops what has aged out; everything when that leaves the map still full.
template <typename M, typename Fresh>
void Trim(M& kept, Fresh&& fresh) {
  // Both callers hold mu_ and call this just before storing, which keeps the maps at 4096 entries
  // or fewer. At 4096 the stale ones go; if all are still fresh, the map is emptied and the new
  // answer starts it again.
  if (kept.size() < Catalog::kMaxKept) return;
  std::erase_if(kept, [&](const auto& entry) { return !fresh(entry.second.second); });
  if (kept.size() >= Catalog::kMaxKept) kept.clear();
}

}  // namespace

Catalog::Catalog(std::shared_ptr<hub::Client> client, base::Duration timeout, base::Clock clock)
    : client_(std::move(client)), timeout_(timeout), clock_(std::move(clock)) {}

void Catalog::SetBagSKUs(const std::vector<std::string>& skus) {
  std::lock_guard lock(mu_);
  bag_skus_ = std::set<std::string, std::less<>>(skus.begin(), skus.end());
  // A SKU that is no longer a bag loses its kept answer; one that stays listed keeps both its
  // answer and its age.
  std::erase_if(bags_, [&](const auto& entry) { return !bag_skus_.contains(entry.first); });
}

// The comparison is strict: an answer 59 s old is fresh, one exactly 60 s old is stale.
bool Catalog::Fresh(const base::Time& at) const { return clock_().Sub(at) < kKeep; }

std::optional<basket::ItemToAdd> Catalog::Item(std::string_view key, std::string_view value) {
  auto answer = Ask(timeout_, [&](const base::Context& ctx) { return client_->Item(ctx, key, value, ""); });
  // A failed call and a server that says "not found" read the same to the caller.
  if (!answer || !answer->found) return std::nullopt;
  return std::move(answer->item);
}

std::optional<basket::ItemToAdd> Catalog::ByGTIN(const catalog::GTIN& gtin) { return Item("gtin", gtin.String()); }

std::optional<basket::ItemToAdd> Catalog::ByItemCode(std::string_view code) { return Item("itemcode", code); }

std::optional<basket::ItemToAdd> Catalog::ByPLU(std::string_view plu) { return Item("plu", plu); }

std::optional<basket::ItemToAdd> Catalog::BySKU(std::string_view sku) {
  bool bag = false;
  {
    std::lock_guard lock(mu_);
    bag = bag_skus_.contains(sku);
    // For a SKU that is not a bag, the iterator is set to end(), so the cache is passed over and
    // the question is asked live.
    auto it = bag ? bags_.find(std::string(sku)) : bags_.end();
    if (it != bags_.end() && Fresh(it->second.second)) return it->second.first;
  }
  std::optional<basket::ItemToAdd> item = Item("sku", sku);
  if (!bag) return item;
  std::lock_guard lock(mu_);
  Trim(bags_, [this](const base::Time& at) { return Fresh(at); });
  // The item may be nullopt and is kept all the same, so a bag the server cannot answer for does
  // not cost a fresh wait on every basket. The clock is read after the answer, so time spent
  // waiting does not age the entry.
  bags_[std::string(sku)] = {item, clock_()};
  return item;
}

std::optional<std::string> Catalog::NameIn(std::string_view sku, std::string_view language) {
  // The language is part of the key, so the same SKU holds a separate name, or absence of one, for
  // each language.
  std::pair<std::string, std::string> key{std::string(sku), std::string(language)};
  {
    std::lock_guard lock(mu_);
    auto it = names_.find(key);
    if (it != names_.end() && Fresh(it->second.second)) return it->second.first;
  }
  auto answer = Ask(timeout_, [&](const base::Context& ctx) { return client_->Name(ctx, sku, language); });
  std::optional<std::string> name;
  if (answer && answer->found) name = std::move(answer->name);
  std::lock_guard lock(mu_);
  Trim(names_, [this](const base::Time& at) { return Fresh(at); });
  names_[std::move(key)] = {name, clock_()};
  return name;
}

catalog::EmbeddedSet Catalog::EmbeddedTemplates() {
  std::optional<catalog::EmbeddedSet> cached;
  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    cached = templates_;
    fresh = templates_.has_value() && Fresh(templates_at_);
  }
  if (fresh) return *cached;
  auto answer = Ask(timeout_, [&](const base::Context& ctx) { return client_->Templates(ctx); });
  // The last templates stay in use however old they are, or an empty set if none ever came.
  // templates_at_ is left alone, so the next call asks again.
  if (!answer) return cached.value_or(catalog::EmbeddedSet{});
  catalog::EmbeddedSet set;
  for (const products::EmbeddedBarcode& b : *answer) {
    // A template of an unknown kind cannot decode a label; the others still can.
    if (std::optional<catalog::ValueKind> kind = KindOf(b.value)) {
      set.Templates.push_back(catalog::EmbeddedTemplate{b.name, b.pattern, *kind});
    }
  }
  std::lock_guard lock(mu_);
  templates_ = set;
  templates_at_ = clock_();
  return set;
}

std::string Catalog::Absolute(const std::string& photo) const {
  // "/photos/a.jpg" gets the server's address in front; a photo with its own scheme stays as it
  // is, and an empty one stays empty so that it still means no photo.
  if (photo.empty() || photo.find("://") != std::string::npos) return photo;
  return client_->Base() + photo;
}

// Builds the address without asking the server, so a result does not prove that the photo exists.
std::string Catalog::PhotoURL(std::string_view sku) {
  if (sku.empty()) return {};
  return client_->Base() + "/photos/" + std::string(sku) + ".jpg";
}

std::vector<products::Group> Catalog::Picker(std::string_view language, const policy::RuleSet&) {
  auto answer = Ask(timeout_, [&](const base::Context& ctx) { return client_->Picker(ctx, language); });
  if (!answer) return {};
  for (products::Group& group : *answer) {
    for (products::Entry& entry : group.entries) entry.photo = Absolute(entry.photo);
  }
  // The list sits inside the result object, so it has to be moved out explicitly to avoid a copy.
  return std::move(*answer);
}

std::vector<products::Entry> Catalog::Search(std::string_view query, std::string_view language, const policy::RuleSet&,
                                             int limit) {
  auto answer = Ask(timeout_, [&](const base::Context& ctx) { return client_->Find(ctx, query, language, limit); });
  if (!answer) return {};
  for (products::Entry& entry : *answer) entry.photo = Absolute(entry.photo);
  return std::move(*answer);
}

}  // namespace remotecatalog
