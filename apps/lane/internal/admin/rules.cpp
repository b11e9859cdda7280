// The sale rules, the shop and the staff list: the rules document and the manager's edit.
#include "apps/lane/internal/admin/rules.h"

#include <mutex>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/products.h"
#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/config/theme.h"

namespace admin {

std::string RulesJSON(const RulesDocument& document) { return kRulesDocumentJSON.Text(document); }

// The form fills edit field by field, so a refusal can leave it half filled; it is returned only
// after a complete read. The refusal goes through EditRefusal, which keeps quoted values out of
// the message.
base::Result<RulesEdit> DecodeRulesEdit(std::string_view body) {
  RulesEdit edit;
  base::Status read = base::DecodeJSONWith(body, [&](const base::json::value& value) {
    return kRulesEditJSON.Read(value, {}, base::DecodeMode::kStrict, edit);
  });
  if (!read) return base::Fail(EditRefusal("admin: could not read the rules", read.error()));
  return edit;
}

RulesDocument Store::Rules() const {
  // Held for the whole copy, so rules, staff and shop all come from the same configuration and not
  // from either side of a save.
  std::shared_lock lock(mu_);
  RulesDocument doc;
  doc.version = cfg_.rules.version;
  doc.max_basket_items = cfg_.lane.max_basket_items;
  doc.denies_categories = cfg_.store.denies_categories;
  for (const config::Category& c : cfg_.rules.categories) {
    doc.categories.push_back(CategoryEdit{.id = c.id, .bit = c.bit, .names = c.names, .min_age = c.min_age});
  }
  doc.windows = cfg_.rules.windows;
  for (const config::Staff& s : cfg_.staff) {
    // pin is left unset and the JSON form omits it when empty, so the screen gets no such key.
    doc.staff.push_back(StaffEdit{
        .id = s.id, .uid = s.uid, .name = s.name, .role = s.role, .barcode = s.barcode, .disabled = s.disabled});
  }
  doc.store = ShopEntry{.name = cfg_.store.name, .timezone = cfg_.store.timezone};
  doc.languages = cfg_.lane.languages;
  doc.weekdays = config::WeekdayNames();
  return doc;
}

// Builds and checks a complete new configuration beside the stored one, then installs the rules in
// the service, saves, and only then adopts it. Each refusal before the service step leaves
// everything as it was; a failed save afterwards has to take the service back.
base::Status Store::SaveRules(std::string_view body, const lane::Staff& staff) {
  auto decoded = DecodeRulesEdit(body);
  if (!decoded) return base::Fail(decoded.error());
  RulesEdit& edit = *decoded;

  // Taken after decoding, so a malformed body never waits for it, and held to the end so that the
  // checks and the adoption see the same cfg_.
  std::unique_lock lock(mu_);
  config::Config next = cfg_;
  if (!edit.version.empty()) next.rules.version = edit.version;
  next.lane.max_basket_items = edit.max_basket_items;
  next.store.denies_categories = std::move(edit.denies_categories);
  // Only these two keys are looked at; others in the map have no effect.
  if (edit.store) {
    if (auto it = edit.store->find("name"); it != edit.store->end() && !it->second.empty()) {
      next.store.name = it->second;
    }
    if (auto it = edit.store->find("timezone"); it != edit.store->end() && !it->second.empty()) {
      next.store.timezone = it->second;
    }
  }

  // Bits are matched by id, not position, so reordering or removing categories does not shift
  // them. The installed catalogue depends on this.
  const std::map<std::string, uint32_t> stored_bits = cfg_.CategoryBits();
  next.rules.categories.clear();
  for (CategoryEdit& c : edit.categories) {
    if (c.id.empty()) return base::Fail(base::Error::New("admin: a category has no id"));
    auto bit = stored_bits.find(c.id);
    // Bit 0 marks a new category until AssignBits runs below; the bit sent in the edit is not
    // used.
    next.rules.categories.push_back(config::Category{.id = c.id,
                                                     .bit = bit == stored_bits.end() ? 0 : bit->second,
                                                     .names = std::move(c.names),
                                                     .min_age = c.min_age});
  }
  next.rules.windows = std::move(edit.windows);

  if (edit.staff) {
    auto merged = MergeStaff(cfg_.staff, *edit.staff);
    if (!merged) return base::Fail(merged.error());
    next.staff = std::move(*merged);
    // These run before the badge check, so badges set here are compared with the products too.
    next.EnsureStaffUIDs();
    next.EnsureStaffBarcodes();
  }

  // Runs even when the edit has no staff list, and includes disabled members. A badge that does
  // not normalize to a GTIN is skipped because the lookup is by GTIN.
  if (cat_) {
    for (const config::Staff& member : next.staff) {
      if (member.barcode.empty()) continue;
      auto gtin = catalog::Normalize(member.barcode);
      if (!gtin) continue;
      if (products::FoundItem article = cat_->ByGTIN(*gtin)) {
        return base::Fail(
            base::Errorf("admin: staff barcode %q already belongs to product %q", member.barcode, article->sku));
      }
    }
  }

  // Must come before Validate, RuleSet and CategoryBits, which would otherwise see new categories
  // still at 0.
  next.AssignBits();
  if (base::Status valid = next.Validate(); !valid) return valid;
  auto rules = next.RuleSet();
  if (!rules) return base::Fail(rules.error());

  // The installed catalogue keeps the restrictions it was built with, which stay right because
  // every kept category keeps its bit; the trial only shows that its articles still fit.
  if (cat_) {
    // Uses the new bits, so a category removed here but still named by an article is missing from
    // the trial.
    products::Categories categories;
    for (const auto& [id, bit] : next.CategoryBits()) categories.emplace(id, policy::Restriction(bit));
    if (auto trial = products::New(cat_->File(), categories, CatalogClock()); !trial) {
      return base::Fail(base::Errorf("admin: these rules would break the price file: %w", trial.error()));
    }
  }

  // The service may be gone; then the rules are only saved and there is nothing to undo.
  std::shared_ptr<lane::Service> svc = svc_.lock();
  std::optional<policy::RuleSet> previous;
  if (svc) {
    // Read before SetRules replaces them, since a failed save needs them back.
    previous = svc->Rules();
    if (base::Status installed = svc->SetRules(*rules); !installed) return installed;
  }
  if (base::Status saved = SaveConfigLocked(next); !saved) {
    // The undo dereferences previous only when svc is set, the same condition that filled it.
    return base::Fail(
        TakeBackLocked([&]() -> base::Status { return svc ? svc->SetRules(*previous) : base::Ok(); }, saved.error()));
  }
  // next is moved from here, so the journal line reads the version from cfg_.
  AdoptLocked(std::move(next));
  RecordLocked(staff, "rules_changed", base::Sprintf("rules updated to version %s", cfg_.rules.version));
  return base::Ok();
}

}  // namespace admin
