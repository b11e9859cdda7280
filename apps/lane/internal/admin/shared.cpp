// A shop server's shared configuration laid over the lane's and applied to the running lane.
#include <mutex>
#include <utility>

#include "apps/lane/internal/admin/admin.h"
#include "core/base/format.h"

namespace admin {

namespace {

products::Categories CategoriesOf(const config::Config& cfg) {
  products::Categories categories;
  for (const auto& [id, bit] : cfg.CategoryBits()) categories.emplace(id, policy::Restriction(bit));
  return categories;
}

}  // namespace

// Works on a copy of cfg_ under the exclusive lock. Validation, the rule set and the catalogue
// rebuild come first, as they can refuse before anything is installed. Then rules, catalogue and
// database follow in that order, and the store's own fields change only once the save has
// succeeded.
base::Status Store::ApplyShared(const hub::SharedConfig& shared) {
  std::unique_lock lock(mu_);
  config::Config next = cfg_;
  shared.Apply(next);
  auto entry = shared.lanes.find(next.lane.id);
  const bool central = entry != shared.lanes.end() && !entry->second.terminals.empty();
  // Must precede Validate and the save, so that staff sent without a barcode are checked and
  // stored with one.
  next.EnsureStaffBarcodes();
  if (base::Status valid = next.Validate(); !valid) return valid;
  auto rules = next.RuleSet();
  if (!rules) return base::Fail(rules.error());

  // The same articles under the new categories' bits, not persisted: the articles did not change.
  products::File file = cat_ ? cat_->File() : products::File{};
  auto built = products::New(file, CategoriesOf(next), CatalogClock());
  if (!built) return base::Fail(base::Errorf("admin: central rules do not fit the catalogue: %w", built.error()));
  if (photos_) (*built)->UsePhotos([gallery = photos_](std::string_view sku) { return gallery->URL(sku); });
  std::shared_ptr<const products::Catalog> cat = std::move(*built);

  // With the service gone this is null: no rules are installed, and previous_rules stays empty, so
  // none are put back.
  std::shared_ptr<lane::Service> svc = svc_.lock();
  std::optional<policy::RuleSet> previous_rules;
  if (svc) {
    previous_rules = svc->Rules();
    if (base::Status installed = svc->SetRules(std::move(*rules)); !installed) return installed;
  }
  std::shared_ptr<const products::Catalog> previous_cat = cat_;
  // Puts back what this call installed before a later step failed.
  auto take_back = [&](bool catalog_installed) -> base::Status {
    // Both restores are attempted even if the first fails; the catalogue's error is the one
    // reported. The old rules are moved out, so this can run only once.
    base::Status catalog = catalog_installed && previous_cat ? PushCatalogLocked(previous_cat) : base::Ok();
    base::Status rules = previous_rules ? svc->SetRules(std::move(*previous_rules)) : base::Ok();
    return catalog ? rules : catalog;
  };
  if (base::Status installed = PushCatalogLocked(cat); !installed) {
    return base::Fail(TakeBackLocked([&] { return take_back(false); }, installed.error()));
  }
  if (base::Status stored = SaveConfigLocked(next); !stored) {
    return base::Fail(TakeBackLocked([&] { return take_back(true); }, stored.error()));
  }
  AdoptLocked(std::move(next));
  cat_ = std::move(cat);
  terminals_central_ = central;
  // The hook runs with mu_ held, so it must not call TerminalsCentral, which locks mu_ too.
  if (hardware_) hardware_(cfg_);
  PushSettingsLocked();
  return base::Ok();
}

bool Store::TerminalsCentral() const {
  std::shared_lock lock(mu_);
  return terminals_central_;
}

}  // namespace admin
