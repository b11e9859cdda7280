/*
 * Builds the lane's service, swaps the parts it depends on and keeps the life cycle of its one
 * current basket. Setters and operations take mu_ and then use the ...Locked helpers, which expect
 * it held already. A basket change goes through PersistLocked, which hands the basket's log to the
 * store and then wakes the subscribers. Replacing rules, catalogue or terminals is refused while
 * BusyLocked finds live lines in an unfinished basket, whereas the fiscal operator is held back
 * only in the later phases. A basket begins in StartTransaction and, once its phase is terminal,
 * is dropped by FinishTransaction or replaced by the next start.
 */
#include "apps/lane/internal/lane/service.h"

#include <unistd.h>

#include "apps/lane/internal/lane/internal.h"
#include "core/base/format.h"

namespace lane {

// The function-local static is built once, on the first call, even when threads race for it, and
// callers share that one object.
const base::Error& ErrNoFiscal() {
  static const base::Error err = base::Error::New("lane: this lane has no fiscal operator");
  return err;
}

const base::Error& ErrNoTransaction() {
  static const base::Error err = base::Error::New("lane: no transaction");
  return err;
}

namespace {

// How many further sequence numbers a new transaction tries when its id is taken.
constexpr int kIdRetries = 10;

std::shared_ptr<base::Logger> StderrLogger() {
  static const std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(
      std::vector<std::shared_ptr<base::LogSink>>{std::make_shared<base::FdSink>(STDERR_FILENO)});
  return log;
}

}  // namespace

// --- Construction and assembly ---

std::unique_ptr<Service> Service::New(std::string lane_id, policy::RuleSet rules, std::shared_ptr<Catalog> catalog,
                                      std::shared_ptr<payment::Terminal> terminal,
                                      std::shared_ptr<fiscal::Fiscal> fiscal, std::shared_ptr<Store> store,
                                      base::Clock now) {
  // The constructor is private, so std::make_unique could not reach it; the plain new inside a
  // member can.
  return std::unique_ptr<Service>(new Service(std::move(lane_id), std::move(rules), std::move(catalog),
                                              std::move(terminal), std::move(fiscal), std::move(store),
                                              std::move(now)));
}

// Collaborators without a parameter here, such as the audit sink, browser and ledger, start null
// and stay so until their setter is called.
Service::Service(std::string lane_id, policy::RuleSet rules, std::shared_ptr<Catalog> catalog,
                 std::shared_ptr<payment::Terminal> terminal, std::shared_ptr<fiscal::Fiscal> fiscal,
                 std::shared_ptr<Store> store, base::Clock now)
    : lane_id_(std::move(lane_id)),
      now_(base::RequireClock(std::move(now), "lane: the service")),
      log_(StderrLogger()),
      monitor_wait_([](const base::Context& ctx, base::Duration interval) { return ctx.WaitFor(interval); }),
      terminal_(std::move(terminal)),
      fiscal_(std::move(fiscal)),
      store_(std::move(store)),
      rules_(std::move(rules)),
      catalog_(std::move(catalog)) {}

void Service::UseLog(std::shared_ptr<base::Logger> log) {
  base::MutexLock lock(mu_);
  // Null falls back to the shared stderr logger, so log_ is never null; StartTransaction and
  // ShoutLocked dereference it without a check.
  log_ = log ? std::move(log) : StderrLogger();
}

void Service::UseAudit(std::shared_ptr<AuditSink> audit) {
  base::MutexLock lock(mu_);
  audit_ = std::move(audit);
}

void Service::SetConsoleURL(std::string url) {
  base::MutexLock lock(mu_);
  console_url_ = std::move(url);
}

void Service::SetDemoCodes(std::vector<DemoCode> codes) {
  base::MutexLock lock(mu_);
  demo_codes_ = std::move(codes);
}

void Service::SetMonitorWait(MonitorWait wait) {
  base::MutexLock lock(mu_);
  // An empty function is ignored because calling one would throw; the wait set by the constructor
  // or an earlier call stays.
  if (wait) monitor_wait_ = std::move(wait);
}

// Needs no mutex because now_ is constant, so operations already holding mu_ can call it.
base::Time Service::Now() const { return now_(); }

// --- Settings ---

lane::Settings Service::Settings() const {
  base::MutexLock lock(mu_);
  return settings_;
}

void Service::UpdateSettings(const std::function<void(lane::Settings&)>& change) {
  base::MutexLock lock(mu_);
  // The edit happens in place under the mutex, so a concurrent Settings() copy shows either none
  // or all of the fields that change touches.
  change(settings_);
}

// --- Wiring ---

void Service::UseStaffBarcodes(std::shared_ptr<StaffBarcodeDirectory> directory) {
  base::MutexLock lock(mu_);
  staff_barcodes_ = std::move(directory);
}

std::shared_ptr<StaffBarcodeDirectory> Service::BadgeDirectory() const {
  base::MutexLock lock(mu_);
  return staff_barcodes_;
}

void Service::UseBrowser(std::shared_ptr<Browser> browser) {
  base::MutexLock lock(mu_);
  browser_ = std::move(browser);
}

void Service::UseResponses(std::shared_ptr<ResponseSink> responses) {
  base::MutexLock lock(mu_);
  responses_ = std::move(responses);
}

void Service::UseLedger(std::shared_ptr<sales::Ledger> ledger) {
  base::MutexLock lock(mu_);
  ledger_ = std::move(ledger);
}

policy::RuleSet Service::Rules() const {
  base::MutexLock lock(mu_);
  return rules_;
}

base::Status Service::SetRules(policy::RuleSet rules) {
  // Checked before locking, since it reads only the argument; an invalid rule set is therefore
  // reported as such even while the lane is busy.
  if (base::Status valid = rules.Validate(); !valid) return valid;
  base::MutexLock lock(mu_);
  if (BusyLocked()) return base::Fail(ErrBusy());
  rules_ = std::move(rules);
  NotifyLocked();
  return base::Ok();
}

base::Status Service::SetCatalog(std::shared_ptr<Catalog> catalog, std::shared_ptr<Browser> browser,
                                 std::vector<DemoCode> demo_codes) {
  if (!catalog) return base::Fail(Refusal("lane: a lane needs a catalog"));
  base::MutexLock lock(mu_);
  if (BusyLocked()) return base::Fail(ErrBusy());
  catalog_ = std::move(catalog);
  browser_ = std::move(browser);
  // With demonstration mode off, the codes passed in are dropped and demo_codes_ keeps its earlier
  // content.
  if (settings_.demo) demo_codes_ = std::move(demo_codes);
  NotifyLocked();
  return base::Ok();
}

base::Status Service::UseTerminals(Terminals terminals, std::shared_ptr<payment::Terminal> default_terminal,
                                   std::vector<PayButton> pay_buttons) {
  base::MutexLock lock(mu_);
  if (BusyLocked()) return base::Fail(ErrBusy());
  terminals_ = std::move(terminals);
  terminal_ = std::move(default_terminal);
  settings_.pay_buttons = std::move(pay_buttons);
  return base::Ok();
}

base::Status Service::UseFiscal(std::shared_ptr<fiscal::Fiscal> fiscal) {
  base::MutexLock lock(mu_);
  // Narrower than BusyLocked: a basket with live lines that is still scanning blocks SetRules but
  // not this call. From paying to printing the operator must stay the same, as the sale is
  // registered with it once the payment is approved.
  if (current_) {
    basket::Phase phase = current_->Phase();
    if (phase == basket::Phase::kPaying || phase == basket::Phase::kFiscalizing || phase == basket::Phase::kPrinting) {
      return base::Fail(ErrBusy());
    }
  }
  fiscal_ = std::move(fiscal);
  return base::Ok();
}

void Service::SetReceiptEmail(bool on) {
  base::MutexLock lock(mu_);
  receipt_email_ = on;
}

bool Service::Busy() const {
  base::MutexLock lock(mu_);
  return BusyLocked();
}

// --- Notification ---

Subscription Service::Subscribe() {
  auto queue = std::make_shared<WakeQueue>();
  {
    base::MutexLock lock(mu_);
    subscribers_.insert(queue);
  }
  // The action captures this, so the service must outlive the subscription; the queue is held by
  // shared pointer and stays valid by itself.
  return Subscription{.queue = queue, .unsubscribe = [this, queue] {
                        {
                          base::MutexLock lock(mu_);
                          subscribers_.erase(queue);
                        }
                        // Closed only after removal, so NotifyLocked can no longer reach a closed
                        // queue, and with mu_ already released.
                        queue->Close();
                      }};
}

void Service::Wake() {
  base::MutexLock lock(mu_);
  NotifyLocked();
}

void Service::NotifyLocked() {
  for (const auto& queue : subscribers_) queue->Put();
}

// --- Transactions ---

base::Status Service::StartTransaction() {
  base::MutexLock lock(mu_);
  if (!CanSellLocked()) return base::Fail(RefuseOfflineLocked());
  // A basket that has ended does not block a new one; it is simply replaced, without
  // FinishTransaction being called first.
  if (current_ && !basket::Terminal(current_->Phase())) {
    return base::Fail(Refusal("lane: a transaction is already in progress"));
  }
  // Attempt 0 plus kIdRetries further ones gives at most 11 ids. Only ErrJournalShrinks leads to
  // another round; success, a different error or the last attempt returns at once.
  for (int attempt = 0;; ++attempt) {
    base::Time now = Now();
    // Raised on each attempt, so ids made within the same second still differ: lane "A" at Unix
    // time 1000 with seq_ 5 gives "A-1000-5", and a retry gives "A-1000-6".
    ++seq_;
    std::string id = base::Sprintf("%s-%d-%d", lane_id_, now.Unix(), seq_);
    current_ = std::make_shared<basket::Basket>(basket::Basket::New(now, id, lane_id_, rules_.version));
    bag_declined_ = false;
    ClearNoticeLocked();
    ForgetCallLocked();
    base::Status stored = PersistLocked();
    // A clock set back can give an id that an earlier transaction's journal already holds.
    if (stored || attempt == kIdRetries || !base::Is(stored.error(), ErrJournalShrinks())) return stored;
    log_->Warn("transaction id already used by a stored journal; taking the next number",
               {{"lane", lane_id_}, {"transaction", id}});
  }
}

base::Status Service::FinishTransaction() {
  base::MutexLock lock(mu_);
  if (!current_) return base::Ok();
  if (!basket::Terminal(current_->Phase())) return base::Fail(Refusal("lane: this transaction is not finished"));
  // Cleared separately because ForgetBasketLocked leaves the notice alone.
  ClearNoticeLocked();
  ForgetBasketLocked();
  NotifyLocked();
  return base::Ok();
}

base::Status Service::SelectLanguage(const std::string& language) {
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  if (base::Status chosen = current_->SelectLanguage(Now(), language); !chosen) return chosen;
  return PersistLocked();
}

// --- Internal operations ---

void Service::SetNoticeLocked(Notice notice) { notice_ = notice; }

void Service::ClearNoticeLocked() { notice_.reset(); }

base::Status Service::PersistLocked() {
  if (!current_) return base::Ok();
  base::Status stored = base::Ok();
  // The whole log is passed each time, not just the newest entry. Without a store nothing is
  // written and the result is Ok.
  if (store_) stored = store_->Append(current_->transaction_id, current_->Log());
  // Runs even when the append failed, because the basket in memory has already changed and screens
  // must show it.
  NotifyLocked();
  return stored;
}

// Removed lines do not count: a scanning basket whose two lines were both removed is not busy.
bool Service::BusyLocked() const {
  if (!current_ || basket::Terminal(current_->Phase())) return false;
  for (const basket::Line& line : current_->AllLines()) {
    if (!line.removed) return true;
  }
  return false;
}

// Gives a copy, so editing it leaves the basket untouched; a removed line is reported like an
// unknown id.
std::optional<basket::Line> Service::LineLocked(int64_t line_id) const {
  if (!current_) return std::nullopt;
  for (const basket::Line& line : current_->AllLines()) {
    if (line.id == line_id && !line.removed) return line;
  }
  return std::nullopt;
}

void Service::ForgetCallLocked() { call_.reset(); }

// The declined bag offer and the call for help belong to one customer and must not reach the next.
// Only this reference to the basket is released; a payment in flight that shares it keeps it
// alive.
void Service::ForgetBasketLocked() {
  current_.reset();
  bag_declined_ = false;
  ForgetCallLocked();
}

// The first source that applies wins: configured buttons, a single "pay" button when the terminal
// lets the customer choose, one button per terminal method, and finally "card". The list is
// therefore never empty.
std::vector<PayButton> Service::PayButtonsLocked() const {
  if (!settings_.pay_buttons.empty()) return settings_.pay_buttons;
  if (terminal_) {
    payment::Capabilities capabilities = terminal_->Capabilities();
    if (capabilities.customer_chooses_method) return {PayButton{.id = "pay", .method = payment::Method::kNone}};
    if (!capabilities.methods.empty()) {
      std::vector<PayButton> buttons;
      for (payment::Method method : capabilities.methods) {
        buttons.push_back(PayButton{.id = payment::String(method), .method = method});
      }
      return buttons;
    }
  }
  return {PayButton{.id = "card", .method = payment::Method::kCard}};
}

// An unknown or null named terminal falls back to the default one and fails only without a
// default. With no name and no default, the first non-null terminal in name order is taken: given
// "a" and "b", an empty name yields "a", while "c" is an error.
base::Result<std::shared_ptr<payment::Terminal>> Service::TerminalForLocked(const std::string& name) const {
  if (!name.empty()) {
    auto it = terminals_.find(name);
    if (it != terminals_.end() && it->second) return it->second;
    if (!terminal_) return base::Fail(base::Errorf("lane: no payment terminal called %q", name));
  }
  if (terminal_) return terminal_;
  for (const auto& [terminal_name, terminal] : terminals_) {
    if (terminal) return terminal;
  }
  return base::Fail(Refusal("lane: this lane has no payment terminal"));
}

std::string Service::ConsoleURLLocked() const {
  if (console_url_.empty() || CanSellLocked()) return "";
  return console_url_;
}

void Service::ShoutLocked(const base::Status& status, std::string_view message) const {
  if (status) return;
  // The transaction field is left empty when there is no basket, so failures can be logged after
  // it was dropped too.
  log_->Err(message, {{"lane", lane_id_},
                      {"transaction", current_ ? current_->transaction_id : std::string()},
                      {"err", status.error()}});
}

}  // namespace lane
