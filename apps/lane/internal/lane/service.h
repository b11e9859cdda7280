// The lane service: the one current transaction of a lane and all its live state, behind one
// mutex. The lane server calls its customer and staff operations, the process builds and wires
// it and runs its monitors, the manager console store pushes rules, catalogues, hours and
// settings into it, and the shop link reports connectivity. Every basket change is journalled
// whole through Store and wakes every subscriber.
//
// Safe from any thread. The lane id and the clock are constant after construction, the
// first-run flag is an atomic, and every other member is guarded by the one mutex (annotated,
// and checked by clang's thread-safety analysis). Lock order: the manager console store's lock
// is taken before the service's mutex; the journal's, the audit journal's and the database's
// locks are taken after it, so none of the interfaces the service calls under its mutex may
// call back into it. Methods named ...Locked expect the mutex held. Slow peers are called
// outside the mutex where stated (health probes, the badge look-up); the fiscal operator's shift
// call runs under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/lane/internal/lane/bag.h"
#include "apps/lane/internal/lane/health.h"
#include "apps/lane/internal/lane/lane.h"
#include "apps/lane/internal/lane/notice.h"
#include "apps/lane/internal/lane/recovery.h"
#include "apps/lane/internal/lane/request.h"
#include "apps/lane/internal/lane/shift.h"
#include "apps/lane/internal/lane/snapshot.h"
#include "apps/lane/internal/lane/wake_queue.h"
#include "core/base/context.h"
#include "core/base/log.h"
#include "core/base/mutex.h"
#include "core/base/time.h"
#include "core/basket/basket.h"
#include "core/fiscal/fiscal.h"
#include "core/hub/receipt_email.h"
#include "core/payment/payment.h"
#include "core/policy/policy.h"
#include "core/sales/sales.h"

namespace lane {

// What Subscribe gives: the queue and the action that ends the subscription (removes the queue,
// then closes it). Call the action once, when the subscriber stops listening.
struct Subscription {
  std::shared_ptr<WakeQueue> queue;
  std::function<void()> unsubscribe;
};

// The settings the manager console store replaces while the lane runs (settings saved, a shop
// server's shared settings applied, first run, a new logo). Read and replaced only through the
// service, under its mutex.
struct Settings {
  std::string store_name{};
  std::map<std::string, std::string> theme{};  // custom-property name to value
  bool demo = false;                           // demonstration codes are offered
  std::vector<std::string> languages{};        // offered to the customer, in order
  std::string manual_weight{};                 // "customer", "off", anything else: staff only
  bool charges_vat = false;                    // the shop is a VAT payer
  std::vector<std::string> bag_skus{};         // bags offered, in offer order
  std::vector<PayButton> pay_buttons{};        // empty: derived from the default terminal
  std::string logo_url{};

  bool operator==(const Settings&) const = default;
};

// What the fiscal register last said about its own shift.
struct FiscalShiftState {
  bool known = false;
  bool open = false;
  int64_t number = 0;
  base::Time checked_at{};

  bool operator==(const FiscalShiftState&) const = default;
};

// The customer's call for help: when it was first made and the latest reason given.
struct AttendantCall {
  base::Time at{};
  std::string reason{};
};

// How long a purchase, its status query and its fiscal registration may take together.
inline constexpr base::Duration kPayLimit = base::seconds(240);

// The context a pay command runs under: the request's values without its cancellation, so that
// the payment survives the screen closing, ended after kPayLimit. Call the cancel function
// once the payment returned.
std::pair<base::Context, base::Context::CancelFunc> PayContext(const base::Context& request);

// Waits one interval of a monitor: true when ctx ended first. The default waits on the context.
using MonitorWait = std::function<bool(const base::Context& ctx, base::Duration interval)>;

class Service {
 public:
  using Terminals = std::map<std::string, std::shared_ptr<payment::Terminal>>;

  // A service over these, with no subscribers and nothing contacted. The terminal may be null
  // (no default terminal); the catalogue, the fiscal operator and the store should not be. now
  // is the service clock every operation reads; an empty one ends the process
  // (base::RequireClock).
  static std::unique_ptr<Service> New(std::string lane_id, policy::RuleSet rules, std::shared_ptr<Catalog> catalog,
                                      std::shared_ptr<payment::Terminal> terminal,
                                      std::shared_ptr<fiscal::Fiscal> fiscal, std::shared_ptr<Store> store,
                                      base::Clock now);

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // --- Assembly: called by the process before serving and before any monitor starts; each
  // takes the mutex, so a later call is safe too and holds from the next operation on. ---

  const std::string& LaneID() const { return lane_id_; }
  // The service clock's reading (what the lane server hands a scan as its time).
  base::Time Now() const;
  // The log; a logger to standard error until set (null: that logger again).
  void UseLog(std::shared_ptr<base::Logger> log);
  void UseAudit(std::shared_ptr<AuditSink> audit);
  // The staff console's address, shown to the customer only while the lane cannot sell.
  void SetConsoleURL(std::string url);
  void SetDemoCodes(std::vector<DemoCode> codes);
  // How the monitors wait between checks (null: unchanged); each monitor reads it as it starts.
  void SetMonitorWait(MonitorWait wait);

  // --- Settings replaced while running. ---

  // A copy of the current settings.
  lane::Settings Settings() const;
  // Runs change on the settings with the mutex held; the one way the manager console store
  // replaces them (holding its own lock first is allowed). change must not call the service.
  // Wakes nobody.
  void UpdateSettings(const std::function<void(lane::Settings&)>& change);

  // --- Wiring, each under the mutex. ---

  void UseStaffBarcodes(std::shared_ptr<StaffBarcodeDirectory> directory);
  // The current badge directory; null when none.
  std::shared_ptr<StaffBarcodeDirectory> BadgeDirectory() const;
  // Replaces the browser (null: no product picker); wakes nobody.
  void UseBrowser(std::shared_ptr<Browser> browser);
  void UseResponses(std::shared_ptr<ResponseSink> responses);
  void UseLedger(std::shared_ptr<sales::Ledger> ledger);
  // A copy of the current rule set.
  policy::RuleSet Rules() const;
  // Validate of the rule set first (its error returned unchanged), then ErrBusy() while a
  // customer is at the lane; else replaces it and wakes subscribers.
  base::Status SetRules(policy::RuleSet rules);
  // "lane: a lane needs a catalog" for a null catalogue, ErrBusy() while a customer is at the
  // lane; else replaces catalogue and browser (which may be null), keeps the demonstration
  // codes only while demonstration mode is on, and wakes subscribers.
  base::Status SetCatalog(std::shared_ptr<Catalog> catalog, std::shared_ptr<Browser> browser,
                          std::vector<DemoCode> demo_codes);
  // ErrBusy() while a customer is at the lane; else replaces the named terminals, the default
  // terminal and the pay buttons together. Wakes nobody.
  base::Status UseTerminals(Terminals terminals, std::shared_ptr<payment::Terminal> default_terminal,
                            std::vector<PayButton> pay_buttons);
  // ErrBusy() while the basket is paying, fiscalizing or printing; else replaces the fiscal
  // operator. Wakes nobody.
  base::Status UseFiscal(std::shared_ptr<fiscal::Fiscal> fiscal);
  // Turns the receipt e-mail offer on or off; wakes nobody.
  void SetReceiptEmail(bool on);
  // True while a basket is in a phase that has not ended and holds a live line.
  bool Busy() const;

  // --- Change notification. ---

  // A new one-slot queue woken by every state change; bursts collapse into one signal.
  Subscription Subscribe();
  // Wakes every subscriber without changing anything.
  void Wake();

  // --- Transactions. ---

  // The selling gate's refusal when the lane may not sell; "lane: a transaction is already in
  // progress" while a basket has not ended; else a new basket in "scanning", journalled. A
  // journal error is returned and the new basket stays current. A transaction id already used
  // by a longer stored journal is passed over for the next sequence number, up to 10 times.
  base::Status StartTransaction();
  // Forgets an ended basket and wakes subscribers; nothing without a basket; "lane: this
  // transaction is not finished" otherwise.
  base::Status FinishTransaction();
  // "lane: no transaction" without a basket; the basket's own refusal unchanged; else journalled.
  base::Status SelectLanguage(const std::string& language);

  // --- Health, hours and the selling gate. ---

  lane::Health Health() const;
  // Records the fiscal operator's and the shop server's reachability; wakes every time.
  void SetConnectivity(bool fiscal_online, bool server_online, std::string detail);
  // A fiscal verdict of a lane without a shop server: the shop server counts as up.
  void SetHealth(const lane::Health& verdict);
  // Records the terminal's reachability; wakes only on its first result or a change of it.
  void SetTerminalHealth(bool online, std::string detail);
  // Asks the default terminal once, outside the mutex, when it offers a health probe; a
  // terminal without one, or none at all, counts as up.
  void ProbeTerminal(const base::Context& ctx);
  // Probes at once (even when ctx has already ended) and then every interval until ctx ends,
  // each probe bounded by the interval; a probe that has not answered within it counts as down.
  // An interval of zero or less is 15 s.
  void MonitorTerminal(const base::Context& ctx, base::Duration interval);
  // Asks the fiscal operator's status outside the mutex, takes over its shift, records the
  // verdict and returns the new health.
  lane::Health CheckFiscal(const base::Context& ctx);
  // As CheckFiscal, but the verdict (server_online true) is only returned, not recorded.
  lane::Health ProbeFiscal(const base::Context& ctx);
  // CheckFiscal at once and once per interval, each under a time limit of the interval, until
  // ctx ends. An interval of zero or less is 10 s.
  void MonitorFiscal(const base::Context& ctx, base::Duration interval);
  // Replaces the working hours and wakes subscribers.
  void SetHours(int from, int to, bool limited);
  // Whether the service clock, in the shop's time zone, is within the working hours.
  bool WithinHours() const;

  // --- Scanning, quantities and attendant requests. ---

  // One scanned code (symbology "ean13" when the sender gave none). The trimmed code is first
  // looked up as a staff badge outside the mutex; a badge approves every waiting age check. Else
  // a marking code is attached or added, a label decoded or a GTIN looked up. Refusals: the
  // selling gate's, "lane: cannot scan while %s" (notice "payment_in_progress"), "lane: no
  // transaction", "lane: no age confirmation is waiting", the look-up and decoding refusals with
  // their notices, and the basket's own. Badge codes appear in no error text. at and source,
  // the sender's time and origin of the scan, are not used: lines take the service clock's time.
  base::Status Scan(std::string_view code, std::string_view symbology, base::Time at, std::string_view source);
  // The browser's picker groups for the current rule set; empty without a browser.
  std::vector<products::Group> Picker(std::string_view language);
  // The browser's picker search when it offers one, else its search; empty without a browser.
  std::vector<products::Entry> SearchProducts(std::string_view query, std::string_view language, int limit);
  // Adds a picker article or a bag of the bag offer: "lane: this lane has no product picker",
  // "lane: items can only be added while scanning", the selling gate, "lane: product %q is not on
  // the picker" (never for a bag SKU), "lane: no product %q"; an earlier age approval carries
  // over to it.
  base::Status AddBySKU(std::string_view sku);
  // As AddBySKU by short code ("lane: no product with code %q"), without the selling gate.
  base::Status AddByPLU(std::string_view plu);
  // Adds or takes away whole pieces; a line taken below one piece is removed. Refuses "lane: no
  // transaction", "lane: no line %d", "lane: a weighed line changes by weight, not by count",
  // "lane: quantity too large".
  base::Status ChangeQty(int64_t line_id, int64_t delta);
  // Removes a live line with the reason and staff id (both may be empty).
  base::Status RemoveLine(int64_t line_id, std::string reason, std::string staff_id);
  // Sets a line's quantity through the basket. A typed weight ("customer", "attendant") applies
  // only to a weighed line ("lane: this line is counted, not weighed") and is at most 999999 g
  // ("lane: a weight is at most 999.999 kg"); a quantity whose line total would leave the 64-bit
  // range is refused ("lane: quantity too large").
  base::Status SetQty(int64_t line_id, money::Qty qty, basket::QtySource source, std::string staff_id);
  // The customer's typed weight in grams; accepted only while ManualWeight is "customer", else
  // notice "weight_needs_staff", subscribers woken, ErrWeightFromScales().
  base::Status SetCustomerWeight(int64_t line_id, money::Qty grams);
  // An attendant's typed weight, audited "weight_set". Refuses nobody ("lane: a weight set by
  // staff needs a signed-in attendant"), ManualWeight "off" ("lane: this lane does not accept
  // typed weights at all"), "lane: no line %d", and SetQty's refusals.
  base::Status SetStaffWeight(int64_t line_id, money::Qty grams, const Staff& staff);
  // The customer declines the bag offer for this transaction; wakes subscribers; never fails.
  base::Status DeclineBag();
  // ManualWeight is "customer".
  bool CustomerMayWeigh() const;

  // The customer asks for help: the first call's time is kept, the latest reason wins; notice
  // "attendant_called". Never fails.
  base::Status CallAttendant(std::string reason);
  // Settles a pending call (audited, response timed); nothing to do without one.
  base::Status AnswerCall(const Staff& staff);
  // Approves a line waiting for an age check and every other live line needing that age or a
  // lower one. Refuses nobody, "lane: no transaction", "lane: no line %d", "lane: line %d is not
  // waiting for an age check", and the basket's refusal.
  base::Status ApproveAge(int64_t line_id, const Staff& staff);
  // Removes a live line for want of an age confirmation (reason default "age not confirmed").
  base::Status RefuseAge(int64_t line_id, std::string reason, const Staff& staff);
  // Confirms that a marked article's package carries no marking code.
  base::Status ConfirmPackageUnmarked(int64_t line_id, const Staff& staff);
  // Removes a live line on an attendant's word (reason default "removed by attendant").
  base::Status StaffRemoveLine(int64_t line_id, std::string reason, const Staff& staff);

  // --- Payment, recovery, refunds and the fiscal shift. ---

  // Pays with the pay button whose id is button_id, or with the only button when there is one;
  // "lane: no payment button %q" otherwise. Then as Pay.
  base::Status PayBy(const base::Context& ctx, const std::string& button_id);
  // Pays the current basket by method on the default terminal: checks the lane may take money,
  // journals a payment intent, calls the terminal with the mutex released (a second pay meets
  // the basket's wrong-phase refusal), resolves an unknown outcome with Status, records the
  // answer and, once approved, registers the sale with the fiscal operator, completes the
  // basket and writes the sale to the ledger. ctx bounds all three calls together. A declined
  // or cancelled answer succeeds with the notice payment_declined; every refusal sets its
  // notice as documented by the lane's notice table.
  base::Status Pay(const base::Context& ctx, payment::Method method);
  // Registers again the sale of a basket left in "fiscalizing", under the same transaction id
  // as its request id; "lane: nothing to fiscalize" for anything else.
  base::Status RetryFiscalization(const base::Context& ctx);
  // Voids the current basket and drops it. "lane: no transaction" without a basket; refused
  // with "lane: a payment is in progress at the terminal; wait for it to finish" while its
  // purchase call runs; the basket's own refusal unchanged (an approved payment stands). A
  // journal error is returned and the voided basket stays current.
  base::Status Void(const std::string& reason, const std::string& by);
  // Suspends the current basket (the customer goes to a staffed lane) and drops it; as Void,
  // the basket refusing any phase but "scanning".
  base::Status Suspend(const std::string& reason, const std::string& by);
  // Void and Suspend on a signed-in staff member's behalf, audited as "basket_voided" and
  // "basket_suspended" with the transaction that was current; nothing is audited on a refusal.
  base::Status StaffVoid(const Staff& staff, const std::string& reason);
  base::Status StaffSuspend(const Staff& staff, const std::string& reason);

  // Settles every transaction whose journal has not ended, each under the mutex with the
  // terminal and fiscal calls: resolves unknown payments, registers paid sales, completes
  // registered receipts. The current basket is the same afterwards. The error is set only when
  // the journals cannot be read, and then there are no outcomes; an unreadable journal becomes
  // an outcome that needs a person.
  base::Result<std::vector<RecoveryOutcome>> Recover(const base::Context& ctx);

  // The ledger's sale with that fiscal id; ErrNoLedger() without a ledger. Queried outside the
  // mutex.
  base::Result<std::optional<sales::Sale>> FindSale(const std::string& fiscal_id);
  // The n newest sales; ErrNoLedger() without a ledger. Queried outside the mutex.
  base::Result<std::vector<sales::Sale>> RecentSales(int n);
  // Returns the money of the chosen lines (their sale indexes) of an earlier receipt of this
  // lane through the default terminal and registers the refund receipt, under the mutex for
  // the whole run. The record as it stands at the end comes back with the error; it is empty
  // when the refund was refused before anything was written.
  std::pair<sales::Refund, base::Status> Refund(const base::Context& ctx, const std::string& fiscal_id,
                                                const std::vector<int>& lines, const std::string& reason,
                                                const Staff& staff);

  // The shift as staff see it: the register's view when it is known, else the lane's own.
  ShiftState Shift() const;
  // The fiscal operator's X report; "lane: no fiscal shift is open" without a lane shift.
  base::Result<fiscal::Report> XReport(const base::Context& ctx);
  // The Z report by a manager: "lane: no fiscal shift is open", "lane: closing a shift needs a
  // manager", ErrBusy() while a basket has not ended, or the operator's error; on success the
  // lane's shift is cleared, audited and subscribers woken.
  base::Result<fiscal::Report> CloseShift(const base::Context& ctx, const Staff& staff);
  // Drops the lane's shift when the register says its shift is closed and there is no basket
  // at all; true when it did.
  bool CloseEmptyPendingShift();
  // Asks the fiscal operator, under the mutex, to open a shift (request id "%s-shift-%d" with
  // the lane id and the Unix seconds); its error is returned unchanged and the shift kept;
  // on success the shift is the lane's and subscribers are woken.
  base::Status OpenShift(const base::Context& ctx, const std::string& cashier_id);
  // OpenShift with the staff member's id as cashier id, audited "shift_opened"; refuses staff
  // who are not managers with "lane: opening a shift needs a manager".
  base::Status OpenShiftAs(const base::Context& ctx, const Staff& staff);
  // The ledger's refunds still pending, oldest first; ErrNoLedger() without a ledger.
  base::Result<std::vector<sales::Refund>> UnfinishedRefunds();
  // Receipts waiting for the shop server and the time of the oldest; 0 and the zero time when
  // the ledger keeps no such queue.
  std::pair<int64_t, base::Time> Backlog();
  // The ledger's totals of the lane's shift; empty without a shift; ErrNoLedger() without a
  // ledger.
  base::Result<sales::Totals> ShiftTotals();

  // --- Screen documents and the receipt e-mail record. ---

  // The customer-screen document, built whole under the mutex. Never fails.
  lane::Snapshot Snapshot();
  // The customer-screen document and the attendant request list from one hold of the mutex, so
  // both describe the same state; each reads the clock for itself.
  std::pair<lane::Snapshot, std::vector<Request>> SnapshotAndRequests();
  // The attendant console document, built whole under the mutex.
  lane::AttendantView AttendantSnapshot();
  // The receipt on the customer screen as an e-mail record with an empty recipient; none when
  // the screen shows no receipt. Takes the mutex through Snapshot only.
  std::optional<hub::ReceiptEmail> ReceiptForEmail();
  // The first-run flag the customer screen shows as its set-up view; read and written without
  // the mutex.
  void SetSetupNeeded(bool needed);
  bool SetupNeeded() const;
  // A lane starting in first run: keeps the runner (under the mutex) and raises the flag.
  void UseSetup(std::shared_ptr<SetupRunner> runner);
  // The first-run runner; null when the lane was not started in first run.
  std::shared_ptr<SetupRunner> Setup() const;

 private:
  friend class ServicePeer;  // the tests' window on internal state

  Service(std::string lane_id, policy::RuleSet rules, std::shared_ptr<Catalog> catalog,
          std::shared_ptr<payment::Terminal> terminal, std::shared_ptr<fiscal::Fiscal> fiscal,
          std::shared_ptr<Store> store, base::Clock now);

  void NotifyLocked() REQUIRES(mu_);
  void SetNoticeLocked(Notice notice) REQUIRES(mu_);
  void ClearNoticeLocked() REQUIRES(mu_);
  base::Status PersistLocked() REQUIRES(mu_);
  bool BusyLocked() const REQUIRES(mu_);
  // The live line with that id; none without a basket.
  std::optional<basket::Line> LineLocked(int64_t line_id) const REQUIRES(mu_);
  void ForgetCallLocked() REQUIRES(mu_);
  void ForgetBasketLocked() REQUIRES(mu_);
  std::vector<PayButton> PayButtonsLocked() const REQUIRES(mu_);
  base::Result<std::shared_ptr<payment::Terminal>> TerminalForLocked(const std::string& name) const REQUIRES(mu_);
  std::string ConsoleURLLocked() const REQUIRES(mu_);
  // One error line with the lane, the transaction and err; nothing for an Ok status.
  void ShoutLocked(const base::Status& status, std::string_view message) const REQUIRES(mu_);

  bool WithinHoursLocked() const REQUIRES(mu_);
  bool CanSellLocked() const REQUIRES(mu_);
  base::Error RefuseOfflineLocked() REQUIRES(mu_);
  bool TerminalOKLocked() const REQUIRES(mu_);
  void SetConnectivityLocked(bool fiscal_online, bool server_online, std::string detail) REQUIRES(mu_);
  // Takes the register's view of its shift from status. shift_changes is the lane's count of its
  // own openings and closings when the status was asked for: a status asked for before the lane
  // itself opened or closed a shift describes the register before that and is not taken.
  void SyncFiscalShift(const base::Result<fiscal::Status>& status, int64_t shift_changes);
  lane::Health FiscalVerdict(const base::Context& ctx);
  // Asks the default terminal's probe under ctx and records the answer. For a monitor's probe
  // the answer is dropped when the monitor's context ended meanwhile, and a late one is down.
  void RunTerminalProbe(const base::Context& ctx, const base::Context* monitor);
  // A copy of how the monitors wait, taken as a monitor starts.
  MonitorWait MonitorWaitOf() const;

  // Scanning, quantities and attendant requests.
  base::Status ApproveAgesByBadgeLocked(const Staff& staff) REQUIRES(mu_);
  base::Status ScanMarkingLocked(std::string_view code) REQUIRES(mu_);
  base::Status ScanBarcodeLocked(std::string_view code) REQUIRES(mu_);
  // Gives a new line the basket's strongest earlier age approval when it covers the line's age.
  void CarryAgeToLineLocked(int64_t line_id) REQUIRES(mu_);
  // The highest approved age among the live lines and its approver; none without one.
  std::optional<std::pair<int, std::string>> ApprovedAgeLocked() const REQUIRES(mu_);
  base::Status AddResolvedLocked(basket::ItemToAdd article) REQUIRES(mu_);
  base::Status RemoveLineLocked(int64_t line_id, std::string reason, std::string staff_id) REQUIRES(mu_);
  base::Status SetQtyLocked(int64_t line_id, money::Qty qty, basket::QtySource source, std::string staff_id)
      REQUIRES(mu_);
  bool IsPackagingLocked(std::string_view sku) const REQUIRES(mu_);
  std::vector<BagOffer> BagOffersLocked(std::string_view language) REQUIRES(mu_);
  // The basket's language, "ru" when it has none or there is no basket.
  std::string LanguageLocked() const REQUIRES(mu_);
  // The request list, urgent first, then by the start of the wait, else in building order.
  std::vector<Request> RequestsLocked() REQUIRES(mu_);
  Request RequestForLocked(int64_t line_id, std::string item, std::string photo, base::Time now,
                           const policy::Block& block, std::string_view language) const REQUIRES(mu_);
  // Fills time, lane, staff and transaction and hands the entry to the audit journal, if any.
  void AuditLocked(const Staff& staff, AuditEntry entry) REQUIRES(mu_);
  bool LineNeedsAgeLocked(int64_t line_id) const REQUIRES(mu_);
  base::Time LineAddedAtLocked(int64_t line_id) const REQUIRES(mu_);
  base::Time PaymentAtLocked() const REQUIRES(mu_);
  void CarryAgeLocked(int age, const Staff& staff) REQUIRES(mu_);
  void RecordResponseLocked(std::string_view kind, base::Time since, std::string_view action, int64_t line_id,
                            const Staff& staff) REQUIRES(mu_);
  // Payment, recovery, refunds and the fiscal shift.
  base::Status PayWith(const base::Context& ctx, const PayButton& button);
  std::optional<PayButton> FindButtonLocked(const std::string& id) const REQUIRES(mu_);
  static payment::Method MethodFor(const payment::Terminal& terminal);
  // Records a terminal answer on the current basket; an approval it refuses is logged, kept as
  // an unknown outcome and handed to an attendant.
  base::Status RecordAnswerLocked(const std::string& key, const payment::Auth& auth) REQUIRES(mu_);
  base::Status ResolveLocked(const base::Context& ctx, const std::string& key, const std::string& process_id)
      REQUIRES(mu_);
  base::Status CompleteLocked(const base::Context& ctx) REQUIRES(mu_);
  void RecordSaleLocked(const fiscal::SaleRequest& request, const fiscal::Receipt& receipt) REQUIRES(mu_);
  void RefuseBasketLocked() REQUIRES(mu_);
  base::Status EndBasket(bool void_it, const std::string& reason, const std::string& by);
  base::Status StaffEnd(bool void_it, const Staff& staff, const std::string& reason);
  std::string EndedBasketID() const;
  RecoveryOutcome RecoverOne(const base::Context& ctx, basket::Basket basket);
  base::Status MayRefundLocked(const Staff& staff) const REQUIRES(mu_);
  base::Result<payment::Auth> ReturnMoneyLocked(const base::Context& ctx, const sales::Refund& refund,
                                                const sales::Payment& paid) REQUIRES(mu_);
  std::pair<sales::Refund, base::Status> FailRefundLocked(sales::Refund refund, sales::State state, std::string note)
      REQUIRES(mu_);
  void AuditRefundLocked(const sales::Refund& refund, std::string action, std::string item, std::string reason)
      REQUIRES(mu_);

  // Screen documents.
  base::Time ShopTimeLocked(const base::Time& t) const REQUIRES(mu_);
  lane::Snapshot SnapshotLocked() REQUIRES(mu_);
  lane::AttendantView AttendantViewLocked() REQUIRES(mu_);
  LineView LineViewLocked(std::string_view language, const std::vector<policy::Block>& blocks, const basket::Line& line)
      REQUIRES(mu_);
  std::vector<PayButtonView> PayButtonViewsLocked() const REQUIRES(mu_);
  ReceiptView ReceiptViewLocked(std::string_view language, const base::Time& now) REQUIRES(mu_);
  // The recovery plan's reason when the basket needs more than discarding; empty otherwise.
  std::string RecoveryTextLocked() const REQUIRES(mu_);

  // Constant after construction.
  const std::string lane_id_;
  const base::Clock now_;

  // Every other member but setup_needed_ is guarded by mu_.
  mutable base::Mutex mu_;
  // Assembly.
  std::shared_ptr<base::Logger> log_ GUARDED_BY(mu_);
  std::shared_ptr<AuditSink> audit_ GUARDED_BY(mu_);
  std::string console_url_ GUARDED_BY(mu_);
  MonitorWait monitor_wait_ GUARDED_BY(mu_);

  lane::Settings settings_ GUARDED_BY(mu_);
  std::vector<DemoCode> demo_codes_ GUARDED_BY(mu_);
  std::shared_ptr<payment::Terminal> terminal_ GUARDED_BY(mu_);
  Terminals terminals_ GUARDED_BY(mu_);
  std::shared_ptr<fiscal::Fiscal> fiscal_ GUARDED_BY(mu_);
  std::shared_ptr<Store> store_ GUARDED_BY(mu_);
  policy::RuleSet rules_ GUARDED_BY(mu_);
  std::shared_ptr<Catalog> catalog_ GUARDED_BY(mu_);
  std::shared_ptr<Browser> browser_ GUARDED_BY(mu_);
  std::shared_ptr<ResponseSink> responses_ GUARDED_BY(mu_);
  std::shared_ptr<sales::Ledger> ledger_ GUARDED_BY(mu_);
  std::shared_ptr<StaffBarcodeDirectory> staff_barcodes_ GUARDED_BY(mu_);
  std::shared_ptr<SetupRunner> setup_run_ GUARDED_BY(mu_);   // only for a lane started in first run
  std::shared_ptr<basket::Basket> current_ GUARDED_BY(mu_);  // shared with a payment in flight
  fiscal::Shift shift_ GUARDED_BY(mu_);                      // an empty id: no shift
  FiscalShiftState fiscal_shift_ GUARDED_BY(mu_);
  int64_t shift_changes_ GUARDED_BY(mu_) = 0;  // counts the lane's own openings and closings
  int64_t seq_ GUARDED_BY(mu_) = 0;
  std::optional<Notice> notice_ GUARDED_BY(mu_);  // the notice the customer screen shows
  bool receipt_email_ GUARDED_BY(mu_) = false;
  bool bag_declined_ GUARDED_BY(mu_) = false;
  std::optional<AttendantCall> call_ GUARDED_BY(mu_);  // the customer's pending call for help
  Hours hours_ GUARDED_BY(mu_);
  lane::Health health_ GUARDED_BY(mu_);
  std::optional<bool> terminal_up_ GUARDED_BY(mu_);  // the last probe's verdict; none before the first
  std::set<std::shared_ptr<WakeQueue>> subscribers_ GUARDED_BY(mu_);

  // Payment, recovery, refunds and the fiscal shift.
  payment::Stage pay_stage_ GUARDED_BY(mu_);                // the progress of the purchase in flight; empty when none
  std::shared_ptr<basket::Basket> paying_ GUARDED_BY(mu_);  // the basket whose purchase call is in flight

  // Screen documents: read and written without the mutex.
  std::atomic<bool> setup_needed_{false};  // first-run setup is pending
};

}  // namespace lane
