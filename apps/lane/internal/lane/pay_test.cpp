/*
 * Drives Service::Pay and its neighbours (PayBy, RetryFiscalization, Void, Suspend and the staff
 * forms) against scripted fakes, then against the simulated terminal and register. A test opens a
 * shift, starts a basket with a line, queues terminal or register answers and pays. It then
 * compares the basket's phase and intents, the shown notice, the journal, the ledger and the audit
 * entries. Fakes give a default success when nothing is queued, so a failure has to be queued
 * before the call it should hit. The last test checks the lifetime of the pay context alone,
 * without a service.
 */
#include <gtest/gtest.h>

#include "apps/lane/internal/lane/test_util.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/testsupport/ledger.h"

namespace lane {
namespace {

using payment::Outcome;

// The context is built on first use and lives until the process ends, so the returned reference
// stays valid in every test.
const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Builds an answer that carries a decided outcome and no failing status. The amount is in tiyn, so
// 40000 reads as 400.00 in error texts. Only an approval gets an rrn, which lets a test check that
// the number survives in the intent.
payment::AuthResult Answer(Outcome outcome, int64_t tiyn, std::string process_id) {
  return payment::AuthResult{.auth = {.outcome = outcome,
                                      .process_id = std::move(process_id),
                                      .amount = money::Amount(tiyn),
                                      .method = payment::Method::kCard,
                                      .rrn = outcome == Outcome::kApproved ? "rrn-x" : ""}};
}

// Builds a call that failed. The process id is still filled in, because a later Status query needs
// it, and %w keeps the cause findable with base::Is while adding the "terminal: " prefix that the
// expected messages contain.
payment::AuthResult Failure(const base::Error& cause, std::string process_id) {
  return payment::AuthResult{.auth = {.process_id = std::move(process_id)},
                             .status = base::Fail(base::Errorf("terminal: %w", cause))};
}

// Success becomes an empty string, so one EXPECT_EQ covers both "no error" and the exact message.
std::string ErrText(const base::Status& s) { return s ? "" : s.error().Message(); }

// Adds a ledger and an audit log to the service that ServiceTest provides. GoogleTest builds a new
// fixture for each test, so queued errors and recorded entries do not leak from one test to the
// next.
class PayTest : public ServiceTest {
 protected:
  PayTest() : ledger_(std::make_shared<testsupport::FakeLedger>()), audit_(std::make_shared<lanetest::FakeAudit>()) {
    service_->UseLedger(ledger_);
    service_->UseAudit(audit_);
  }
  // Dereferences without a check, so call it only while the service holds a basket. After a
  // successful void or suspend the pointer is null, and tests look at ServicePeer::Current
  // directly.
  const basket::Basket& Current() { return *ServicePeer::Current(*service_); }
  // The last recorded answer of the basket's last intent.
  const basket::PaymentIntent& LastIntent() { return Current().Intents().back(); }

  // The fixture and the service share both objects, so a test can queue errors and read the
  // records while the service is using them.
  std::shared_ptr<testsupport::FakeLedger> ledger_;
  std::shared_ptr<lanetest::FakeAudit> audit_;
};

// Every row of the payment outcome table, with a terminal and a register scripted by the test.
TEST_F(PayTest, OutcomeTableWithAScriptedTerminal) {
  // Expected back with its text unchanged, which is why the err column says just "fiscal: down".
  const base::Error kDown = base::Error::New("fiscal: down");
  // The first columns script the terminal and the register, the rest are expectations. An empty
  // err means Pay returns success, and that includes a decline or a cancellation: the outcome is
  // known, so it is not an error.
  struct Case {
    const char* name;
    std::vector<payment::AuthResult> purchase;  // empty: the default approval
    // Left empty, no Status answer is scripted for the row.
    std::optional<payment::AuthResult> status;  // what Status answers for "p-1"
    bool fiscal_fails;
    basket::Phase phase;
    // Tells whether the outcome of the payment is known, not whether the sale is finished. A
    // register failure after an approval is therefore still resolved, while an approval for the
    // wrong amount is not.
    bool resolved;
    std::string notice;
    std::string err;
    size_t sales;  // recorded in the ledger
  } cases[] = {
      {"approved", {}, {}, false, basket::Phase::kComplete, true, "thank_you", "", 1},
      {"approved, fiscal fails", {}, {}, true, basket::Phase::kFiscalizing, true, "fiscal_failed", "fiscal: down", 0},
      {"declined",
       {Answer(Outcome::kDeclined, 0, "p-1")},
       {},
       false,
       basket::Phase::kScanning,
       true,
       "payment_declined",
       "",
       0},
      {"cancelled",
       {Answer(Outcome::kCancelled, 0, "")},
       {},
       false,
       basket::Phase::kScanning,
       true,
       "payment_declined",
       "",
       0},
      {"indeterminate, status approves",
       {Failure(payment::ErrIndeterminate(), "p-1")},
       Answer(Outcome::kApproved, 50000, "p-1"),
       false,
       basket::Phase::kComplete,
       true,
       "thank_you",
       "",
       1},
      {"indeterminate, status declines",
       {Failure(payment::ErrIndeterminate(), "p-1")},
       Answer(Outcome::kDeclined, 0, "p-1"),
       false,
       basket::Phase::kScanning,
       true,
       "payment_declined",
       "",
       0},
      {"indeterminate, status fails",
       {Failure(payment::ErrIndeterminate(), "p-1")},
       Failure(payment::ErrTerminalUnreachable(), "p-1"),
       false,
       basket::Phase::kPaying,
       false,
       "payment_needs_attendant",
       "lane: could not resolve payment p-1: terminal: payment: terminal unreachable",
       0},
      {"indeterminate, status still undecided",
       {Failure(payment::ErrIndeterminate(), "p-1")},
       Failure(payment::ErrIndeterminate(), "p-1"),
       false,
       basket::Phase::kPaying,
       false,
       "payment_needs_attendant",
       "lane: could not resolve payment p-1: terminal: payment: outcome indeterminate, resolve via Status",
       0},
      {"indeterminate without process id",
       {Failure(payment::ErrIndeterminate(), "")},
       {},
       false,
       basket::Phase::kPaying,
       false,
       "payment_needs_attendant",
       "lane: payment outcome unknown and no ProcessID was captured; this needs manual reconciliation",
       0},
      {"unreachable",
       {Failure(payment::ErrTerminalUnreachable(), "")},
       {},
       false,
       basket::Phase::kPaying,
       false,
       "terminal_unavailable",
       "terminal: payment: terminal unreachable",
       0},
      {"approved for another amount",
       {Answer(Outcome::kApproved, 40000, "p-1")},
       {},
       false,
       basket::Phase::kPaying,
       false,
       "payment_needs_attendant",
       "basket: authorized 400.00 but the basket owes 500.00",
       0},
  };
  // Each row gets its own service, store and fakes, so an answer that one row leaves unused cannot
  // be taken by the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = std::make_shared<testsupport::FakeTerminal>(clock_.Func());
    auto fiscal = std::make_shared<testsupport::FakeFiscal>(clock_.Func());
    auto ledger = std::make_shared<testsupport::FakeLedger>();
    auto store = std::make_shared<lanetest::FakeStore>();
    auto service = Service::New("lane-1", Rules(), catalog_, terminal, fiscal, store, clock_.Func());
    service->UseLog(base::DiscardLogger());
    service->UseLedger(ledger);
    service->SetConnectivity(true, true, "");
    ASSERT_TRUE(service->OpenShift(Ctx(), "orvel").has_value());
    ASSERT_TRUE(service->StartTransaction().has_value());
    // The line goes straight into the basket, past the service's own add methods. The journal
    // comparison after Pay therefore also covers what was logged before the payment began. One
    // Milk() makes the basket owe 50000 tiyn, or 500.00.
    ASSERT_TRUE(ServicePeer::Current(*service)->AddItem(clock_.Now(), Milk()).has_value());
    // A row with an empty list queues nothing and so gets the terminal's default approval.
    for (const payment::AuthResult& answer : c.purchase) terminal->QueuePurchase(answer);
    // The key matches the process id in the indeterminate rows, so the scripted answer is found
    // only if Pay passes that id on to Status.
    if (c.status) terminal->SetStatus("p-1", *c.status);
    if (c.fiscal_fails) fiscal->QueueError(testsupport::FakeFiscal::Op::kSale, kDown);

    base::Status paid = service->Pay(Ctx(), payment::Method::kCard);
    // Compares the whole text, so the order and wording of each wrapping prefix are part of the
    // contract.
    EXPECT_EQ(ErrText(paid), c.err);
    const basket::Basket& b = *ServicePeer::Current(*service);
    EXPECT_EQ(b.Phase(), c.phase);
    // Asking Status settles the existing intent and must not open a second one.
    ASSERT_EQ(b.Intents().size(), 1u);
    EXPECT_EQ(b.Intents()[0].resolved, c.resolved);
    EXPECT_EQ(ShownNotice(*service), c.notice);
    // The pay stage has to be cleared on every way out of Pay, failures included, or the screen
    // would go on showing a payment in progress.
    EXPECT_EQ(ShownPayStage(*service), "");
    EXPECT_EQ(ledger->Sales().size(), c.sales);
    // The journal holds exactly what the basket holds.
    EXPECT_EQ(*store->Journal(b.transaction_id), b.Log());
    // One call even when the outcome is unknown: the service asks for the status and never charges
    // the card again to find out.
    ASSERT_EQ(terminal->Purchases().size(), 1u);
    // The key is the transaction id plus the number of the attempt, so the first attempt ends in
    // "-pay-1".
    EXPECT_EQ(terminal->Purchases()[0].idempotency_key, b.transaction_id + "-pay-1");
  }
}

// An approval the basket refuses is kept as an unknown outcome with its process id, logged at
// error level with both amounts, and handed to an attendant.
TEST_F(PayTest, ARefusedApprovalIsNeverDropped) {
  // The sink is installed before the shift opens, so it captures the whole test.
  auto sink = std::make_shared<base::MemorySink>();
  service_->UseLog(std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink}));
  Open();
  StartWithLine();
  // The terminal approves 40000 tiyn against a basket of 50000, which gives the approved=400.00
  // and owed=500.00 looked for in the log line.
  terminal_->QueuePurchase(Answer(Outcome::kApproved, 40000, "p-7"));
  ASSERT_FALSE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  EXPECT_FALSE(LastIntent().resolved);
  // The process id and the rrn must both survive the refusal, as they are what ties the unresolved
  // intent to the money the terminal took.
  EXPECT_EQ(LastIntent().auth.process_id, "p-7");
  EXPECT_EQ(LastIntent().auth.rrn, "rrn-x");
  EXPECT_EQ(*store_->Journal(Current().transaction_id), Current().Log());
  // Recovery is worked out from the basket's state: an unresolved intent with a process id leads
  // to resolving that payment, under the same id.
  EXPECT_EQ(Current().Recover().kind, basket::RecoveryKind::kResolvePayment);
  EXPECT_EQ(Current().Recover().process_id, "p-7");
  std::vector<std::string> lines = sink->Lines();
  ASSERT_FALSE(lines.empty());
  // Taking the first line also requires that nothing was logged before the error.
  const std::string& line = lines.front();
  // The key is checked only for being present; the other parts are checked with their values.
  for (const char* part : {"level=ERROR", "process=p-7", "rrn=rrn-x", "approved=400.00", "owed=500.00", "key="}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  // Void is allowed (no approval is recorded), so staff can settle it by hand.
  EXPECT_TRUE(service_->Void("staff", "s-1").has_value());
}

// One service meets each refusal in turn, and the state is repaired after each, so that the next
// check is the one that refuses. The count of zero purchases at the end covers all the steps.
TEST_F(PayTest, RefusalsBeforeTheTerminal) {
  // No basket.
  EXPECT_EQ(ErrText(service_->Pay(Ctx(), payment::Method::kCard)), "lane: no transaction");
  Open();
  // A button naming a terminal that does not exist, with no default terminal.
  ASSERT_TRUE(service_->UseTerminals({}, nullptr, {{.id = "x", .terminal = "back"}}).has_value());
  StartWithLine();
  // PayBy finds the button "x" but not the terminal "back" it names. The basket stays in scanning,
  // so the customer can still change it.
  EXPECT_EQ(ErrText(service_->PayBy(Ctx(), "x")), "lane: no payment terminal called \"back\"");
  EXPECT_EQ(ShownNotice(*service_), "terminal_unavailable");
  EXPECT_EQ(Current().Phase(), basket::Phase::kScanning);
  ASSERT_TRUE(service_->Void("test", "").has_value());
  // With terminal_ as the default and no buttons, Pay gets past the terminal lookup and the
  // following steps reach the later checks.
  ASSERT_TRUE(service_->UseTerminals({}, terminal_, {}).has_value());
  StartWithLine();
  // Offline.
  service_->SetConnectivity(false, true, "down");
  // Compared by identity and not by text, since a caller can tell this error apart with base::Is.
  EXPECT_TRUE(base::Is(service_->Pay(Ctx(), payment::Method::kCard).error(), ErrNoConnection()));
  EXPECT_EQ(ShownNotice(*service_), "no_connection");
  service_->SetConnectivity(true, true, "");
  // No shift.
  fiscal::Shift shift = ServicePeer::Shift(*service_);
  ServicePeer::SetShift(*service_, {});
  EXPECT_EQ(ErrText(service_->Pay(Ctx(), payment::Method::kCard)), "lane: no fiscal shift is open");
  EXPECT_EQ(ShownNotice(*service_), "no_shift");
  ServicePeer::SetShift(*service_, shift);
  // A journal that cannot be written before the call: the terminal is never called.
  store_->QueueAppendError(base::Error::New("disk full"));
  // The attempt is written to the journal before the terminal is called. Otherwise a crash during
  // the call could leave a charge with no trace of it.
  EXPECT_EQ(ErrText(service_->Pay(Ctx(), payment::Method::kCard)), "disk full");
  // The basket has already moved to paying in memory when the write fails, and it is not moved
  // back.
  EXPECT_EQ(Current().Phase(), basket::Phase::kPaying);
  EXPECT_EQ(terminal_->Purchases().size(), 0u);
}

// The added category and the item share restriction bit 1, and nobody has confirmed the age of 21,
// so the basket carries an open block and Pay refuses it before any terminal is involved.
TEST_F(PayTest, ABlockedBasketIsRefused) {
  policy::RuleSet rules = Rules();
  rules.categories.push_back(
      policy::Category{.id = "alcohol", .bit = policy::Restriction(1), .names = {{"ru", "Алкоголь"}}, .min_age = 21});
  ASSERT_TRUE(service_->SetRules(rules).has_value());
  Open();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  // Milk with the restriction added: the bit alone causes the block, not the product's name or
  // code.
  basket::ItemToAdd wine = Milk();
  wine.restrictions = policy::Restriction(1);
  ASSERT_TRUE(ServicePeer::Current(*service_)->AddItem(clock_.Now(), wine).has_value());
  EXPECT_EQ(ErrText(service_->Pay(Ctx(), payment::Method::kCard)), "lane: basket has unresolved compliance blocks");
  EXPECT_EQ(ShownNotice(*service_), "resolve_blocks_first");
  // Still scanning, so the block can be resolved or the line removed.
  EXPECT_EQ(Current().Phase(), basket::Phase::kScanning);
}

TEST_F(PayTest, ButtonsAndMethods) {
  Open();
  // The order of the methods matters. QR comes first, so a button that names no method pays by QR
  // here, while a button that asks for the card still gets the card.
  auto qr_first = std::make_shared<testsupport::FakeTerminal>(
      clock_.Func(), payment::Capabilities{.methods = {payment::Method::kQR, payment::Method::kCard}});
  auto no_methods = std::make_shared<testsupport::FakeTerminal>(clock_.Func(), payment::Capabilities{});
  // A null called means the button is refused. In that case the method column is not read.
  struct Case {
    const char* name;
    std::vector<PayButton> buttons;
    std::string asked;
    std::string err;
    std::shared_ptr<testsupport::FakeTerminal> called;
    payment::Method method;
  } cases[] = {
      {"one button pays whatever the id",
       {{.id = "only", .terminal = "qr", .method = payment::Method::kCard}},
       "nonsense",
       "",
       qr_first,
       payment::Method::kCard},
      {"two buttons, unknown id",
       {{.id = "a", .method = payment::Method::kCard}, {.id = "b", .method = payment::Method::kQR}},
       "zz",
       "lane: no payment button \"zz\"",
       nullptr,
       payment::Method::kNone},
      {"exact id",
       {{.id = "a", .method = payment::Method::kCard}, {.id = "b", .terminal = "qr"}},
       "b",
       "",
       qr_first,
       payment::Method::kQR},
      {"no methods: card", {{.id = "a", .terminal = "none"}, {.id = "b"}}, "a", "", no_methods, payment::Method::kCard},
  };
  // The rows share one service and the same fakes, so each must end its basket before the next one
  // starts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service_->UseTerminals({{"qr", qr_first}, {"none", no_methods}}, terminal_, c.buttons).has_value());
    StartWithLine();
    // Counts are taken relative to the start of the row because qr_first serves two rows: it goes
    // from 0 to 1 in the first and from 1 to 2 in the third.
    size_t before = c.called ? c.called->Purchases().size() : 0;
    EXPECT_EQ(ErrText(service_->PayBy(Ctx(), c.asked)), c.err);
    if (c.called) {
      ASSERT_EQ(c.called->Purchases().size(), before + 1);
      EXPECT_EQ(c.called->Purchases().back().method, c.method);
      EXPECT_EQ(c.called->Purchases().back().lane_id, "lane-1");
      // The transaction id is sent along with the purchase, which lets a terminal's record be
      // matched to its basket.
      EXPECT_EQ(c.called->Purchases().back().receipt_hint, Current().transaction_id);
      EXPECT_EQ(Current().Phase(), basket::Phase::kComplete);
      // A paid basket is released by finishing it and a refused one, still unpaid, by voiding it.
      ASSERT_TRUE(service_->FinishTransaction().has_value());
    } else {
      ASSERT_TRUE(service_->Void("test", "").has_value());
    }
  }
}

// After a decline the next attempt gets the next number; a basket started before the end of
// working hours is still paid after it.
TEST_F(PayTest, SecondAttemptAfterADeclineAndAfterHours) {
  Open();
  StartWithLine();
  // Only one answer is queued, so the second Pay falls through to the default approval.
  terminal_->QueuePurchase(Answer(Outcome::kDeclined, 0, "p-1"));
  // A decline returns success and puts the basket back into scanning, which is what allows another
  // Pay.
  ASSERT_TRUE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  service_->SetHours(0, 1, true);  // 00:00-00:01: closed at noon
  ASSERT_TRUE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  ASSERT_EQ(terminal_->Purchases().size(), 2u);
  // The number has to change: under the old idempotency key the terminal could take the new
  // attempt for a repeat of the declined one.
  EXPECT_EQ(terminal_->Purchases()[1].idempotency_key, Current().transaction_id + "-pay-2");
  EXPECT_EQ(Current().Phase(), basket::Phase::kComplete);
}

// Follows a sale whose card payment succeeds and whose receipt fails once. The retry may repeat
// the register request but not the charge.
TEST_F(PayTest, FiscalFailureAndRetryUnderTheSameRequestId) {
  Open();
  StartWithLine();
  // The basket is still scanning, so there is no paid sale to send to the register.
  EXPECT_EQ(ErrText(service_->RetryFiscalization(Ctx())), "lane: nothing to fiscalize");
  // A single queued error fails the first sale request; the retry then meets the default success.
  fiscal_->QueueError(testsupport::FakeFiscal::Op::kSale, fiscal::ErrKKMUnreachable());
  base::Status paid = service_->Pay(Ctx(), payment::Method::kCard);
  ASSERT_FALSE(paid.has_value());
  EXPECT_TRUE(base::Is(paid.error(), fiscal::ErrKKMUnreachable()));
  EXPECT_EQ(Current().Phase(), basket::Phase::kFiscalizing);
  // The failure itself is a journal event, so a basket rebuilt from the journal would know that
  // its receipt is still owed.
  EXPECT_EQ(Current().Log().back().type, "fiscal_failed");
  EXPECT_EQ(*store_->Journal(Current().transaction_id), Current().Log());
  // Void is refused now: the money was taken.
  EXPECT_TRUE(base::Is(service_->Void("x", "").error(), basket::ErrPaymentTaken()));
  // A refused void must leave the basket current, or the retry below would have nothing to work
  // on.
  EXPECT_TRUE(ServicePeer::Current(*service_) != nullptr);

  ASSERT_TRUE(service_->RetryFiscalization(Ctx()).has_value());
  EXPECT_EQ(Current().Phase(), basket::Phase::kComplete);
  EXPECT_EQ(ShownNotice(*service_), "thank_you");
  std::vector<fiscal::SaleRequest> requests = fiscal_->SaleRequests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests carry the transaction id. With the same id the register can recognise a repeat;
  // a fresh id would look like a second sale.
  EXPECT_EQ(requests[0].client_request_id, Current().transaction_id);
  EXPECT_EQ(requests[1].client_request_id, Current().transaction_id);
  // The failed attempt left no ledger record, so the retry brings the count to exactly one.
  EXPECT_EQ(ledger_->Sales().size(), 1u);
  EXPECT_EQ(terminal_->Purchases().size(), 1u);
}

// By the time the ledger is written the card is charged and the receipt issued, so its refusal
// must not fail the sale. The customer sees "thank_you", and the problem goes to the log and,
// where there is one, to the audit.
TEST_F(PayTest, ALedgerThatRefusesTheSaleIsAuditedAndLogged) {
  for (bool audited : {true, false}) {
    SCOPED_TRACE(audited);
    auto sink = std::make_shared<base::MemorySink>();
    auto audit = std::make_shared<lanetest::FakeAudit>();
    service_->UseLog(std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink}));
    // The second pass detaches the audit with a null pointer, to show that the log line does not
    // depend on it.
    service_->UseAudit(audited ? audit : nullptr);
    // Only the first pass opens a shift; it is still open in the second, as both use the fixture's
    // service.
    if (ServicePeer::Shift(*service_).id.empty()) Open();
    StartWithLine();
    // The error is used up by one sale, so each pass queues its own.
    ledger_->QueueError(testsupport::FakeLedger::Op::kRecordSale, base::Error::New("ledger: locked"));
    ASSERT_TRUE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
    EXPECT_EQ(Current().Phase(), basket::Phase::kComplete);
    EXPECT_EQ(ShownNotice(*service_), "thank_you");
    // Read while the basket is still current; FinishTransaction below lets go of it.
    std::string fiscal_id = Current().Fiscal()->fiscal_id;
    std::vector<std::string> lines = sink->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("level=ERROR"), std::string::npos);
    EXPECT_NE(lines[0].find("fiscal_id=" + fiscal_id), std::string::npos);
    if (audited) {
      std::vector<AuditEntry> entries = audit->Entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].action, "sale_unindexed");
      EXPECT_EQ(entries[0].item, "чек " + fiscal_id);
      EXPECT_EQ(entries[0].amount, money::Amount(50000));
      EXPECT_EQ(entries[0].reason, "ledger: locked");
      EXPECT_EQ(entries[0].transaction_id, Current().transaction_id);
      // The customer paid unaided, so the entry names no member of staff.
      EXPECT_EQ(entries[0].staff_id, "");
    }
    ASSERT_TRUE(service_->FinishTransaction().has_value());
  }
  // Without a ledger a sale completes with no record and no audit entry.
  service_->UseLedger(nullptr);
  StartWithLine();
  ASSERT_TRUE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  EXPECT_EQ(Current().Phase(), basket::Phase::kComplete);
  EXPECT_TRUE(audit_->Entries().empty());
}

// A whole sale on the simulated terminal and register, and the ledger record it leaves.
TEST_F(PayTest, ASaleOnTheSimulatorsAndItsLedgerRecord) {
  // Nothing is scripted here. The simulators supply the ids and document numbers, so the test
  // compares the ledger record with the basket and not with fixed values.
  auto terminal = simulator::NewTerminal(clock_.Func(), "kaspi");
  auto fiscal = simulator::NewFiscal(clock_.Func());
  auto service = Service::New("lane-1", Rules(), catalog_, terminal, fiscal, store_, clock_.Func());
  service->UseLog(base::DiscardLogger());
  service->UseLedger(ledger_);
  service->SetConnectivity(true, true, "");
  ASSERT_TRUE(service->OpenShift(Ctx(), "orvel").has_value());
  ASSERT_TRUE(service->StartTransaction().has_value());
  // The reference stays usable after Pay because a completed basket remains current until
  // FinishTransaction is called.
  basket::Basket& b = *ServicePeer::Current(*service);
  // The quantity is in thousandths, so 2000 means two pieces and the line total is 15000 × 2000 /
  // 1000 = 30000 tiyn.
  basket::ItemToAdd bread{.sku = "2002",
                          .ntin = "NT-2",
                          .gtin = *catalog::Normalize("4600000000008"),
                          .name = "Хлеб",
                          .unit = "796",
                          .qty = money::Qty(2000),
                          .unit_price = money::Amount(15000),
                          .vat_rate = money::VATRate(1600)};
  ASSERT_TRUE(b.AddItem(clock_.Now(), Milk()).has_value());
  ASSERT_TRUE(b.AddItem(clock_.Now(), bread).has_value());
  clock_.Advance(base::seconds(30));
  ASSERT_TRUE(service->Pay(Ctx(), payment::Method::kQR).has_value());
  ASSERT_EQ(b.Phase(), basket::Phase::kComplete);

  std::vector<sales::Sale> sales = ledger_->Sales();
  ASSERT_EQ(sales.size(), 1u);
  const sales::Sale& sale = sales[0];
  EXPECT_EQ(sale.fiscal_id, b.Fiscal()->fiscal_id);
  EXPECT_EQ(sale.lane_id, "lane-1");
  EXPECT_EQ(sale.transaction_id, b.transaction_id);
  EXPECT_EQ(sale.shift_id, ServicePeer::Shift(*service).id);
  EXPECT_FALSE(sale.issued_at.IsZero());
  EXPECT_EQ(sale.doc_number, b.Fiscal()->shift_doc_number);
  // Milk at 50000 plus bread at 30000. The tax is already inside the prices and adds nothing to
  // the total.
  EXPECT_EQ(sale.total, money::Amount(80000));
  ASSERT_EQ(sale.lines.size(), 2u);
  EXPECT_EQ(sale.lines[0].index, 0);
  EXPECT_EQ(sale.lines[0].name, "Молоко");
  EXPECT_EQ(sale.lines[1].index, 1);
  EXPECT_EQ(sale.lines[1].sku, "2002");
  EXPECT_EQ(sale.lines[1].ntin, "NT-2");
  // The 13 digits given above come back as 14, padded with a leading zero.
  EXPECT_EQ(sale.lines[1].gtin.String(), "04600000000008");
  EXPECT_EQ(sale.lines[1].qty, money::Qty(2000));
  EXPECT_EQ(sale.lines[1].unit_price, money::Amount(15000));
  EXPECT_EQ(sale.lines[1].total, money::Amount(30000));
  EXPECT_EQ(sale.lines[1].vat_rate, money::VATRate(1600));
  // The tax is worked out from the line total of 30000, not from the price of one piece.
  EXPECT_EQ(sale.lines[1].vat_amount, money::VATIncluded(money::Amount(30000), money::VATRate(1600)));
  ASSERT_EQ(sale.payments.size(), 1u);
  const basket::PaymentIntent& intent = b.Intents().back();
  EXPECT_EQ(sale.payments[0].amount, money::Amount(80000));
  EXPECT_EQ(sale.payments[0].rrn, intent.auth.rrn);
  EXPECT_EQ(sale.payments[0].auth_code, intent.auth.auth_code);
  // Ties the two fields to each other: kind 3 goes with method 2 and any other kind with method 1.
  EXPECT_EQ(sale.payments[0].method, sale.payments[0].kind == 3 ? 2 : 1);
  EXPECT_TRUE(sale.refunds.empty());
}

// Every behaviour of the simulated terminal, on the simulated register.
TEST_F(PayTest, EverySimulatorBehaviour) {
  // The ok column is the success of Pay itself, so a decline counts as true. The two "Unknown"
  // rows expect the same result as plain approval and plain decline, which means the outcome has
  // to be settled within the one Pay call.
  struct Case {
    simulator::Behavior behavior;
    basket::Phase phase;
    std::string notice;
    bool ok;
  } cases[] = {
      {simulator::Behavior::kApprove, basket::Phase::kComplete, "thank_you", true},
      {simulator::Behavior::kDecline, basket::Phase::kScanning, "payment_declined", true},
      {simulator::Behavior::kUnreachable, basket::Phase::kPaying, "terminal_unavailable", false},
      {simulator::Behavior::kApprovedUnknown, basket::Phase::kComplete, "thank_you", true},
      {simulator::Behavior::kDeclinedUnknown, basket::Phase::kScanning, "payment_declined", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behavior));
    auto terminal = simulator::NewTerminal(clock_.Func(), "kaspi");
    terminal->SetBehavior(c.behavior);
    // Every row builds a new service, terminal and register, but the store and the clock are the
    // fixture's and carry over between rows.
    auto service =
        Service::New("lane-1", Rules(), catalog_, terminal, simulator::NewFiscal(clock_.Func()), store_, clock_.Func());
    service->UseLog(base::DiscardLogger());
    service->SetConnectivity(true, true, "");
    ASSERT_TRUE(service->OpenShift(Ctx(), "orvel").has_value());
    clock_.Advance(base::seconds(1));
    ASSERT_TRUE(service->StartTransaction().has_value());
    ASSERT_TRUE(ServicePeer::Current(*service)->AddItem(clock_.Now(), Milk()).has_value());
    EXPECT_EQ(service->Pay(Ctx(), payment::Method::kCard).has_value(), c.ok);
    EXPECT_EQ(ServicePeer::Current(*service)->Phase(), c.phase);
    EXPECT_EQ(ShownNotice(*service), c.notice);
  }
}

// Covers both ways of ending an unpaid basket, then a failed journal write, then the phase in
// which suspending is no longer allowed.
TEST_F(PayTest, VoidAndSuspend) {
  EXPECT_EQ(ErrText(service_->Void("r", "")), "lane: no transaction");
  EXPECT_EQ(ErrText(service_->Suspend("r", "")), "lane: no transaction");
  Open();
  for (bool void_it : {true, false}) {
    SCOPED_TRACE(void_it);
    StartWithLine();
    // Copied first, because a successful void or suspend leaves no current basket to ask, while
    // the journal is still looked up by this id.
    std::string id = Current().transaction_id;
    ASSERT_TRUE((void_it ? service_->Void("changed my mind", "") : service_->Suspend("no card", "")).has_value());
    EXPECT_TRUE(ServicePeer::Current(*service_) == nullptr);
    EXPECT_EQ(ShownNotice(*service_), void_it ? "cancelled" : "go_to_staffed_lane");
    EXPECT_EQ(store_->Journal(id)->back().type, void_it ? "transaction_voided" : "transaction_suspended");
  }
  // A journal that cannot be written keeps the ended basket current.
  StartWithLine();
  store_->QueueAppendError(base::Error::New("disk full"));
  EXPECT_EQ(ErrText(service_->Void("r", "")), "disk full");
  ASSERT_TRUE(ServicePeer::Current(*service_) != nullptr);
  // The basket is voided in memory before the write is tried, so after the failure it is ended but
  // still held. FinishTransaction then releases it.
  EXPECT_EQ(Current().Phase(), basket::Phase::kVoided);
  ASSERT_TRUE(service_->FinishTransaction().has_value());
  // Suspending is refused once a payment is in "paying".
  StartWithLine();
  // An unreachable terminal leaves the outcome open and the basket in paying; a decline would have
  // returned it to scanning.
  terminal_->QueuePurchase(Failure(payment::ErrTerminalUnreachable(), ""));
  ASSERT_FALSE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  EXPECT_TRUE(base::Is(service_->Suspend("r", "").error(), basket::ErrPhase()));
}

TEST_F(PayTest, StaffVoidAndSuspend) {
  // A default Staff stands for nobody signed in. There is no basket yet either, so the messages
  // below show that the staff check comes before the transaction check.
  const Staff nobody{};
  const Staff anna{.id = "s-7", .name = "Анна", .role = "attendant"};
  EXPECT_EQ(ErrText(service_->StaffVoid(nobody, "")), "lane: cancelling a basket needs a signed-in attendant");
  EXPECT_EQ(ErrText(service_->StaffSuspend(nobody, "")), "lane: parking a basket needs a signed-in attendant");
  EXPECT_EQ(ErrText(service_->StaffVoid(anna, "")), "lane: no transaction");
  Open();
  // An empty reason is replaced by a default that depends on the action; a given reason, such as
  // "broken", is recorded unchanged.
  struct Case {
    bool void_it;
    std::string reason;
    std::string action;
    std::string recorded;
  } cases[] = {
      {true, "", "basket_voided", "cancelled by attendant"},
      {true, "broken", "basket_voided", "broken"},
      {false, "", "basket_suspended", "sent to a staffed lane"},
  };
  for (const Case& c : cases) {
    StartWithLine();
    std::string id = Current().transaction_id;
    ASSERT_TRUE((c.void_it ? service_->StaffVoid(anna, c.reason) : service_->StaffSuspend(anna, c.reason)));
    // The fixture's audit log grows from row to row, so the newest entry is the one for this row.
    AuditEntry entry = audit_->Entries().back();
    EXPECT_EQ(entry.action, c.action);
    EXPECT_EQ(entry.transaction_id, id);
    EXPECT_EQ(entry.reason, c.recorded);
    EXPECT_EQ(entry.staff_id, "s-7");
    EXPECT_EQ(entry.staff_name, "Анна");
    EXPECT_EQ(entry.lane_id, "lane-1");
    // The staff id is kept in the journal as well as in the audit, so the basket's own history
    // says who ended it.
    EXPECT_EQ(store_->Journal(id)->back().note->by, "s-7");
  }
  // A basket holding an approved payment is not voided and nothing is audited.
  size_t audited = audit_->Entries().size();
  StartWithLine();
  // The card is approved and only the receipt fails, which leaves a basket that holds money.
  fiscal_->QueueError(testsupport::FakeFiscal::Op::kSale, fiscal::ErrKKMUnreachable());
  ASSERT_FALSE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  EXPECT_TRUE(base::Is(service_->StaffVoid(anna, "").error(), basket::ErrPaymentTaken()));
  // The audit entry is written only for an action that took place, so the refused void adds none.
  EXPECT_EQ(audit_->Entries().size(), audited);
}

// The pay context outlives the request's cancellation and ends after the pay limit.
TEST(PayContextTest, SurvivesTheRequestAndEndsAfterTheLimit) {
  // Time moves only through Advance, so the test reaches the limit without waiting.
  auto timers = std::make_shared<base::SettableTimerSource>();
  auto [request, cancel_request] = base::Context::WithCancel(base::Context::Background(timers));
  auto [ctx, cancel] = PayContext(request);
  cancel_request();
  EXPECT_FALSE(ctx.Done());
  // Checks both sides of the boundary: one second short of kPayLimit the context is live, and
  // exactly at the limit it is done.
  timers->Advance(kPayLimit - base::seconds(1));
  EXPECT_FALSE(ctx.Done());
  timers->Advance(base::seconds(1));
  ASSERT_TRUE(ctx.Done());
  EXPECT_TRUE(base::Is(ctx.Err().error(), base::ErrDeadlineExceeded()));
  // Called last, so that the end seen above can come only from the deadline and not from this
  // cancel.
  cancel();
}

}  // namespace
}  // namespace lane
