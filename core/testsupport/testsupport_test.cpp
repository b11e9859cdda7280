/*
 * Checks the in-memory terminal, fiscal register and ledger by driving each through a sequence of
 * calls and comparing its answers with what it recorded. Every test builds its own fake, and the
 * terminal and fiscal tests run on a settable clock, so times can be compared exactly. Within a
 * test the steps build on each other: the totals and counts checked near the end depend on which
 * earlier calls succeeded, were refused or were repeated. Inserting a call in the middle therefore
 * usually means working those sums out again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/base/format.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/ledger.h"
#include "core/testsupport/terminal.h"

namespace testsupport {
namespace {

// A fixed moment shared by the tests; expected times are written as offsets from it.
const base::Time kStart = base::Time::FromCivil(2026, 12, 18, 12, 0, 0, 0, 5 * 3600);

TEST(FakeTerminal, ApprovesReportsStagesAndAnswersStatus) {
  base::SettableClock clock(kStart);
  FakeTerminal t(clock.Func());
  base::Context ctx = base::Context::Background();
  std::vector<payment::Stage> stages;
  payment::PurchaseRequest req{.idempotency_key = "t-pay-1",
                               .amount = money::Amount(98800),
                               .method = payment::Method::kQR,
                               .lane_id = "lane-1",
                               .on_stage = [&](const payment::Stage& s) { stages.push_back(s); }};
  payment::AuthResult r = t.Purchase(ctx, req);
  ASSERT_TRUE(r.ok()) << r.status.error().Message();
  EXPECT_EQ(r.auth.outcome, payment::Outcome::kApproved);
  EXPECT_EQ(r.auth.amount, money::Amount(98800));
  EXPECT_EQ(r.auth.method, payment::Method::kQR);
  EXPECT_EQ(r.auth.at, kStart);
  EXPECT_TRUE(r.auth.Validate().has_value());
  EXPECT_EQ(stages, (std::vector<payment::Stage>{"dialling", "waiting"}));
  // Nothing was set for this id, so Status has to answer from what Purchase remembered.
  EXPECT_EQ(t.Status(ctx, r.auth.process_id).auth, r.auth);

  payment::PurchaseRequest invalid = req;
  // Only the lane differs from the request that passed, which pins the refusal on that one field.
  invalid.lane_id = "";
  payment::AuthResult refused = t.Purchase(ctx, invalid);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status.error().Message(), "payment: purchase t-pay-1 has no LaneID");
  EXPECT_EQ(t.Purchases().size(), 1u) << "a refused request never reaches the terminal";

  // An indeterminate purchase is settled later through Status.
  t.QueuePurchase({.auth = {.outcome = payment::Outcome::kUnknown, .process_id = "p-9"},
                   .status = base::Fail(base::Errorf("%w: timed out", payment::ErrIndeterminate()))});
  // Takes the queued answer instead of an approval. It is remembered under p-9 although its status
  // is an error, and the Status check below needs that.
  payment::AuthResult open = t.Purchase(ctx, req);
  EXPECT_TRUE(base::Is(open.status.error(), payment::ErrIndeterminate()));
  // Status makes this error itself from the unknown outcome; the queued error text was not kept.
  EXPECT_TRUE(base::Is(t.Status(ctx, "p-9").status.error(), payment::ErrIndeterminate()));
  // Takes precedence over the remembered p-9, which still has the unknown outcome. It adds nothing
  // to the day's totals.
  t.SetStatus("p-9",
              {.auth = {.outcome = payment::Outcome::kApproved, .process_id = "p-9", .amount = money::Amount(98800)},
               .status = {}});
  EXPECT_EQ(t.Status(ctx, "p-9").auth.outcome, payment::Outcome::kApproved);
  EXPECT_EQ(t.Status(ctx, "nope").status.error().Message(), R"(fake terminal: unknown process id "nope")");
  // Queries are listed whether or not they found anything: p-9 appears once from before SetStatus
  // and once from after it, and the unknown id is there too.
  EXPECT_EQ(t.StatusQueries(), (std::vector<std::string>{r.auth.process_id, "p-9", "p-9", "nope"}));

  payment::AuthResult refund =
      t.Refund(ctx, {.idempotency_key = "F-1-refund-1", .transaction_id = r.auth.rrn, .amount = money::Amount(500)});
  EXPECT_TRUE(refund.ok());
  EXPECT_EQ(refund.auth.outcome, payment::Outcome::kApproved);
  auto totals = t.DayClose(ctx);
  ASSERT_TRUE(totals.has_value());
  // Only the first purchase counts. The one without a lane never got as far as the totals, the
  // queued one was not settled, and SetStatus does not count a sale.
  EXPECT_EQ(totals->sales_count, 1);
  EXPECT_EQ(totals->refund_total, money::Amount(500));

  auto [cancelled, cancel] = base::Context::WithCancel(ctx);
  cancel();
  // The request itself is valid, so the failure comes from the cancelled context.
  EXPECT_TRUE(base::Is(t.Purchase(cancelled, req).status.error(), payment::ErrTerminalUnreachable()));
  // The check below uses the live context, so it can fail only through the status set here.
  t.SetHealth(base::Fail(base::Errorf("%w", payment::ErrTerminalUnreachable())));
  EXPECT_FALSE(t.Healthy(ctx).has_value());
}

TEST(FakeTerminal, HookRunsWhilePurchaseIsInFlight) {
  base::SettableClock clock(kStart);
  FakeTerminal t(clock.Func());
  base::Context ctx = base::Context::Background();
  // The hook may call back into the terminal: it runs without the lock.
  t.SetPurchaseHook([&](const payment::PurchaseRequest&) { EXPECT_TRUE(t.Healthy(ctx).has_value()); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing it; the terminal and
      // context are captured by reference and must outlive the threads. The lane is filled in
      // because Validate refuses a purchase without one.
      t.Purchase(ctx, {.idempotency_key = base::Sprintf("k%d", i), .amount = money::Amount(100), .lane_id = "l"});
    });
  }
  // All threads must end before the count is read and before the locals they use are destroyed.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(t.Purchases().size(), 4u);
}

// Builds a one-line sale that adds up: the line total 48750 plus rounding 50 equals the card
// payment 48800. A quantity of 1000 is one unit, as the total equals the unit price. The VAT is
// contained in the price: 48750 * 1600 / 11600 = 6724.1, kept as 6724. The report checks below
// multiply these figures.
fiscal::SaleRequest Sale(const std::string& id) {
  fiscal::SaleLine line{.sku = "milk",
                        .name = "Молоко",
                        .unit = "796",
                        .qty = money::Qty(1000),
                        .unit_price = money::Amount(48750),
                        .total = money::Amount(48750),
                        .vat_rate = money::VATRate(1600),
                        .vat_amount = money::Amount(6724)};
  return fiscal::SaleRequest{.client_request_id = id,
                             .lane_id = "lane-1",
                             .occurred_at = kStart,
                             .lines = {line},
                             .payments = {{.kind = fiscal::PaymentKind::kCard, .amount = money::Amount(48800)}},
                             .rounding = money::Amount(50)};
}

TEST(FakeFiscal, RegistersOnceReportsAndFailsOnRequest) {
  base::SettableClock clock(kStart);
  FakeFiscal f(clock.Func());
  base::Context ctx = base::Context::Background();
  auto shift = f.OpenShift(ctx, {.client_request_id = "lane-1-shift-1", .lane_id = "lane-1", .cashier_id = "orvel"});
  ASSERT_TRUE(shift.has_value());
  EXPECT_EQ(shift->number, 1);
  EXPECT_EQ(f.OpenShift(ctx, {.lane_id = "lane-1"})->id, shift->id) << "the open shift is returned";

  auto first = f.Sale(ctx, Sale("t1"));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->fiscal_id.empty());
  EXPECT_EQ(f.Sale(ctx, Sale("t1"))->fiscal_id, first->fiscal_id) << "the same id never makes a second receipt";
  // Two accepted calls, one receipt: the repeat was answered with the first one.
  EXPECT_EQ(f.Receipts().size(), 1u);

  fiscal::SaleRequest bad = Sale("t2");
  bad.lines.clear();
  EXPECT_EQ(f.Sale(ctx, bad).error().Message(), "fiscal: sale t2 has no lines");
  // Both t1 calls are counted here, the repeat included, so the two does not come from t2.
  EXPECT_EQ(f.SaleRequests().size(), 2u) << "a sale its own check refused never reaches the register";

  // The queued error serves one sale call. The same request id then goes through on the second
  // try, so the failed call must not have used it up.
  f.QueueError(FakeFiscal::Op::kSale, base::Errorf("webkassa: %w", fiscal::ErrOutcomeUnknown()));
  EXPECT_TRUE(base::Is(f.Sale(ctx, Sale("t3")).error(), fiscal::ErrOutcomeUnknown()));
  auto retried = f.Sale(ctx, Sale("t3"));
  ASSERT_TRUE(retried.has_value());
  // The retry has to be a receipt of its own, not the one already given for t1.
  EXPECT_NE(retried->fiscal_id, first->fiscal_id);

  EXPECT_TRUE(f.Status(ctx)->offline_since.IsZero()) << "online";
  // The register goes offline at five minutes and is told so again at six; offline_since must
  // still say five.
  clock.Advance(base::minutes(5));
  f.SetOffline(true);
  clock.Advance(base::minutes(1));
  f.SetOffline(true);  // still offline: the moment it went offline stays
  auto offline = f.Sale(ctx, Sale("t4"));
  ASSERT_TRUE(offline.has_value());
  EXPECT_TRUE(offline->offline);
  EXPECT_EQ(offline->ofd_marker, "");
  auto status = f.Status(ctx);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->online);
  // Only t4 waits, because t1 and t3 were registered while online.
  EXPECT_EQ(status->queued_receipts, 1);
  EXPECT_EQ(status->offline_since, kStart.Add(base::minutes(5)));
  f.SetOffline(false);
  EXPECT_TRUE(f.Status(ctx)->online);
  EXPECT_TRUE(f.Status(ctx)->offline_since.IsZero()) << "back online";

  // Pays back the first receipt in full, 48800, and names it by its fiscal id.
  auto refund = f.Refund(ctx, {.client_request_id = first->fiscal_id + "-refund-1",
                               .lane_id = "lane-1",
                               .original_fiscal_id = first->fiscal_id,
                               .payments = {{.kind = fiscal::PaymentKind::kCard, .amount = money::Amount(48800)}}});
  ASSERT_TRUE(refund.has_value());

  auto x = f.XReport(ctx);
  ASSERT_TRUE(x.has_value());
  // The three are t1, t3 and t4. The repeated t1, the refused t2 and the failed first try of t3
  // add nothing.
  EXPECT_EQ(x->sales_count, 3);
  // 146400: the refund is counted separately and not taken off the sales, and the same holds for
  // the card total and the VAT of 20172.
  EXPECT_EQ(x->sales_total, money::Amount(3 * 48800));
  EXPECT_EQ(x->by_payment_kind.at(fiscal::PaymentKind::kCard), money::Amount(3 * 48800));
  EXPECT_EQ(x->vat_by_rate.at(money::VATRate(1600)), money::Amount(3 * 6724));
  EXPECT_EQ(x->refunds_count, 1);
  // An X report leaves the shift open, which is why the Z report after it still has one to close.
  EXPECT_FALSE(x->closed_shift);
  auto z = f.ZReport(ctx);
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(z->closed_shift);
  EXPECT_FALSE(f.OpenedShift().has_value());
  EXPECT_EQ(f.XReport(ctx).error().Message(), "fake fiscal: no open shift");
  // Numbering goes on after the Z report: a new shift is opened instead of the closed one being
  // returned.
  EXPECT_EQ(f.OpenShift(ctx, {.lane_id = "lane-1"})->number, 2);
}

TEST(FakeLedger, KeepsSalesAndRefundsLikeTheDatabase) {
  FakeLedger l;
  // Sales are recorded as F1, F2, F3 but issued at minutes 1, 3 and 2, so order of recording and
  // order of issue give different lists.
  auto at = [](int minute) { return kStart.Add(base::minutes(minute)); };
  ASSERT_TRUE(l.RecordSale({.fiscal_id = "F1",
                            .shift_id = "1",
                            .issued_at = at(1),
                            .total = money::Amount(1000),
                            .lines = {{.index = 0}, {.index = 1}},
                            .payments = {{.kind = 1, .amount = money::Amount(1000)}}}));
  ASSERT_TRUE(l.RecordSale({.fiscal_id = "F2",
                            .shift_id = "1",
                            .issued_at = at(3),
                            .total = money::Amount(2000),
                            .payments = {{.kind = 2, .amount = money::Amount(2000), .rrn = "r"}}}));
  ASSERT_TRUE(l.RecordSale({.fiscal_id = "F3", .shift_id = "2", .issued_at = at(2), .total = money::Amount(5)}));
  // Recording the same fiscal id again replaces the sale.
  ASSERT_TRUE(l.RecordSale({.fiscal_id = "F3", .shift_id = "2", .issued_at = at(2), .total = money::Amount(7)}));

  auto recent = l.RecentSales(2);
  ASSERT_TRUE(recent.has_value());
  ASSERT_EQ(recent->size(), 2u);
  // Newest issue time first: F2 at minute 3, then F3 at 2. The limit of two drops F1 at minute 1.
  EXPECT_EQ((*recent)[0].fiscal_id, "F2");
  EXPECT_EQ((*recent)[1].fiscal_id, "F3");
  EXPECT_EQ((*recent)[1].total, money::Amount(7));

  // Starts at minute 10, while the refund of F2 begun after it starts at minute 5; the order of
  // the unfinished list rests on that.
  ASSERT_TRUE(l.BeginRefund({.request_id = "F1-refund-1",
                             .fiscal_id = "F1",
                             .state = sales::kStateDone,
                             .started_at = at(10),
                             .lines = {0}}));
  EXPECT_EQ(l.BeginRefund({.request_id = "F1-refund-1"}).error().Message(),
            "fake ledger: refund F1-refund-1 already exists");
  ASSERT_TRUE(l.BeginRefund({.request_id = "F2-refund-1", .fiscal_id = "F2", .started_at = at(5)}));
  auto unfinished = l.UnfinishedRefunds();
  ASSERT_TRUE(unfinished.has_value());
  ASSERT_EQ(unfinished->size(), 2u) << "a begun refund is pending whatever the record said";
  EXPECT_EQ((*unfinished)[0].request_id, "F2-refund-1") << "oldest first";

  ASSERT_TRUE(l.FinishRefund({.request_id = "F1-refund-1",
                              .state = sales::kStateDone,
                              .finished_at = at(11),
                              .amount = money::Amount(400),
                              .refund_fiscal_id = "R1"}));
  EXPECT_EQ(l.FinishRefund({.request_id = "nope"}).error().Message(), "fake ledger: no refund nope");

  // A second refund of F1 begun later but started earlier is listed first, as the database does.
  ASSERT_TRUE(l.BeginRefund({.request_id = "F1-refund-2", .fiscal_id = "F1", .started_at = at(9), .lines = {1}}));
  ASSERT_TRUE(l.FinishRefund({.request_id = "F1-refund-2", .state = sales::kStateFailed, .finished_at = at(9)}));

  auto f1 = l.Sale("F1");
  ASSERT_TRUE(f1.has_value());
  ASSERT_TRUE(f1->has_value());
  ASSERT_EQ((*f1)->refunds.size(), 2u);
  EXPECT_EQ((*f1)->refunds[0].request_id, "F1-refund-2") << "earliest started first";
  EXPECT_EQ((*f1)->refunds[1].refund_fiscal_id, "R1");
  EXPECT_EQ((*f1)->RefundedLines(), (std::set<int>{0}));
  EXPECT_TRUE((*f1)->Refundable());
  auto missing = l.Sale("F9");
  // The outer value says the lookup worked, the inner one whether a sale was found.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value()) << "absence is not an error";

  auto totals = l.ShiftTotals("1");
  ASSERT_TRUE(totals.has_value());
  // F1 and F2 make 1000 + 2000 = 3000, and F3 belongs to shift 2. Of the three refunds only the
  // finished 400 counts, not the failed or the pending one, and it does not lower the amounts by
  // kind.
  EXPECT_EQ(*totals, (sales::Totals{.shift_id = "1",
                                    .sales = 2,
                                    .sales_total = money::Amount(3000),
                                    .refunds = 1,
                                    .refunds_total = money::Amount(400),
                                    .by_kind = {{1, money::Amount(1000)}, {2, money::Amount(2000)}}}));

  l.QueueError(FakeLedger::Op::kRecordSale, base::Errorf("store: disk full"));
  EXPECT_EQ(l.RecordSale({.fiscal_id = "F4"}).error().Message(), "store: disk full");
  EXPECT_TRUE(l.RecordSale({.fiscal_id = "F4"}).has_value()) << "only the next call fails";
  // F1 to F4: replacing F3 added no entry, and the failed try of F4 stored nothing.
  EXPECT_EQ(l.Sales().size(), 4u);
}

}  // namespace
}  // namespace testsupport
