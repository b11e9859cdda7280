// The file-backed terminal and register. Each keeps its whole state in memory and rewrites its
// file atomically (temporary file, sync, rename) before every answer that changed it.
#include "apps/lane/internal/crashtest/crashtest.h"

#include <sstream>

#include "core/base/file.h"
#include "core/base/format.h"

namespace crashtest {

namespace {

constexpr char kCardMask[] = "440043******0017";

// Splits a line at its tabs and keeps empty fields. An empty line gives no fields at all, so both
// Open methods refuse it as damaged.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline yields nothing after a final tab, so the empty last field is added here. Refunds need
  // this: their auth code is empty, so their line ends in a tab and would otherwise give 8 fields
  // instead of the 9 that Terminal::Open demands.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

int64_t Number(const std::string& text) { return text.empty() ? 0 : std::stoll(text); }

// Times are kept as RFC 3339 text, which keeps their offset.
base::Time TimeOf(const std::string& text) { return base::ParseRFC3339(text).value_or(base::Time{}); }

// The lines of the file; none when it does not exist yet.
base::Result<std::vector<std::vector<std::string>>> ReadLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  base::Result<std::string> text = base::file::ReadWhole(path);
  if (!text) {
    // A missing file is a fresh start. Any other read error is passed on, so that an unreadable
    // file is not taken for an empty one and overwritten by the next save.
    if (base::Is(text.error(), base::file::ErrNotExist())) return lines;
    return base::Fail(text.error());
  }
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) lines.push_back(Fields(line));
  return lines;
}

base::Error Damaged(const std::string& path, size_t line) {
  return base::Errorf("crashtest: %s line %d is damaged", path, line + 1);
}

}  // namespace

// --- Terminal ---

base::Result<std::shared_ptr<Terminal>> Terminal::Open(const std::string& path, base::Clock clock, BeforeWrite before) {
  auto lines = ReadLines(path);
  if (!lines) return base::Fail(lines.error());
  std::shared_ptr<Terminal> terminal(new Terminal(path, std::move(clock), std::move(before)));
  for (size_t i = 0; i < lines->size(); ++i) {
    const std::vector<std::string>& f = (*lines)[i];
    // The tag and eight values stand in the order KeepLocked writes them, so the two must be
    // changed together. One bad line refuses the whole file, and the half-filled object is
    // dropped.
    if (f.size() != 9 || f[0] != "charge") return base::Fail(Damaged(path, i));
    terminal->charges_.push_back(Charge{.process_id = f[1],
                                        .refund = f[2] == "1",
                                        .key = f[3],
                                        .hint = f[4],
                                        .amount = money::Amount(Number(f[5])),
                                        .method = static_cast<payment::Method>(Number(f[6])),
                                        .rrn = f[7],
                                        .auth_code = f[8]});
  }
  return terminal;
}

std::vector<Charge> Terminal::Charges() const {
  std::lock_guard lock(mu_);
  return charges_;
}

// The flags have to agree with the methods: reversal and day close are reported as unsupported
// because Reverse and DayClose fail on every call.
payment::Capabilities Terminal::Capabilities() const {
  return payment::Capabilities{.acquirer = "file",
                               .methods = {payment::Method::kCard, payment::Method::kQR},
                               .status_window = base::hours(24),
                               .supports_reverse = false,
                               .supports_day_close = false,
                               .supports_partial_refund = true,
                               .prints_own_slip = true,
                               .supports_installments = false,
                               .customer_chooses_method = false};
}

base::Result<payment::Totals> Terminal::DayClose(const base::Context&) {
  return base::Fail(base::Error::New("crashtest: day close is not offered"));
}

// The time is read from the clock at each call and not kept with the charge, so a repeated
// purchase or a Status query carries the time of asking.
payment::Auth Terminal::AuthOf(const Charge& charge) const {
  return payment::Auth{.outcome = payment::Outcome::kApproved,
                       .process_id = charge.process_id,
                       .amount = charge.amount,
                       .method = charge.method,
                       .rrn = charge.rrn,
                       .auth_code = charge.auth_code,
                       .card_mask = kCardMask,
                       .card_brand = "VISA",
                       .at = now_()};
}

// The caller must hold mu_, so that the search for a kept charge and the adding of a new one are
// one step; otherwise two requests with one key could both be charged. The hook runs under the
// lock too and must not call back into this terminal, since mu_ is not recursive.
payment::AuthResult Terminal::KeepLocked(Charge charge, std::string_view what) {
  for (const Charge& kept : charges_) {
    // A refund under the key of a purchase is a new charge, because the kind is compared too. The
    // amount is not, so a repeat with another amount gets the answer first approved.
    if (kept.refund == charge.refund && kept.key == charge.key) return {.auth = AuthOf(kept), .status = base::Ok()};
  }
  // Charges are never removed, so the count plus one is a free number, also after a reload. A
  // purchase in first place gets file-p-1, 000000000001 and A00001; a refund in second place gets
  // file-p-2, 000000000002 and no auth code.
  const int64_t n = static_cast<int64_t>(charges_.size()) + 1;
  charge.process_id = base::Sprintf("file-p-%d", n);
  charge.rrn = base::Sprintf("%012d", n);
  charge.auth_code = charge.refund ? "" : base::Sprintf("A%05d", n);
  // The file is built anew with the old charges first, which keeps their order across a reload.
  // The method is stored as its enum number, so renumbering payment::Method would change the
  // meaning of existing files.
  std::string text;
  for (const Charge& c : charges_) {
    text += base::Sprintf("charge\t%s\t%d\t%s\t%s\t%d\t%d\t%s\t%s\n", c.process_id, c.refund ? 1 : 0, c.key, c.hint,
                          c.amount.Tiyn(), static_cast<int>(c.method), c.rrn, c.auth_code);
  }
  text +=
      base::Sprintf("charge\t%s\t%d\t%s\t%s\t%d\t%d\t%s\t%s\n", charge.process_id, charge.refund ? 1 : 0, charge.key,
                    charge.hint, charge.amount.Tiyn(), static_cast<int>(charge.method), charge.rrn, charge.auth_code);
  // Comes after the repeat check, so a repeated key is not announced, and before the write, so a
  // process killed here leaves a file without this charge.
  if (before_) before_(base::Sprintf("terminal %s %s", what, charge.key));
  if (base::Status saved = base::file::WriteAtomic(path_, text, 0600); !saved) return {.auth = {}, .status = saved};
  // Joins the list only after the write succeeded; on failure the list is unchanged and the number
  // stays free for the next charge.
  charges_.push_back(charge);
  return {.auth = AuthOf(charge), .status = base::Ok()};
}

payment::AuthResult Terminal::Purchase(const base::Context&, const payment::PurchaseRequest& request) {
  if (base::Status valid = request.Validate(); !valid) return {.auth = {}, .status = valid};
  std::lock_guard lock(mu_);
  payment::Method method = request.method == payment::Method::kNone ? payment::Method::kCard : request.method;
  return KeepLocked(
      Charge{.key = request.idempotency_key, .hint = request.receipt_hint, .amount = request.amount, .method = method},
      "purchase");
}

payment::AuthResult Terminal::Refund(const base::Context&, const payment::RefundRequest& request) {
  // An empty key must not get through: in KeepLocked all refunds without a key would match each
  // other as repeats.
  if (request.idempotency_key.empty() || request.amount.Tiyn() <= 0) {
    return {.auth = {}, .status = base::Fail(base::Error::New("crashtest: a refund needs a key and an amount"))};
  }
  std::lock_guard lock(mu_);
  return KeepLocked(Charge{.refund = true,
                           .key = request.idempotency_key,
                           .hint = request.transaction_id,
                           .amount = request.amount,
                           .method = request.method},
                    "refund");
}

payment::AuthResult Terminal::Reverse(const base::Context&, const payment::ReverseRequest&) {
  return {.auth = {}, .status = base::Fail(base::Error::New("crashtest: reversal is not offered"))};
}

// Looks for the terminal's own process id, not the request's key, and finds refunds as well as
// purchases, including those loaded from the file.
payment::AuthResult Terminal::Status(const base::Context&, const std::string& process_id) {
  std::lock_guard lock(mu_);
  for (const Charge& kept : charges_) {
    if (kept.process_id == process_id) return {.auth = AuthOf(kept), .status = base::Ok()};
  }
  return {.auth = {}, .status = base::Fail(base::Errorf("crashtest: unknown processID %q", process_id))};
}

// --- Fiscal ---

base::Result<std::shared_ptr<Fiscal>> Fiscal::Open(const std::string& path, base::Clock clock, BeforeWrite before) {
  auto lines = ReadLines(path);
  if (!lines) return base::Fail(lines.error());
  std::shared_ptr<Fiscal> register_(new Fiscal(path, std::move(clock), std::move(before)));
  for (size_t i = 0; i < lines->size(); ++i) {
    const std::vector<std::string>& f = (*lines)[i];
    // Lines are told apart by tag and field count, and their order between kinds does not matter.
    // With no shifts line, as for a missing file, the register starts closed with its counters at
    // 0.
    if (f.size() == 5 && f[0] == "shifts") {
      register_->shifts_ = Number(f[1]);
      register_->open_ = f[2] == "1";
      register_->opened_at_ = TimeOf(f[3]);
      register_->docs_ = Number(f[4]);
    } else if (f.size() == 8 && f[0] == "receipt") {
      register_->receipts_.push_back(IssuedReceipt{.request_id = f[1],
                                                   .refund = f[2] == "1",
                                                   .fiscal_id = f[3],
                                                   .doc_number = Number(f[4]),
                                                   .shift_number = Number(f[5]),
                                                   .total = money::Amount(Number(f[6])),
                                                   .issued_at = TimeOf(f[7])});
    } else if (f.size() == 2 && f[0] == "z") {
      register_->z_reports_.push_back(Number(f[1]));
    } else {
      return base::Fail(Damaged(path, i));
    }
  }
  return register_;
}

std::vector<IssuedReceipt> Fiscal::Receipts() const {
  std::lock_guard lock(mu_);
  return receipts_;
}

std::vector<int64_t> Fiscal::ZReports() const {
  std::lock_guard lock(mu_);
  return z_reports_;
}

// Writes what the members hold now, so callers holding mu_ change them first, call this, and undo
// the change if it fails. The hook runs under that lock and must not call back into this register.
base::Status Fiscal::SaveLocked(std::string_view what) {
  std::string text =
      base::Sprintf("shifts\t%d\t%d\t%s\t%d\n", shifts_, open_ ? 1 : 0, opened_at_.FormatRFC3339Nano(), docs_);
  for (const IssuedReceipt& r : receipts_) {
    text += base::Sprintf("receipt\t%s\t%d\t%s\t%d\t%d\t%d\t%s\n", r.request_id, r.refund ? 1 : 0, r.fiscal_id,
                          r.doc_number, r.shift_number, r.total.Tiyn(), r.issued_at.FormatRFC3339Nano());
  }
  for (int64_t z : z_reports_) text += base::Sprintf("z\t%d\n", z);
  if (before_) before_(base::Sprintf("register %s", what));
  return base::file::WriteAtomic(path_, text, 0600);
}

// Everything comes from the kept receipt, the time included, so a repeat gets the same answer as
// the first request. The marker is the document number padded to 16 digits: 1 gives
// 0000000000000001.
fiscal::Receipt Fiscal::ReceiptOf(const IssuedReceipt& issued) const {
  return fiscal::Receipt{.fiscal_id = issued.fiscal_id,
                         .shift_doc_number = issued.doc_number,
                         .ofd_marker = base::Sprintf("%016d", issued.doc_number),
                         .verify_url = "https://consumer.oofd.kz/ticket/" + issued.fiscal_id,
                         .issued_at = issued.issued_at,
                         .shift_number = issued.shift_number};
}

// With a shift already open this changes and writes nothing and returns that shift, but with the
// lane id of the new request, because the lane is not kept.
base::Result<fiscal::Shift> Fiscal::OpenShift(const base::Context&, const fiscal::OpenShiftRequest& request) {
  std::lock_guard lock(mu_);
  if (!open_) {
    // Kept only once the file says so: a shift the register forgot was never opened.
    ++shifts_;
    open_ = true;
    opened_at_ = now_();
    if (base::Status saved = SaveLocked("shift " + std::to_string(shifts_)); !saved) {
      --shifts_;
      open_ = false;
      return base::Fail(saved.error());
    }
  }
  return fiscal::Shift{.id = std::to_string(shifts_),
                       .number = shifts_,
                       .opened_at = opened_at_,
                       .lane_id = request.lane_id,
                       .kkm_serial = "FILE-0001"};
}

base::Result<fiscal::Receipt> Fiscal::IssueLocked(const std::string& request_id, bool refund, money::Amount total) {
  for (const IssuedReceipt& kept : receipts_) {
    // Only the request id is compared, so sales and refunds share one set of ids, unlike the
    // terminal's keys. Standing before the check for an open shift, this still answers a repeat
    // after the shift was closed.
    if (kept.request_id == request_id) return ReceiptOf(kept);
  }
  if (!open_) return base::Fail(base::Error::New("crashtest: no shift is open"));
  // The counter runs on across shifts: a sale and a refund in shift 1 get f-1-1 and r-1-2, and the
  // first sale of shift 2 then gets f-2-3.
  ++docs_;
  receipts_.push_back(IssuedReceipt{.request_id = request_id,
                                    .refund = refund,
                                    .fiscal_id = base::Sprintf("%s-%d-%d", refund ? "r" : "f", shifts_, docs_),
                                    .doc_number = docs_,
                                    .shift_number = shifts_,
                                    .total = total,
                                    .issued_at = now_()});
  // On failure both changes are undone, so the next receipt takes the same document number and no
  // gap appears.
  if (base::Status saved = SaveLocked((refund ? "refund " : "sale ") + request_id); !saved) {
    receipts_.pop_back();
    --docs_;
    return base::Fail(saved.error());
  }
  return ReceiptOf(receipts_.back());
}

base::Result<fiscal::Receipt> Fiscal::Sale(const base::Context&, const fiscal::SaleRequest& request) {
  if (base::Status valid = request.Validate(); !valid) return base::Fail(valid.error());
  money::Amount total{};
  // The total is what was paid, summed over the payments and not over the sale's lines.
  for (const fiscal::Payment& paid : request.payments) total += paid.amount;
  std::lock_guard lock(mu_);
  return IssueLocked(request.client_request_id, false, total);
}

base::Result<fiscal::Receipt> Fiscal::Refund(const base::Context&, const fiscal::RefundRequest& request) {
  if (request.client_request_id.empty()) return base::Fail(base::Error::New("crashtest: a refund needs a request id"));
  money::Amount total{};
  for (const fiscal::Payment& paid : request.payments) total += paid.amount;
  std::lock_guard lock(mu_);
  return IssueLocked(request.client_request_id, true, total);
}

// The shift number is given as 0 while no shift is open, although shifts_ still holds the number
// of the last one.
base::Result<fiscal::Status> Fiscal::Status(const base::Context&) {
  std::lock_guard lock(mu_);
  return fiscal::Status{.online = true,
                        .shift_known = true,
                        .shift_open = open_,
                        .shift_number = open_ ? shifts_ : 0,
                        .kkm_serial = "FILE-0001",
                        .registry_number = "257"};
}

// Counts the totals afresh from the kept receipts of the current shift, so there are no running
// sums to keep in step. The caller holds mu_. An X report writes nothing.
base::Result<fiscal::Report> Fiscal::ReportLocked(bool closing) {
  if (!open_) return base::Fail(base::Error::New("crashtest: no shift is open"));
  fiscal::Report report{
      .shift_id = std::to_string(shifts_), .shift_number = shifts_, .generated_at = now_(), .closed_shift = closing};
  for (const IssuedReceipt& r : receipts_) {
    if (r.shift_number != shifts_) continue;
    if (r.refund) {
      ++report.refunds_count;
      report.refunds_total += r.total;
    } else {
      ++report.sales_count;
      report.sales_total += r.total;
    }
  }
  // The shift is closed in memory first because SaveLocked writes the members. If the save fails
  // both steps are undone, and the shift can still take sales or another Z report. shifts_ stays
  // as it is, so the next OpenShift counts on from it.
  if (closing) {
    open_ = false;
    z_reports_.push_back(shifts_);
    if (base::Status saved = SaveLocked("z-report " + std::to_string(shifts_)); !saved) {
      open_ = true;
      z_reports_.pop_back();
      return base::Fail(saved.error());
    }
  }
  return report;
}

base::Result<fiscal::Report> Fiscal::XReport(const base::Context&) {
  std::lock_guard lock(mu_);
  return ReportLocked(false);
}

base::Result<fiscal::Report> Fiscal::ZReport(const base::Context&) {
  std::lock_guard lock(mu_);
  return ReportLocked(true);
}

}  // namespace crashtest
