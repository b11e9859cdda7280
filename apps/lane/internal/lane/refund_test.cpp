/*
 * Exercises refunds of recorded sales from the manager's request to the ledger record, the
 * receipt, the audit entry and the notice to the screens. The fixture attaches a fake ledger and
 * audit journal to the service, opens the lane and records one three-line sale, F-1, that most
 * tests refund from. Failures are queued on the fake terminal, register or ledger before the call.
 * The tests then check the returned record together with what each fake received, because a refund
 * can return an error and still have moved money.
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

// The role text is what decides whether a refund is allowed. The id and name are expected again in
// the refund record, and the id in the audit entry too.
const Staff kManager{.id = "m-1", .name = "Мария", .role = "manager"};

sales::Line SaleLine(int index, std::string name, int64_t total) {
  return sales::Line{.index = index,
                     .sku = "sku-" + std::to_string(index),
                     .name = std::move(name),
                     .unit = "796",
                     .qty = money::Qty(1000),
                     .unit_price = money::Amount(total),
                     .total = money::Amount(total),
                     .vat_rate = money::VATRate(1600)};
}

// A three-line sale paid by card, as the ledger keeps it.
sales::Sale ThreeLines(std::string fiscal_id = "F-1") {
  // The lines add up to the total, 10000 + 20000 + 30000 = 60000, and the single card payment
  // covers all of it.
  return sales::Sale{.fiscal_id = std::move(fiscal_id),
                     .lane_id = "lane-1",
                     .transaction_id = "t-1",
                     .shift_id = "1",
                     .issued_at = base::Time::FromCivil(2026, 3, 9, 18, 30, 0, 0, 5 * 3600),
                     .total = money::Amount(60000),
                     .lines = {SaleLine(0, "Молоко", 10000), SaleLine(1, "Хлеб", 20000), SaleLine(2, "Сыр", 30000)},
                     .payments = {{.kind = 2,
                                   .amount = money::Amount(60000),
                                   .rrn = "rrn-9",
                                   .auth_code = "A1",
                                   .card_mask = "4400****0001",
                                   .method = 1}},
                     .registration_number = "020202345678"};
}

// Starts each test with an open lane and one refundable sale. Its Refund and Stored helpers work
// on that sale unless Refund is given another receipt.
class RefundTest : public ServiceTest {
 protected:
  // Checks with EXPECT because gtest's ASSERT macros return from the function and cannot be used
  // in a constructor.
  RefundTest() : ledger_(std::make_shared<testsupport::FakeLedger>()), audit_(std::make_shared<lanetest::FakeAudit>()) {
    service_->UseLedger(ledger_);
    service_->UseAudit(audit_);
    Open();
    EXPECT_TRUE(ledger_->RecordSale(ThreeLines()).has_value());
  }
  std::pair<sales::Refund, base::Status> Refund(std::vector<int> lines, const Staff& staff = kManager,
                                                const std::string& fiscal_id = "F-1") {
    return service_->Refund(Ctx(), fiscal_id, lines, "брак", staff);
  }
  // A refund of the sale already stored in a state.
  void Stored(std::string request_id, sales::State state, std::vector<int> lines) {
    sales::Refund r{.request_id = std::move(request_id), .fiscal_id = "F-1", .lines = std::move(lines)};
    ASSERT_TRUE(ledger_->BeginRefund(r).has_value());
    r.state = std::move(state);
    ASSERT_TRUE(ledger_->FinishRefund(r).has_value());
  }

  std::shared_ptr<testsupport::FakeLedger> ledger_;
  std::shared_ptr<lanetest::FakeAudit> audit_;
};

// A sale the register took offline is recorded so, with the register's number, and its return
// names both although the register is back online.
TEST_F(RefundTest, ASaleTakenOfflineIsReturnedAsSuch) {
  // The register is offline only while the sale is made. With it back online before the refund,
  // the offline mark in the request can come only from the recorded sale.
  fiscal_->SetOffline(true);
  StartWithLine();
  ASSERT_TRUE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  fiscal_->SetOffline(false);
  // Copied now, while the sale's receipt is the last one: the refund below adds another.
  const std::string id = fiscal_->Receipts().back().fiscal_id;
  base::Result<std::optional<sales::Sale>> sale = ledger_->Sale(id);
  // Checks both levels: the look-up succeeded, and it found a sale.
  ASSERT_TRUE(sale && sale->has_value());
  EXPECT_TRUE((*sale)->offline);
  EXPECT_EQ((*sale)->registration_number, "FAKE-REG");

  auto [refund, status] = Refund({0}, kManager, id);
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  ASSERT_EQ(fiscal_->RefundRequests().size(), 1u);
  EXPECT_TRUE(fiscal_->RefundRequests()[0].original_offline);
  EXPECT_EQ(fiscal_->RefundRequests()[0].original_registration_number, "FAKE-REG");
  EXPECT_EQ(fiscal_->RefundRequests()[0].original_fiscal_id, id);
}

TEST_F(RefundTest, AManagerRefundsChosenLines) {
  // Subscribed before the refund so that its notice lands in this queue.
  Subscription sub = service_->Subscribe();
  auto [refund, status] = Refund({2, 0});
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(refund.request_id, "F-1-refund-1");
  EXPECT_EQ(refund.state, "done");
  EXPECT_EQ(refund.lines, (std::vector<int>{2, 0}));
  EXPECT_EQ(refund.amount, money::Amount(40000));
  EXPECT_EQ(refund.by, "m-1");
  EXPECT_EQ(refund.by_name, "Мария");
  EXPECT_EQ(refund.reason, "брак");
  EXPECT_FALSE(refund.finished_at.IsZero());
  EXPECT_FALSE(refund.rrn.empty());
  // The ledger's closed record equals the returned one, so no field is filled in after the ledger
  // was told.
  EXPECT_EQ(ledger_->Refunds().back(), refund);

  std::vector<payment::RefundRequest> money_back = terminal_->Refunds();
  ASSERT_EQ(money_back.size(), 1u);
  // The terminal is given the RRN of the original payment. The return gets an RRN of its own,
  // which is checked on the receipt further down.
  EXPECT_EQ(money_back[0], (payment::RefundRequest{.idempotency_key = "F-1-refund-1",
                                                   .transaction_id = "rrn-9",
                                                   .method = payment::Method::kCard,
                                                   .amount = money::Amount(40000)}));
  std::vector<fiscal::RefundRequest> receipts = fiscal_->RefundRequests();
  ASSERT_EQ(receipts.size(), 1u);
  const fiscal::RefundRequest& r = receipts[0];
  EXPECT_EQ(r.client_request_id, "F-1-refund-1");
  EXPECT_EQ(r.original_fiscal_id, "F-1");
  // The basis is the sale as registered, not the part of it returned now.
  EXPECT_TRUE(r.original_issued_at.Equal(base::Time::FromCivil(2026, 3, 9, 18, 30, 0, 0, 5 * 3600)));
  EXPECT_EQ(r.original_total, money::Amount(60000));
  EXPECT_FALSE(r.original_offline);
  EXPECT_EQ(r.original_registration_number, "020202345678");
  // The return belongs to the shift open now, not to the one stored with the sale.
  EXPECT_EQ(r.shift_id, ServicePeer::Shift(*service_).id);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].name, "Молоко");
  EXPECT_EQ(r.lines[1].name, "Сыр");
  ASSERT_EQ(r.payments.size(), 1u);
  EXPECT_EQ(r.payments[0].kind, fiscal::PaymentKind::kCard);
  EXPECT_EQ(r.payments[0].amount, money::Amount(40000));
  // The payment line mixes two sources: the RRN is that of the return, the card mask that of the
  // original payment.
  EXPECT_EQ(r.payments[0].rrn, refund.rrn);
  EXPECT_EQ(r.payments[0].card_mask, "4400****0001");
  EXPECT_EQ(refund.refund_fiscal_id, fiscal_->Receipts().back().fiscal_id);

  std::vector<AuditEntry> entries = audit_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "refund");
  EXPECT_EQ(entries[0].item, "чек F-1 → " + refund.refund_fiscal_id);
  EXPECT_EQ(entries[0].amount, money::Amount(40000));
  EXPECT_EQ(entries[0].staff_id, "m-1");
  // A refund is not part of any basket transaction, so the entry names none.
  EXPECT_EQ(entries[0].transaction_id, "");
  EXPECT_TRUE(sub.queue->TryTake());

  // The remaining line goes next, under the next number; nothing is left after it.
  auto [second, second_status] = Refund({1});
  ASSERT_TRUE(second_status.has_value());
  EXPECT_EQ(second.request_id, "F-1-refund-2");
  auto [third, third_status] = Refund({1});
  EXPECT_EQ(third_status.error().Message(), "lane: nothing to refund: «Хлеб» has already been refunded");
  // An empty state shows the refusal came before any record was begun.
  EXPECT_EQ(third.state, "");
  sub.unsubscribe();
}

// Each row prepares one obstacle and gives the exact refusal. An empty err marks a refund that
// must go through.
TEST_F(RefundTest, PreconditionsAndLineChoice) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<int> lines;
    Staff staff;
    std::string err;
  } cases[] = {
      {"attendant", nullptr, {0}, {.id = "a-1", .role = "attendant"}, "lane: a refund needs a manager"},
      {"offline",
       [this] { service_->SetConnectivity(false, true, ""); },
       {0},
       kManager,
       "lane: no connection to the fiscal service, the lane cannot sell"},
      {"no shift", [this] { ServicePeer::SetShift(*service_, {}); }, {0}, kManager, "lane: no fiscal shift is open"},
      {"customer paying",
       [this] {
         // An unreachable terminal leaves the payment undecided, so the basket stays in its paying
         // phase and the refund finds the lane busy.
         StartWithLine();
         terminal_->QueuePurchase({.status = base::Fail(base::Errorf("%w", payment::ErrTerminalUnreachable()))});
         (void)service_->Pay(Ctx(), payment::Method::kCard);
       },
       {0},
       kManager,
       "lane: a customer is at the lane; try again in a moment"},
      {"no lines", nullptr, {}, kManager, "lane: nothing to refund: no lines were chosen"},
      {"chosen twice", nullptr, {1, 1}, kManager, "lane: nothing to refund: line 2 was chosen twice"},
      {"no such line", nullptr, {5}, kManager, "lane: nothing to refund: this receipt has no line 6"},
      {"pending blocks",
       [this] { Stored("F-1-refund-1", "pending", {0}); },
       {0},
       kManager,
       "lane: nothing to refund: «Молоко» has already been refunded"},
      {"done blocks",
       [this] { Stored("F-1-refund-1", "done", {2}); },
       {2},
       kManager,
       "lane: nothing to refund: «Сыр» has already been refunded"},
      {"needs_human blocks",
       [this] { Stored("F-1-refund-1", "needs_human", {1}); },
       {1},
       kManager,
       "lane: nothing to refund: «Хлеб» has already been refunded"},
      {"a damaged row without lines covers the sale",
       [this] { Stored("F-1-refund-1", "done", {}); },
       {1},
       kManager,
       "lane: nothing to refund: «Хлеб» has already been refunded"},
      {"failed does not block", [this] { Stored("F-1-refund-1", "failed", {0}); }, {0}, kManager, ""},
      {"a scanning customer does not block", [this] { StartWithLine(); }, {0}, kManager, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ledger = std::make_shared<testsupport::FakeLedger>();
    ASSERT_TRUE(ledger->RecordSale(ThreeLines()).has_value());
    // Replaced before setup runs, because Stored writes through this member.
    ledger_ = ledger;
    // A new service for each row, so a closed shift, a lost connection or a paying customer does
    // not leak into the next one. The terminal, register, store and clock stay shared.
    service_ = Service::New("lane-1", Rules(), catalog_, terminal_, fiscal_, store_, clock_.Func());
    service_->UseLog(base::DiscardLogger());
    service_->UseLedger(ledger);
    Open();
    // Runs after Open, so that a row can undo what Open set up, such as the connection or the
    // shift.
    if (c.setup) c.setup();
    // Counted after setup, so that rows stored there are not taken for the refund under test.
    size_t refunds = ledger->Refunds().size();
    auto [refund, status] = Refund(c.lines, c.staff);
    EXPECT_EQ(status ? "" : status.error().Message(), c.err);
    if (!c.err.empty()) {
      EXPECT_EQ(refund.state, "");
      EXPECT_EQ(ledger->Refunds().size(), refunds);
      // Holds both ways: refusals about the choice of lines wrap ErrNothingToRefund, and the
      // others must not.
      EXPECT_EQ(base::Is(status.error(), ErrNothingToRefund()), c.err.starts_with("lane: nothing to refund"));
    } else {
      EXPECT_EQ(refund.state, "done");
      // With a failed refund stored beforehand the new one is number 2, and with only a scanning
      // customer it is number 1.
      EXPECT_EQ(refund.request_id, base::Sprintf("F-1-refund-%d", refunds + 1));
    }
  }
}

TEST_F(RefundTest, LedgerAndReceiptRefusals) {
  // This service has no open shift and no connection either, so the first check also shows that
  // the missing ledger is reported ahead of them.
  auto no_ledger = Service::New("lane-1", Rules(), catalog_, terminal_, fiscal_, store_, clock_.Func());
  EXPECT_TRUE(base::Is(no_ledger->Refund(Ctx(), "F-1", {0}, "", kManager).second.error(), ErrNoLedger()));
  EXPECT_TRUE(base::Is(no_ledger->FindSale("F-1").error(), ErrNoLedger()));
  EXPECT_TRUE(base::Is(no_ledger->RecentSales(40).error(), ErrNoLedger()));
  EXPECT_EQ(Refund({0}, kManager, "F-404").second.error().Message(), "lane: no receipt F-404 on this lane");
  // The ledger's own error reaches the caller with its message unchanged, unlike a receipt that
  // simply does not exist.
  ledger_->QueueError(testsupport::FakeLedger::Op::kSale, base::Error::New("ledger: gone"));
  EXPECT_EQ(Refund({0}).second.error().Message(), "ledger: gone");
  sales::Sale cash = ThreeLines("F-2");
  // Leaves the sale without any card payment, so there is nothing the terminal could return.
  cash.payments = {{.kind = 1, .amount = money::Amount(60000)}};
  ASSERT_TRUE(ledger_->RecordSale(cash).has_value());
  base::Status none = Refund({0}, kManager, "F-2").second;
  EXPECT_EQ(none.error().Message(), "lane: nothing to refund: this receipt has no card payment to return");
  EXPECT_TRUE(base::Is(none.error(), ErrNothingToRefund()));
  ledger_->QueueError(testsupport::FakeLedger::Op::kBeginRefund, base::Error::New("shop: refused"));
  auto [refund, begun] = Refund({0});
  EXPECT_EQ(begun.error().Message(), "shop: refused");
  EXPECT_EQ(refund.state, "");
  // The record comes before the money: when the ledger refuses to begin, the terminal is not asked
  // at all.
  EXPECT_TRUE(terminal_->Refunds().empty());
  base::Result<std::optional<sales::Sale>> found = service_->FindSale("F-1");
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->fiscal_id, "F-1");
}

// How the terminal and the register ending a refund leave its record, its audit and its error.
TEST_F(RefundTest, TerminalAndRegisterFailures) {
  // With no terminal answer queued, the fake approves the return, so the later rows fail at the
  // register or the ledger. When the ledger cannot close the record its error replaces the note in
  // the status, while state still tells how the refund itself ended.
  struct Case {
    const char* name;
    std::optional<payment::AuthResult> terminal;
    bool fiscal_fails;
    bool ledger_refuses_finish;
    std::string state;
    std::string err;
    std::string audited;  // the action, empty when none
  } cases[] = {
      {"declined", payment::AuthResult{.auth = {.outcome = Outcome::kDeclined}}, false, false, "failed",
       "lane: терминал отказал в возврате", ""},
      {"outcome unknown", payment::AuthResult{.status = base::Fail(base::Errorf("t: %w", payment::ErrIndeterminate()))},
       false, false, "needs_human", "lane: неизвестно, вернулись ли деньги: проверьте в банке по ссылке терминала",
       "refund_stuck"},
      {"other terminal error", payment::AuthResult{.status = base::Fail(base::Error::New("t: cable"))}, false, false,
       "failed", "lane: t: cable", ""},
      {"register fails", std::nullopt, true, false, "needs_human",
       "lane: деньги возвращены, чек возврата не пробит: fake fiscal: down", "refund_stuck"},
      {"register fails, ledger cannot close", std::nullopt, true, true, "needs_human", "ledger: read-only",
       "refund_stuck"},
      {"done, ledger cannot close", std::nullopt, false, true, "done", "ledger: read-only", "refund"},
      {"declined, ledger cannot close", payment::AuthResult{.auth = {.outcome = Outcome::kDeclined}}, false, true,
       "failed", "ledger: read-only", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh journal for each row lets the entries be counted from zero, while the service and
    // ledger carry on.
    auto audit = std::make_shared<lanetest::FakeAudit>();
    service_->UseAudit(audit);
    Subscription sub = service_->Subscribe();
    if (c.terminal) terminal_->QueueRefund(*c.terminal);
    if (c.fiscal_fails)
      fiscal_->QueueError(testsupport::FakeFiscal::Op::kRefund, base::Error::New("fake fiscal: down"));
    if (c.ledger_refuses_finish) {
      ledger_->QueueError(testsupport::FakeLedger::Op::kFinishRefund, base::Error::New("ledger: read-only"));
    }
    auto [refund, status] = Refund({0});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message(), c.err);
    EXPECT_EQ(refund.state, c.state);
    EXPECT_FALSE(refund.finished_at.IsZero());
    // Each answer queued in this table is a failure, so a row that has one must end without an RRN
    // and a row without one must have it.
    EXPECT_EQ(refund.rrn.empty(), !!c.terminal);  // the RRN is kept once money went back
    std::vector<AuditEntry> entries = audit->Entries();
    // A refund is audited when money went back or may have. A plain failure leaves no entry.
    EXPECT_EQ(entries.size(), c.audited.empty() ? 0u : 1u);
    if (!c.audited.empty() && !entries.empty()) {
      EXPECT_EQ(entries[0].action, c.audited);
      if (c.audited == "refund_stuck") {
        EXPECT_EQ(entries[0].item, "чек F-1");
        EXPECT_EQ(entries[0].reason, refund.note);
      }
      EXPECT_TRUE(sub.queue->TryTake());  // money may have moved: the screens are told
    }
    sub.unsubscribe();
    // The ledger's copy is settled so that the next case can refund the same line.
    sales::Refund settled = refund;
    settled.state = "failed";
    ASSERT_TRUE(ledger_->FinishRefund(settled).has_value());
  }
}

// Shows which reference the terminal gets: the order number for a QR payment that has one,
// otherwise the RRN.
TEST_F(RefundTest, QRPaymentsAreRefundedByTheirOrderNumber) {
  struct Case {
    const char* name;
    sales::Payment paid;
    std::string transaction_id;
  } cases[] = {
      {"QR with order number and RRN", {.kind = 3, .rrn = "rrn-q", .order_number = "ord-1", .method = 2}, "ord-1"},
      {"QR with order number, no RRN", {.kind = 3, .order_number = "ord-2", .method = 2}, "ord-2"},
      {"QR without order number", {.kind = 3, .rrn = "rrn-q3", .method = 2}, "rrn-q3"},
      {"no method recorded is a card", {.kind = 2, .rrn = "rrn-c", .method = 0}, "rrn-c"},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sales::Sale sale = ThreeLines("F-" + std::to_string(++n));
    sale.payments = {c.paid};
    // The table leaves the amount out, so it is set here to match the sale's total.
    sale.payments[0].amount = money::Amount(60000);
    ASSERT_TRUE(ledger_->RecordSale(sale).has_value());
    auto [refund, status] = Refund({0}, kManager, sale.fiscal_id);
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_EQ(terminal_->Refunds().back().transaction_id, c.transaction_id);
    // Method 0 must reach the terminal as a card, not as an unset value.
    EXPECT_EQ(terminal_->Refunds().back().method, c.paid.method == 2 ? payment::Method::kQR : payment::Method::kCard);
  }
}

}  // namespace
}  // namespace lane
