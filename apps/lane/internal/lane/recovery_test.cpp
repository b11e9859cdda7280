/*
 * Checks what a lane service does at start-up with journals an earlier run left unfinished: which
 * recovery kind each one gets, whether it is settled without help, and what reaches the register
 * and the ledger. The fixture plays each earlier run through a separate service with its own fake
 * terminal and register over the shared store, so only the journals carry over. The service under
 * test then recovers with the fixture's own fakes, which may answer differently from the old ones.
 * Outcomes are compared by transaction id, and the store is read again to see which journals
 * really ended.
 */
#include <gtest/gtest.h>

#include "apps/lane/internal/lane/test_util.h"
#include "core/testsupport/ledger.h"

namespace lane {
namespace {

using payment::Outcome;

const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// The failure wraps ErrIndeterminate with %w, so base::Is still recognises it, and the process id
// travels beside it. An empty id gives the case where nothing is left to query the terminal with.
payment::AuthResult Undecided(std::string process_id) {
  return payment::AuthResult{.auth = {.process_id = std::move(process_id)},
                             .status = base::Fail(base::Errorf("terminal: %w", payment::ErrIndeterminate()))};
}

class RecoveryTest : public ServiceTest {
 protected:
  // A transaction left by an earlier run over the same store: one line, paid (with the
  // terminal's answer when one is given, else an approval) on a register that may fail.
  // Returns its transaction id.
  std::string Earlier(bool pay, std::optional<payment::AuthResult> answer, bool fiscal_fails) {
    // Moves the shared clock on so that no two earlier runs start at the same moment.
    clock_.Advance(base::seconds(1));
    auto terminal = std::make_shared<testsupport::FakeTerminal>(clock_.Func());
    auto fiscal = std::make_shared<testsupport::FakeFiscal>(clock_.Func());
    auto service = Service::New("lane-1", Rules(), catalog_, terminal, fiscal, store_, clock_.Func());
    service->UseLog(base::DiscardLogger());
    service->SetConnectivity(true, true, "");
    EXPECT_TRUE(service->OpenShift(Ctx(), "orvel").has_value());
    EXPECT_TRUE(service->StartTransaction().has_value());
    EXPECT_TRUE(ServicePeer::Current(*service)->AddItem(clock_.Now(), Milk()).has_value());
    if (pay) {
      // A status query for p-1 fails in the earlier run, so that run cannot settle an undecided
      // payment itself and its journal keeps an attempt with no outcome.
      terminal->SetStatus("p-1", payment::AuthResult{.status = base::Fail(base::Error::New("terminal: asleep"))});
      if (answer) terminal->QueuePurchase(*answer);
      // Only the sale registration fails: the approval is already in the journal by then, which
      // leaves money taken and no receipt.
      if (fiscal_fails) fiscal->QueueError(testsupport::FakeFiscal::Op::kSale, fiscal::ErrKKMUnreachable());
      (void)service->Pay(Ctx(), payment::Method::kCard);
    }
    // The id comes from the basket that is still current, so a scenario played here must leave its
    // sale unfinished.
    return ServicePeer::Current(*service)->transaction_id;
  }

  // Keys the outcomes by transaction id so the tests do not depend on the order of recovery. A
  // failed Recover is reported and gives an empty map, so later look-ups fail as expectations and
  // do not crash.
  std::map<std::string, RecoveryOutcome> RecoverAll(Service& service) {
    base::Result<std::vector<RecoveryOutcome>> outcomes = service.Recover(Ctx());
    EXPECT_TRUE(outcomes.has_value());
    std::map<std::string, RecoveryOutcome> by_id;
    for (RecoveryOutcome& o : outcomes.value_or(std::vector<RecoveryOutcome>{})) {
      by_id[o.transaction_id] = std::move(o);
    }
    return by_id;
  }
};

// Nine journals, six played by Earlier and three written straight to the store, are recovered in
// one pass and then in a second one.
TEST_F(RecoveryTest, EveryKindFromJournalsOfAnEarlierRun) {
  std::string scanning = Earlier(false, std::nullopt, false);
  // A decline is a recorded outcome: no money was authorized, so it is discarded just like the
  // basket that was never paid.
  std::string declined = Earlier(true, payment::AuthResult{.auth = {.outcome = Outcome::kDeclined}}, false);
  std::string no_process = Earlier(true, Undecided(""), false);
  // An unreachable terminal leaves the same trace as an undecided answer without a process id: an
  // attempt with no outcome and nothing to query.
  std::string unreachable = Earlier(
      true, payment::AuthResult{.status = base::Fail(base::Errorf("t: %w", payment::ErrTerminalUnreachable()))}, false);
  // Carries p-1, the one id the new run's terminal is given an answer for, so this payment can be
  // settled without a person.
  std::string resolvable = Earlier(true, Undecided("p-1"), false);
  std::string paid = Earlier(true, std::nullopt, true);  // approved, register down: fiscalize

  // A receipt registered but not printed: reprint.
  clock_.Advance(base::seconds(1));
  // Built directly on the basket, because Earlier cannot stop between the registered receipt and
  // the event that completes the sale.
  basket::Basket printed = basket::Basket::New(clock_.Now(), "lane-1-reprint", "lane-1", "rules-1");
  ASSERT_TRUE(printed.AddItem(clock_.Now(), Milk()).has_value());
  ASSERT_TRUE(printed.BeginPayment(clock_.Now(), "lane-1-reprint-pay-1", payment::Method::kCard).has_value());
  ASSERT_TRUE(printed
                  .ResolvePayment(clock_.Now(), "lane-1-reprint-pay-1",
                                  {.outcome = Outcome::kApproved,
                                   .process_id = "p-r",
                                   .amount = money::Amount(50000),
                                   .method = payment::Method::kCard,
                                   .rrn = "rrn-r"})
                  .has_value());
  ASSERT_TRUE(printed.RecordFiscalReceipt(clock_.Now(), {.fiscal_id = "F-77", .shift_doc_number = 4}).has_value());
  store_->Put("lane-1-reprint", printed.Log());
  // A journal whose events do not replay, and a row that cannot be decoded.
  std::vector<basket::Event> broken = printed.Log();
  // The second event gets seq 9 where 2 is due. The index in the expected message counts from 0
  // and seq from 1, hence "index 1: seq 9, want 2".
  broken[1].seq = 9;
  store_->Put("lane-1-broken", broken);
  store_->PutUnreadable("lane-1-garbled", "json: bad value at offset 3");

  // The new run: its terminal now knows p-1 was approved.
  terminal_->SetStatus("p-1", payment::AuthResult{.auth = {.outcome = Outcome::kApproved,
                                                           .process_id = "p-1",
                                                           .amount = money::Amount(50000),
                                                           .method = payment::Method::kCard,
                                                           .rrn = "rrn-1"}});
  auto ledger = std::make_shared<testsupport::FakeLedger>();
  service_->UseLedger(ledger);
  std::map<std::string, RecoveryOutcome> outcomes = RecoverAll(*service_);
  // A repeated transaction id would collapse in the map, so this also shows that all nine ids
  // differ.
  ASSERT_EQ(outcomes.size(), 9u);
  // A discarded journal counts as resolved although it does not end, so resolved and ended are
  // checked apart. Only the three completed sales have ended set.
  struct Case {
    std::string id;
    basket::RecoveryKind kind;
    bool resolved;
    bool needs_human;
    std::string detail;
    std::string err;
    bool ended;  // the journal ends
  } cases[] = {
      {scanning, basket::RecoveryKind::kDiscard, true, false, "no live payment was authorized", "", false},
      {declined, basket::RecoveryKind::kDiscard, true, false, "no live payment was authorized", "", false},
      {no_process, basket::RecoveryKind::kResolvePayment, false, true,
       "payment " + no_process +
           "-pay-1 for 500.00 was attempted with no recorded outcome; no ProcessID was captured, so this needs "
           "manual reconciliation",
       "no ProcessID; the acquirer cannot be queried", false},
      {unreachable, basket::RecoveryKind::kResolvePayment, false, true,
       "payment " + unreachable +
           "-pay-1 for 500.00 was attempted with no recorded outcome; no ProcessID was captured, so this needs "
           "manual reconciliation",
       "no ProcessID; the acquirer cannot be queried", false},
      {resolvable, basket::RecoveryKind::kResolvePayment, true, false,
       "payment " + resolvable + "-pay-1 for 500.00 was attempted with no recorded outcome", "", true},
      {paid, basket::RecoveryKind::kFiscalize, true, false, "500.00 was taken but no fiscal receipt was registered", "",
       true},
      {"lane-1-reprint", basket::RecoveryKind::kReprint, true, false, "receipt F-77 is registered but was not printed",
       "", true},
      {"lane-1-broken", basket::RecoveryKind::kNone, false, true, "",
       "basket: log out of order at index 1: seq 9, want 2", false},
      {"lane-1-garbled", basket::RecoveryKind::kNone, false, true, "the stored journal cannot be read",
       "lane: the journal of lane-1-garbled cannot be read: json: bad value at offset 3", false},
  };
  // Read after the recovery, so it holds just the journals that a next start would find.
  base::Result<UnfinishedJournals> left = store_->Unfinished();
  ASSERT_TRUE(left.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(outcomes.contains(c.id));
    const RecoveryOutcome& o = outcomes[c.id];
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.resolved, c.resolved);
    EXPECT_EQ(o.needs_human, c.needs_human);
    EXPECT_EQ(o.detail, c.detail);
    EXPECT_EQ(o.err ? o.err->Message() : "", c.err);
    // A row that cannot be decoded yields no log, so its absence from logs would not show that it
    // ended.
    if (c.id != "lane-1-garbled") {
      EXPECT_EQ(!left->logs.contains(c.id), c.ended);
    }
  }
  // Completed sales reached the register under their own ids and the ledger, the reprinted one
  // without a second registration.
  std::vector<fiscal::SaleRequest> requests = fiscal_->SaleRequests();
  // The payment settled through p-1 and the one already approved are registered now. The reprint
  // has its receipt F-77 and must not be sent again.
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> registered = {requests[0].client_request_id, requests[1].client_request_id};
  EXPECT_EQ(registered, (std::set<std::string>{resolvable, paid}));
  EXPECT_EQ(requests[0].shift_id, "");  // the lane's shift is not open yet at start-up
  std::vector<sales::Sale> sales = ledger->Sales();
  ASSERT_EQ(sales.size(), 3u);
  std::set<std::string> recorded;
  for (const sales::Sale& sale : sales) recorded.insert(sale.transaction_id);
  EXPECT_EQ(recorded, (std::set<std::string>{resolvable, paid, "lane-1-reprint"}));
  EXPECT_EQ(store_->Journal("lane-1-reprint")->back().type, "transaction_completed");
  EXPECT_TRUE(ServicePeer::Current(*service_) == nullptr);

  // A second start finds the unsettled ones again, with the same outcomes.
  std::map<std::string, RecoveryOutcome> again = RecoverAll(*service_);
  // Nine less the three completed: the two discards, the two without a process id, the broken
  // journal and the garbled row.
  EXPECT_EQ(again.size(), 6u);
  EXPECT_TRUE(again[no_process].needs_human);
  EXPECT_EQ(again[scanning].kind, basket::RecoveryKind::kDiscard);
}

TEST_F(RecoveryTest, FailuresAndTheCurrentBasket) {
  // Nothing unfinished.
  base::Result<std::vector<RecoveryOutcome>> none = service_->Recover(Ctx());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Journals that cannot be read at all.
  store_->QueueUnfinishedError(base::Error::New("store: locked"));
  // When the list of journals cannot be read there are no outcomes to give, so the store's error
  // comes back as the result, with its message unchanged.
  base::Result<std::vector<RecoveryOutcome>> failed = service_->Recover(Ctx());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "store: locked");

  // A register still down: the fiscal failure is journalled and a person is needed; the
  // current basket is the same afterwards.
  std::string paid = Earlier(true, std::nullopt, true);
  Open();
  StartWithLine();
  std::shared_ptr<basket::Basket> current = ServicePeer::Current(*service_);
  // Taken before the recovery, so that the check below can show exactly one added event.
  size_t journal = store_->Journal(paid)->size();
  // The earlier run had a fake register of its own. This queues the failure on the one the
  // recovering service uses.
  fiscal_->QueueError(testsupport::FakeFiscal::Op::kSale, fiscal::ErrKKMUnreachable());
  std::map<std::string, RecoveryOutcome> outcomes = RecoverAll(*service_);
  ASSERT_TRUE(outcomes.contains(paid));
  EXPECT_TRUE(outcomes[paid].needs_human);
  EXPECT_TRUE(base::Is(*outcomes[paid].err, fiscal::ErrKKMUnreachable()));
  EXPECT_EQ(store_->Journal(paid)->size(), journal + 1);
  EXPECT_EQ(store_->Journal(paid)->back().type, "fiscal_failed");
  // Compares pointers: recovery must leave the same basket object in place, not put a rebuilt one
  // there.
  EXPECT_EQ(ServicePeer::Current(*service_), current);
  EXPECT_EQ(current->Phase(), basket::Phase::kScanning);
}

}  // namespace
}  // namespace lane
