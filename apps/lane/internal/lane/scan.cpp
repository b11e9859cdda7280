// Scanning: staff badges, marking codes, in-store labels and product barcodes, and the
// carry-over of an earlier age approval to a new line.
#include "apps/lane/internal/lane/scan.h"

#include "apps/lane/internal/device/symbology.h"
#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/catalog/marking.h"

namespace lane {

namespace {

// "01" and a 14-digit GTIN fill 16 characters, so 17 is the first length with anything after them.
constexpr size_t kMarkingMinLength = 17;

// current_ can still hold a basket whose phase is terminal; Scan treats that like having none.
bool Ended(const basket::Basket& basket) { return basket::Terminal(basket.Phase()); }

}  // namespace

bool LooksLikeMarking(std::string_view code) { return code.size() >= kMarkingMinLength && code.starts_with("01"); }

// A bound of zero counts as unset, so an article without bounds takes any positive weight. The
// zero check stands apart from them, or such an article would accept a reading of 0.
base::Status PlausibleWeight(money::Qty weight, const basket::ItemToAdd& article) {
  if (weight.Milli() <= 0) return base::Fail(base::Errorf("lane: %s: the label reads a weight of zero", article.sku));
  if (article.min_weight.Milli() > 0 && weight < article.min_weight) {
    return base::Fail(base::Errorf("lane: %s: the label reads %s, below the %s minimum for this article", article.sku,
                                   weight, article.min_weight));
  }
  if (article.max_weight.Milli() > 0 && weight > article.max_weight) {
    return base::Fail(base::Errorf("lane: %s: the label reads %s, above the %s maximum for this article", article.sku,
                                   weight, article.max_weight));
  }
  return base::Ok();
}

base::Status Service::Scan(std::string_view code, std::string_view symbology, base::Time, std::string_view) {
  std::shared_ptr<StaffBarcodeDirectory> directory = BadgeDirectory();
  // The directory takes the manager console store's lock, which ranks before ours.
  std::optional<Staff> badge;
  // Only the look-up sees the trimmed text; the marking and barcode paths get the code as it was
  // sent.
  if (directory) badge = directory->ByBarcode(base::TrimSpace(code));

  base::MutexLock lock(mu_);
  // Without a running basket the connection refusal comes before "no transaction", and a badge
  // gets no further than this either.
  if (!current_ || Ended(*current_)) {
    if (!CanSellLocked()) return base::Fail(RefuseOfflineLocked());
    return base::Fail(ErrNoTransaction());
  }
  // Tested ahead of the selling gate, so a lane that loses its connection while paying still
  // reports the payment.
  if (current_->Phase() != basket::Phase::kScanning) {
    SetNoticeLocked(kPaymentInProgress);
    return base::Fail(base::Errorf("lane: cannot scan while %s", basket::String(current_->Phase())));
  }
  if (!CanSellLocked()) return base::Fail(RefuseOfflineLocked());
  // Comes before the code is read as a product, so a badge whose text resembles a barcode cannot
  // become an article.
  if (badge) return ApproveAgesByBadgeLocked(*badge);
  if (device::IsGS1(symbology) || LooksLikeMarking(code)) return ScanMarkingLocked(code);
  return ScanBarcodeLocked(code);
}

// Approves each age check in the request list under this badge, with one audit entry per line and
// a single write at the end. It makes no response record, so these approvals are not timed.
base::Status Service::ApproveAgesByBadgeLocked(const Staff& staff) {
  int approved = 0;
  for (const Request& request : RequestsLocked()) {
    if (request.kind != kRequestAgeCheck || request.line_id == 0) continue;
    std::optional<basket::Line> line = LineLocked(request.line_id);
    if (!line) continue;
    int age = rules_.AgeFor(line->restrictions);
    if (base::Status done = current_->ApproveAge(Now(), line->id, staff.id); !done) return done;
    AuditLocked(staff, AuditEntry{.action = "age_approved", .line_id = line->id, .item = line->name, .min_age = age});
    ++approved;
  }
  // With nothing to approve, the notice and the store stay as they were.
  if (approved == 0) return base::Fail(base::Errorf("lane: no age confirmation is waiting"));
  SetNoticeLocked(kAgeApproved);
  return PersistLocked();
}

// Puts the code on a line that lacks one, or else adds a new line for it. Only a new line may take
// over an earlier age approval; a line that was already there keeps its own state.
base::Status Service::ScanMarkingLocked(std::string_view code) {
  base::Result<catalog::MarkingCode> marking = catalog::MarkingParser{}.Parse(code);
  if (!marking) {
    SetNoticeLocked(kMarkingUnreadable);
    return base::Fail(marking.error());
  }
  std::optional<basket::ItemToAdd> article = catalog_->ByGTIN(marking->GTIN);
  if (!article) {
    SetNoticeLocked(kUnknownItem);
    return base::Fail(base::Errorf("lane: no product for marked GTIN %s", marking->GTIN.String()));
  }
  // The key joins GTIN and serial, as in "04870000000050|BBB01".
  const std::string key = marking->Key();
  basket::Basket& basket = *current_;
  const base::Time now = Now();
  auto attach = [&](int64_t line_id) {
    return basket.AttachMarkingCode(now, line_id, marking->Raw, marking->GTIN, marking->Serial, key, marking->MRP,
                                    marking->HasMRP);
  };
  for (const basket::Line& line : current_->AllLines()) {
    // A line that already has a code is passed over, so two packs scanned by their codes give two
    // lines with one code each.
    if (line.removed || line.gtin != marking->GTIN || !line.marking_codes.empty()) continue;
    if (base::Status attached = attach(line.id); !attached) return attached;
    ClearNoticeLocked();
    return PersistLocked();
  }
  article->scanned_code = std::string(code);
  base::Result<int64_t> added = current_->AddItem(Now(), *article);
  if (!added) return base::Fail(added.error());
  if (base::Status attached = attach(*added); !attached) return attached;
  // Done before the write, so that the line, its code and a carried approval are stored together.
  CarryAgeToLineLocked(*added);
  ClearNoticeLocked();
  return PersistLocked();
}

// Decode has three outcomes: an error is a damaged label, a match is an in-store label, and no
// match means an ordinary product barcode. No earlier age approval is carried over here; a
// restricted line waits for its own.
base::Status Service::ScanBarcodeLocked(std::string_view code) {
  base::Result<catalog::EmbeddedMatch> label = catalog_->EmbeddedTemplates().Decode(code);
  basket::ItemToAdd article;
  if (!label) {
    SetNoticeLocked(kBarcodeDamaged);
    return base::Fail(label.error());
  }
  if (label->Matched) {
    const catalog::EmbeddedCode& decoded = label->Code;
    std::optional<basket::ItemToAdd> found = catalog_->ByItemCode(decoded.ItemCode);
    if (!found) {
      SetNoticeLocked(kUnknownItem);
      return base::Fail(base::Errorf("lane: no product for in-store item code %s", decoded.ItemCode));
    }
    article = *std::move(found);
    article.scanned_code = std::string(code);
    article.embedded_template = decoded.Template;
    if (decoded.Kind == catalog::ValueKind::kWeightGrams) {
      // Checked before AddItem, so an implausible label leaves the basket unchanged.
      if (base::Status plausible = PlausibleWeight(decoded.Weight, article); !plausible) {
        SetNoticeLocked(kWeightImplausible);
        return plausible;
      }
      // Quantities count thousandths: a label value of 00750 is 750 g, or 0.75 kg. The unit price
      // stays the catalogue's price per kilogram.
      article.qty = decoded.Weight;
      article.weighed = true;
      article.weight_source = basket::kQtyLabel;
    } else {
      // A price label sells one unit (1000 thousandths) at the label's price, which replaces the
      // catalogue's.
      article.qty = money::Qty(1000);
      article.unit_price = decoded.Price;
    }
  } else {
    base::Result<catalog::GTIN> gtin = catalog::Normalize(code);
    if (!gtin) {
      SetNoticeLocked(kBarcodeUnreadable);
      return base::Fail(gtin.error());
    }
    std::optional<basket::ItemToAdd> found = catalog_->ByGTIN(*gtin);
    if (!found) {
      SetNoticeLocked(kUnknownItem);
      return base::Fail(base::Errorf("lane: no product for %s", gtin->String()));
    }
    article = *std::move(found);
    article.scanned_code = std::string(code);
  }
  // A refusal by the basket returns before the notice is cleared, so whatever was shown stays.
  if (base::Result<int64_t> added = current_->AddItem(Now(), article); !added) return base::Fail(added.error());
  ClearNoticeLocked();
  return PersistLocked();
}

// Gives the highest age among the approved lines still in the basket, with its approver. On a tie
// the earlier line wins, since only a greater age replaces the best so far.
std::optional<std::pair<int, std::string>> Service::ApprovedAgeLocked() const {
  std::optional<std::pair<int, std::string>> best;
  if (!current_) return best;
  for (const basket::Line& line : current_->AllLines()) {
    if (line.removed || line.age_approved_by.empty()) continue;
    int age = rules_.AgeFor(line.restrictions);
    if (!best || age > best->first) best = std::pair{age, line.age_approved_by};
  }
  return best;
}

// Each early return leaves the line waiting for its own check and lets the scan go on. After an
// approval for 18, another 18 line is approved at once, but a 21 line is not.
void Service::CarryAgeToLineLocked(int64_t line_id) {
  std::optional<basket::Line> line = LineLocked(line_id);
  if (!line || !line->age_approved_by.empty()) return;
  int age = rules_.AgeFor(line->restrictions);
  if (age < 1) return;
  std::optional<std::pair<int, std::string>> approval = ApprovedAgeLocked();
  if (!approval || approval->first < age) return;
  if (!current_->ApproveAge(Now(), line_id, approval->second)) return;
  // The basket line keeps only the approver's id, so the entry has no staff name; the reason sets
  // it apart from a direct approval.
  AuditLocked(Staff{.id = approval->second}, AuditEntry{.action = "age_approved",
                                                        .line_id = line_id,
                                                        .item = line->name,
                                                        .min_age = age,
                                                        .reason = kCarriedApproval});
}

}  // namespace lane
