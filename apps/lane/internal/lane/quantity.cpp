// Quantities, typed weights, bags and adding from the picker or by short code.
#include <limits>

#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/records_json.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

namespace {

// The kiosk keypad takes six digits of grams.
constexpr int64_t kMaxTypedGrams = 999999;
// Values of settings_.manual_weight. With "customer" shoppers may type a weight, with "off" not
// even staff may, and any other value leaves typing to staff.
constexpr char kManualCustomer[] = "customer";
constexpr char kManualOff[] = "off";

// Shared by the overflow check on counts and the check on the line total, so both give the same
// message.
base::Error TooLarge() { return base::Error::New("lane: quantity too large"); }

// Whether unit price × quantity / 1000 stays within the 64-bit range.
bool TotalFits(money::Amount unit_price, money::Qty qty) {
  // The product of two 64-bit numbers always fits in 128 bits, so only the result needs checking.
  // For example, 15000 tiyn × 2000 thousandths / 1000 gives 30000.
  __int128 total = static_cast<__int128>(unit_price.Tiyn()) * qty.Milli() / 1000;
  return total <= std::numeric_limits<int64_t>::max() && total >= std::numeric_limits<int64_t>::min();
}

}  // namespace

std::vector<products::Group> Service::Picker(std::string_view language) {
  base::MutexLock lock(mu_);
  if (!browser_) return {};
  return browser_->Picker(language, rules_);
}

std::vector<products::Entry> Service::SearchProducts(std::string_view query, std::string_view language, int limit) {
  base::MutexLock lock(mu_);
  if (!browser_) return {};
  // A browser that also implements PickerBrowser is searched through SearchPicker; any other gets
  // the general search.
  if (auto* picker = dynamic_cast<PickerBrowser*>(browser_.get())) {
    return picker->SearchPicker(query, language, rules_, limit);
  }
  return browser_->Search(query, language, rules_, limit);
}

base::Status Service::AddBySKU(std::string_view sku) {
  base::MutexLock lock(mu_);
  if (!browser_) return base::Fail(base::Errorf("lane: this lane has no product picker"));
  // Having no basket and having one past scanning are refused alike, with the same notice.
  if (!current_ || current_->Phase() != basket::Phase::kScanning) {
    SetNoticeLocked(kPaymentInProgress);
    return base::Fail(base::Errorf("lane: items can only be added while scanning"));
  }
  if (!CanSellLocked()) return base::Fail(RefuseOfflineLocked());
  // The bags of the offer are added by their SKU too, whether or not the picker shows them.
  if (auto* picker = dynamic_cast<PickerBrowser*>(browser_.get());
      picker && !IsPackagingLocked(sku) && !picker->InPicker(sku)) {
    SetNoticeLocked(kUnknownItem);
    return base::Fail(base::Errorf("lane: product %q is not on the picker", sku));
  }
  // Being allowed on the picker does not prove that the product exists, so a failed lookup has its
  // own refusal.
  std::optional<basket::ItemToAdd> article = browser_->BySKU(sku);
  if (!article) {
    SetNoticeLocked(kUnknownItem);
    return base::Fail(base::Errorf("lane: no product %q", sku));
  }
  return AddResolvedLocked(*std::move(article));
}

// Looks the product up by its short code and then joins the same path as AddBySKU. An unknown code
// sets a notice of its own, distinct from the one for an unknown item.
base::Status Service::AddByPLU(std::string_view plu) {
  base::MutexLock lock(mu_);
  if (!browser_) return base::Fail(base::Errorf("lane: this lane has no product picker"));
  if (!current_ || current_->Phase() != basket::Phase::kScanning) {
    SetNoticeLocked(kPaymentInProgress);
    return base::Fail(base::Errorf("lane: items can only be added while scanning"));
  }
  std::optional<basket::ItemToAdd> article = browser_->ByPLU(plu);
  if (!article) {
    SetNoticeLocked(kUnknownPlu);
    return base::Fail(base::Errorf("lane: no product with code %q", plu));
  }
  return AddResolvedLocked(*std::move(article));
}

// The caller must hold mu_ and have checked that current_ is set, as it is dereferenced here. The
// packaging flag comes from the lane's settings and overwrites whatever the article carried. If
// the basket refuses the item, the notice is left alone and nothing is persisted.
base::Status Service::AddResolvedLocked(basket::ItemToAdd article) {
  article.packaging = IsPackagingLocked(article.sku);
  base::Result<int64_t> added = current_->AddItem(Now(), article);
  if (!added) return base::Fail(added.error());
  CarryAgeToLineLocked(*added);
  ClearNoticeLocked();
  return PersistLocked();
}

// The delta counts whole pieces while quantities are kept in thousandths. From 2000, a delta of -1
// gives 1000, and a delta of -2 gives 0, which removes the line.
base::Status Service::ChangeQty(int64_t line_id, int64_t delta) {
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  std::optional<basket::Line> line = LineLocked(line_id);
  if (!line) return NoLine(line_id);
  if (line->weighed) return base::Fail(base::Errorf("lane: a weighed line changes by weight, not by count"));
  int64_t change = 0;
  int64_t next = 0;
  // Both builtins return true on overflow, so an extreme delta is refused before a wrapped number
  // can reach the basket.
  if (__builtin_mul_overflow(delta, int64_t{1000}, &change) ||
      __builtin_add_overflow(line->qty.Milli(), change, &next)) {
    return base::Fail(TooLarge());
  }
  // Also catches a negative result, when more pieces are taken away than the line holds.
  if (next < 1) return RemoveLineLocked(line_id, "quantity reduced to zero", "");
  return SetQtyLocked(line_id, money::Qty(next), basket::kQtyCount, "");
}

base::Status Service::RemoveLine(int64_t line_id, std::string reason, std::string staff_id) {
  base::MutexLock lock(mu_);
  return RemoveLineLocked(line_id, std::move(reason), std::move(staff_id));
}

// Needs mu_ held; ChangeQty calls this form because it already has the lock. Nothing is persisted
// unless the basket accepted the removal.
base::Status Service::RemoveLineLocked(int64_t line_id, std::string reason, std::string staff_id) {
  if (!current_) return base::Fail(ErrNoTransaction());
  if (base::Status removed = current_->RemoveLine(Now(), line_id, std::move(reason), std::move(staff_id)); !removed) {
    return removed;
  }
  return PersistLocked();
}

base::Status Service::SetQty(int64_t line_id, money::Qty qty, basket::QtySource source, std::string staff_id) {
  base::MutexLock lock(mu_);
  return SetQtyLocked(line_id, qty, std::move(source), std::move(staff_id));
}

// Checks the quantity before the basket is touched, so a refusal here changes nothing. Needs mu_
// held.
base::Status Service::SetQtyLocked(int64_t line_id, money::Qty qty, basket::QtySource source, std::string staff_id) {
  if (!current_) return base::Fail(ErrNoTransaction());
  // A line the basket does not hold is left to the basket to refuse.
  if (std::optional<basket::Line> line = LineLocked(line_id)) {
    // Only weights typed by a person are held to weighed lines and to the keypad limit. A
    // thousandth of a kilogram is a gram, so 999999 is 999.999 kg.
    if (source == basket::kQtyCustomer || source == basket::kQtyAttendant) {
      if (!line->weighed) return base::Fail(base::Errorf("lane: this line is counted, not weighed"));
      if (qty.Milli() > kMaxTypedGrams) return base::Fail(base::Errorf("lane: a weight is at most 999.999 kg"));
    }
    if (!TotalFits(line->unit_price, qty)) return base::Fail(TooLarge());
  }
  if (base::Status set = current_->SetQty(Now(), line_id, qty, std::move(source), std::move(staff_id)); !set) {
    return set;
  }
  return PersistLocked();
}

// The inner block releases mu_ before SetQty, which takes the lock itself.
base::Status Service::SetCustomerWeight(int64_t line_id, money::Qty grams) {
  {
    base::MutexLock lock(mu_);
    if (settings_.manual_weight != kManualCustomer) {
      SetNoticeLocked(kWeightNeedsStaff);
      NotifyLocked();
      return base::Fail(ErrWeightFromScales());
    }
  }
  return SetQty(line_id, grams, basket::kQtyCustomer, "");
}

// Works in three steps: check the settings and copy the line's name under the lock, set the weight
// through SetQty, then lock again to audit. A weight that was refused leaves no audit entry.
base::Status Service::SetStaffWeight(int64_t line_id, money::Qty grams, const Staff& staff) {
  if (!staff.Valid()) return base::Fail(base::Errorf("lane: a weight set by staff needs a signed-in attendant"));
  std::string item;
  {
    base::MutexLock lock(mu_);
    // Only "off" stops staff; they may type a weight whether or not customers may.
    if (settings_.manual_weight == kManualOff) {
      return base::Fail(base::Errorf("lane: this lane does not accept typed weights at all"));
    }
    std::optional<basket::Line> line = LineLocked(line_id);
    if (!line) return NoLine(line_id);
    item = line->name;
  }
  if (base::Status set = SetQty(line_id, grams, basket::kQtyAttendant, staff.id); !set) return set;
  base::MutexLock lock(mu_);
  AuditLocked(staff, AuditEntry{.action = "weight_set",
                                .line_id = line_id,
                                .item = item,
                                .reason = base::Sprintf("вес введён вручную: %s", grams)});
  return base::Ok();
}

// The flag makes BagOffersLocked return an empty list. It is set whether or not there is a basket.
base::Status Service::DeclineBag() {
  base::MutexLock lock(mu_);
  bag_declined_ = true;
  NotifyLocked();
  return base::Ok();
}

bool Service::CustomerMayWeigh() const {
  base::MutexLock lock(mu_);
  return settings_.manual_weight == kManualCustomer;
}

// An exact match against the configured bags. It decides the packaging flag on added items, lets
// bags past the picker check and tells BagOffersLocked that a bag is already in the basket.
bool Service::IsPackagingLocked(std::string_view sku) const {
  for (const std::string& bag : settings_.bag_skus) {
    if (bag == sku) return true;
  }
  return false;
}

// Returns an empty list when there is nothing to offer or no need to: no browser, no configured
// bags, no basket, the offer declined, or a bag already in the basket. Needs mu_ held.
std::vector<BagOffer> Service::BagOffersLocked(std::string_view language) {
  std::vector<BagOffer> offers;
  if (!browser_ || settings_.bag_skus.empty() || !current_ || bag_declined_) return offers;
  // Removed lines do not count, so taking the only bag out of the basket brings the offer back.
  for (const basket::Line& line : current_->AllLines()) {
    if (!line.removed && IsPackagingLocked(line.sku)) return offers;
  }
  for (const std::string& sku : settings_.bag_skus) {
    std::optional<basket::ItemToAdd> article = browser_->BySKU(sku);
    // A configured bag that the browser does not know is skipped, and the others are still
    // offered.
    if (!article) continue;
    std::string name = article->name;
    // The article's own name stays when the catalog has no name in this language or an empty one.
    if (std::optional<std::string> local = catalog_->NameIn(sku, language); local && !local->empty()) {
      name = *std::move(local);
    }
    offers.push_back(BagOffer{
        .sku = sku, .name = std::move(name), .price = article->unit_price.String(), .photo = browser_->PhotoURL(sku)});
  }
  return offers;
}

base::json::value BagOfferJSON(const BagOffer& offer) { return kBagOfferJSON.Tree(offer); }

}  // namespace lane
