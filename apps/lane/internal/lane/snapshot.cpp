// Building the screen documents and the receipt e-mail record from the service's live state.
#include "apps/lane/internal/lane/snapshot.h"

#include <algorithm>

#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

namespace {

// Used as it stands whatever the document's language.
constexpr char kNoVAT[] = "Без НДС";

// Formats the hour and minute t already carries, so callers convert to shop time first. Five past
// nine gives "09:05".
std::string ClockText(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::Sprintf("%02d:%02d", c.hour, c.minute);
}

std::string DateTimeText(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::Sprintf("%02d.%02d.%04d %02d:%02d", c.day, c.month, c.year, c.hour, c.minute);
}

}  // namespace

// Serves both the basket-wide blocks and those of a single line. Only the message depends on the
// language; the other fields are copied from the block or named from its resolution.
std::vector<BlockView> BlockViews(std::string_view language, const std::vector<policy::Block>& blocks) {
  std::vector<BlockView> views;
  views.reserve(blocks.size());
  for (const policy::Block& block : blocks) {
    views.push_back(BlockView{.code = block.code,
                              .resolution = policy::String(block.resolution),
                              .message = BlockMessage(language, block),
                              .detail = block.detail,
                              .attendant_may_override = block.attendant_may_override,
                              .alert = block.alert,
                              .min_age = block.min_age,
                              .until = block.until});
  }
  return views;
}

// --- Operations ---

lane::Snapshot Service::Snapshot() {
  base::MutexLock lock(mu_);
  return SnapshotLocked();
}

// Both parts are built under one lock, so the requests belong to the same moment as the snapshot.
// Two separate calls would let a change slip in between.
std::pair<lane::Snapshot, std::vector<Request>> Service::SnapshotAndRequests() {
  base::MutexLock lock(mu_);
  lane::Snapshot snapshot = SnapshotLocked();
  return {std::move(snapshot), RequestsLocked()};
}

lane::AttendantView Service::AttendantSnapshot() {
  base::MutexLock lock(mu_);
  return AttendantViewLocked();
}

// Works on its own copy of the snapshot, with the mutex already released, so moving the texts out
// leaves the service's state alone. Without a registered receipt there is nothing to send.
std::optional<hub::ReceiptEmail> Service::ReceiptForEmail() {
  lane::Snapshot snapshot = Snapshot();
  if (!snapshot.receipt) return std::nullopt;
  ReceiptView& r = *snapshot.receipt;
  hub::ReceiptEmail email{.store = std::move(snapshot.store_name),
                          .language = std::move(snapshot.language),
                          .receipt = {.fiscal_id = std::move(r.fiscal_id),
                                      .total = r.total,
                                      .issued_at = std::move(r.issued_at),
                                      .taxpayer_name = std::move(r.taxpayer_name),
                                      .taxpayer_in = std::move(r.taxpayer_in),
                                      .registration_number = std::move(r.registration_number),
                                      .cashbox_number = std::move(r.cashbox_number),
                                      .shift_number = r.shift_number,
                                      .doc_number = r.doc_number,
                                      .rounding = std::move(r.rounding),
                                      .vat_total = std::move(r.vat_total),
                                      .vat_note = std::move(r.vat_note),
                                      .verify_url = std::move(r.verify_url),
                                      .offline = r.offline}};
  for (ReceiptLine& line : r.lines) {
    email.receipt.lines.push_back(hub::ReceiptRow{.name = std::move(line.name),
                                                  .qty = std::move(line.qty),
                                                  .unit_price = std::move(line.unit_price),
                                                  .total = std::move(line.total),
                                                  .vat_rate = std::move(line.vat_rate),
                                                  .vat_amount = std::move(line.vat_amount)});
  }
  for (ReceiptPayment& paid : r.payments) {
    email.receipt.payments.push_back(hub::ReceiptPaid{.name = std::move(paid.name), .sum = std::move(paid.sum)});
  }
  // A receipt that names its payment but lists no rows gets one row for the whole total.
  if (email.receipt.payments.empty() && !r.payment.empty()) {
    email.receipt.payments.push_back(hub::ReceiptPaid{.name = r.payment, .sum = r.total});
  }
  return email;
}

// The flag is read and written without mu_, so it can be asked for while a document is being
// built.
void Service::SetSetupNeeded(bool needed) { setup_needed_.store(needed); }

bool Service::SetupNeeded() const { return setup_needed_.load(); }

// The runner is stored before the flag is raised, so whoever sees the flag set by this call can
// already fetch the runner from Setup.
void Service::UseSetup(std::shared_ptr<SetupRunner> runner) {
  {
    base::MutexLock lock(mu_);
    setup_run_ = std::move(runner);
  }
  setup_needed_.store(true);
}

// The caller gets its own share, so the runner stays alive in its hands even if another replaces
// it here.
std::shared_ptr<SetupRunner> Service::Setup() const {
  base::MutexLock lock(mu_);
  return setup_run_;
}

// --- Building ---

base::Time Service::ShopTimeLocked(const base::Time& t) const { return rules_.location ? rules_.location->In(t) : t; }

// The caller holds mu_. Fields of the lane itself are filled first, so they are there without a
// basket; the basket's fields follow.
lane::Snapshot Service::SnapshotLocked() {
  // The clock is read once, so the time shown, the opening hours and the sale rules all work from
  // the same instant.
  const base::Time now = Now();
  const base::Time local = ShopTimeLocked(now);
  const std::string language = LanguageLocked();

  lane::Snapshot s;
  s.now = ClockText(local);
  s.pay_buttons = PayButtonViewsLocked();
  s.setup = setup_needed_.load();
  s.offline_for = health_.OfflineFor(now);
  // Opening hours are compared in the shop's local time, not in the service's own.
  s.closed = !hours_.Open(local);
  s.opens_at = hours_.OpensAt();
  s.console_url = ConsoleURLLocked();
  s.attendant_called = call_.has_value();
  s.lane_id = lane_id_;
  s.store_name = settings_.store_name;
  s.languages = settings_.languages;
  // Tells of the lane's own shift, not the register's view. A shift whose id is still "pending"
  // counts as open.
  s.shift_open = !shift_.id.empty();
  s.can_browse = browser_ != nullptr;
  s.can_weigh = settings_.manual_weight == "customer";
  s.receipt_email = receipt_email_;
  s.online = health_.online;
  s.logo = settings_.logo_url;
  s.theme = settings_.theme;
  s.demo = settings_.demo;
  s.demo_codes = demo_codes_;
  if (notice_) {
    // The message uses the current language even without a basket, although the document's own
    // language field then stays empty.
    s.notice = NoticeView{.kind = std::string(String(notice_->kind)),
                          .message = Message(language, notice_->code),
                          .code = std::string(notice_->code)};
  }
  // A call is enough by itself. The checks below only ever raise this flag, so a standing call is
  // not lost.
  s.needs_attendant = s.attendant_called;
  // Without a basket the defaults stay: phase "idle", total "0.00", no lines and no payment.
  if (!current_) return s;

  const basket::Basket& b = *current_;
  s.language = language;
  s.transaction_id = b.transaction_id;
  s.phase = basket::String(b.Phase());
  s.pay_stage = pay_stage_;
  s.total = b.Payable().String();
  if (money::Amount rounding = b.Rounding(); !rounding.IsZero()) s.rounding = rounding.String();
  s.item_count = b.ItemCount();

  basket::Evaluation evaluation = b.Evaluate(now, rules_);
  s.blocks = BlockViews(language, evaluation.blocks);
  bool blocked = !evaluation.blocks.empty();
  // Any basket-wide block stops payment, but only one that needs approval asks for the attendant.
  for (const policy::Block& block : evaluation.blocks) {
    if (block.resolution == policy::Resolution::kAttendantApproval) s.needs_attendant = true;
  }
  // Stands in for lines the evaluation says nothing about, so they count as having no blocks.
  // Being static, it can be held by reference in the loop.
  static const policy::Decision kNoDecision;
  bool live = false;
  for (const basket::Line& line : b.AllLines()) {
    // Removed lines stay in the basket's list but are neither shown nor judged. If all are
    // removed, live stays false and payment is not offered.
    if (line.removed) continue;
    live = true;
    auto found = evaluation.decisions.find(line.id);
    const policy::Decision& decision = found == evaluation.decisions.end() ? kNoDecision : found->second;
    s.lines.push_back(LineViewLocked(language, decision.blocks, line));
    // A block the attendant may lift asks for help too, even when the decision itself does not
    // demand it.
    if (decision.NeedsAttendant() ||
        std::any_of(decision.blocks.begin(), decision.blocks.end(),
                    [](const policy::Block& block) { return block.attendant_may_override; })) {
      s.needs_attendant = true;
    }
    // A line's block stops payment even if it can be overridden; the override has to be given
    // first.
    if (!decision.blocks.empty()) blocked = true;
  }
  s.bags = BagOffersLocked(language);
  // All conditions must hold together: a scanning basket with one line and no blocks still can't
  // be paid while the lane is offline or has no shift.
  s.can_pay = b.Phase() == basket::Phase::kScanning && live && !blocked && s.shift_open && s.online;
  // The receipt builder reads the fiscal reference without checking it, so this test must come
  // first.
  if (b.Fiscal()) s.receipt = ReceiptViewLocked(language, now);
  s.recovery = RecoveryTextLocked();
  return s;
}

// Shared by the customer screen and the attendant console, so a line reads the same on both. The
// blocks passed in must be those of this very line.
LineView Service::LineViewLocked(std::string_view language, const std::vector<policy::Block>& blocks,
                                 const basket::Line& line) {
  LineView v{.id = line.id,
             .name = line.name,
             .qty = line.qty.String(),
             .unit = line.unit,
             .unit_price = line.unit_price.String(),
             .total = line.Total().String(),
             .weighed = line.weighed,
             .weight_source = line.weight_source,
             .weight_by = line.weight_by,
             .sku = line.sku,
             .restricted = !line.restrictions.Empty(),
             .min_age = rules_.AgeFor(line.restrictions),
             .needs_marking =
                 std::any_of(blocks.begin(), blocks.end(),
                             [](const policy::Block& block) { return block.code == policy::kBlockMarkingRequired; }),
             .marked = !line.marking_codes.empty(),
             .age_approved = !line.age_approved_by.empty(),
             .blocks = BlockViews(language, blocks)};
  if (!line.sku.empty()) {
    // The name is looked up at each build, so it follows the language. If the catalogue has none,
    // or an empty one, the name recorded on the line stays.
    if (std::optional<std::string> name = catalog_->NameIn(line.sku, language); name && !name->empty()) {
      v.name = *std::move(name);
    }
  }
  if (!line.list_price.IsZero()) v.list_price = line.list_price.String();
  if (browser_) v.photo = browser_->PhotoURL(line.sku);
  for (const policy::Category& category : rules_.categories) {
    // A category counts only when all its bits are on the line: mask 110 against restrictions 010
    // leaves 010, which is not the mask, so it is skipped. An empty mask would match every line
    // and is ruled out first.
    if (category.bit.Empty() || (category.bit & line.restrictions) != category.bit) continue;
    v.categories.push_back(category.Name(language));
  }
  return v;
}

std::vector<PayButtonView> Service::PayButtonViewsLocked() const {
  std::vector<PayButtonView> views;
  for (const PayButton& button : PayButtonsLocked()) {
    views.push_back(
        PayButtonView{.id = button.id,
                      .label = button.label,
                      .method = button.method == payment::Method::kNone ? "" : payment::String(button.method),
                      .color = button.color});
  }
  return views;
}

// The caller holds mu_ and has made sure that there is a basket with a fiscal reference; both are
// read here unchecked.
ReceiptView Service::ReceiptViewLocked(std::string_view language, const base::Time& now) {
  const basket::Basket& b = *current_;
  const basket::FiscalRef& fiscal = *b.Fiscal();
  // The receipt shows when it was recorded, not when the screen was drawn.
  base::Time issued = now;
  const std::vector<basket::Event>& log = b.Log();
  // Searched from the end, so the latest issue event wins. Events without a time are passed over,
  // and if none is left the current time stands in.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->type == basket::kFiscalReceiptIssued && !it->at.IsZero()) {
      issued = it->at;
      break;
    }
  }
  ReceiptView r{.fiscal_id = fiscal.fiscal_id,
                .ofd_marker = fiscal.ofd_marker,
                .verify_url = fiscal.verify_url,
                .offline = fiscal.offline,
                .total = b.Payable().String(),
                .print_url = fiscal.print_url,
                .shift_number = fiscal.shift_number,
                .doc_number = fiscal.shift_doc_number,
                .registration_number = fiscal.registration_number,
                .cashbox_number = fiscal.cashbox_number,
                .taxpayer_name = fiscal.taxpayer_name,
                .taxpayer_in = fiscal.taxpayer_in,
                .issued_at = DateTimeText(ShopTimeLocked(issued))};
  const bool vat = settings_.charges_vat;
  money::Amount vat_sum;
  for (const basket::Line& line : b.AllLines()) {
    if (line.removed) continue;
    std::string name = line.name;
    if (!line.sku.empty()) {
      if (std::optional<std::string> local = catalog_->NameIn(line.sku, language); local && !local->empty()) {
        name = *std::move(local);
      }
    }
    ReceiptLine row{.name = std::move(name),
                    .qty = line.qty.String(),
                    .unit_price = line.unit_price.String(),
                    .total = line.Total().String()};
    // Rate and amount stay empty unless the lane charges VAT and the line's rate is above zero.
    // The total adds up the same amounts the rows show: 12.00 and 3.50 give 15.50.
    if (vat && line.vat_rate.Value() > 0) {
      money::Amount amount = line.VATAmount();
      row.vat_rate = line.vat_rate.String();
      row.vat_amount = amount.String();
      vat_sum += amount;
    }
    r.lines.push_back(std::move(row));
  }
  // The note also appears on a lane that charges VAT if the lines' amounts add up to nothing.
  if (vat && vat_sum > money::Amount{}) {
    r.vat_total = vat_sum.String();
  } else {
    r.vat_note = kNoVAT;
  }
  if (money::Amount rounding = b.Rounding(); !rounding.IsZero()) r.rounding = rounding.String();
  // The settled payment covers the whole receipt, so there is one row with the full total, or no
  // row if nothing is settled.
  if (std::optional<basket::PaymentIntent> settled = b.SettledIntent()) {
    r.payment = payment::String(settled->method);
    r.payments.push_back(ReceiptPayment{.name = r.payment, .sum = r.total});
  }
  return r;
}

std::string Service::RecoveryTextLocked() const {
  if (!current_) return "";
  basket::RecoveryPlan plan = current_->Recover();
  // Relies on the order of the enum: kDiscard and the kinds numbered below it show nothing. A new
  // kind must be placed on the right side of it.
  if (static_cast<int32_t>(plan.kind) <= static_cast<int32_t>(basket::RecoveryKind::kDiscard)) return "";
  return plan.reason;
}

lane::AttendantView Service::AttendantViewLocked() {
  const base::Time now = Now();
  lane::AttendantView v{.now = ClockText(ShopTimeLocked(now)), .theme = settings_.theme};
  LaneCard card{.lane_id = lane_id_, .shift_open = !shift_.id.empty(), .online = health_.online};
  // Requests are gathered before the basket is looked at, so they show on an idle lane too.
  card.requests = RequestsLocked();
  if (current_) {
    const basket::Basket& b = *current_;
    const std::string language = LanguageLocked();
    card.phase = basket::String(b.Phase());
    card.language = language;
    card.total = b.Payable().String();
    card.item_count = b.ItemCount();
    basket::Evaluation evaluation = b.Evaluate(now, rules_);
    static const policy::Decision kNoDecision;
    for (const basket::Line& line : b.AllLines()) {
      if (line.removed) continue;
      auto found = evaluation.decisions.find(line.id);
      const policy::Decision& decision = found == evaluation.decisions.end() ? kNoDecision : found->second;
      card.lines.push_back(LineViewLocked(language, decision.blocks, line));
    }
    card.recovery = RecoveryTextLocked();
  }
  // Counted before the card is moved into the list, since the move takes its requests along. Three
  // requests, one of them of the closed kind, give 2.
  v.pending = std::count_if(card.requests.begin(), card.requests.end(),
                            [](const Request& request) { return request.kind != kRequestClosed; });
  v.lanes.push_back(std::move(card));
  return v;
}

}  // namespace lane
