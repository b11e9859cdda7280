/*
 * Tests the simulated terminal and register, first against the shared contract checks and then for
 * their exact answers. Each test builds its own simulator on the fixture's settable clock, so ids
 * start from 1 and times can be compared exactly. The helpers make valid requests that differ only
 * in what a test passes in, and the same key or id is sent again wherever a retry must not count
 * twice. Later steps in a test often depend on numbers used up by earlier ones, so adding or
 * reordering calls changes the expected ids.
 */
#include "apps/lane/internal/simulator/simulator.h"

#include <gtest/gtest.h>

#include "core/testsupport/contract.h"

namespace simulator {
namespace {

// One background context, made on first use and shared by the calls.
const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// The key decides whether a call is a new purchase or a repeat; the amount matters only where a
// test checks it.
payment::PurchaseRequest Purchase(std::string key, int64_t tiyn = 50000) {
  return payment::PurchaseRequest{.idempotency_key = std::move(key),
                                  .amount = money::Amount(tiyn),
                                  .method = payment::Method::kQR,
                                  .lane_id = "lane-1"};
}

// The default tax is the part contained in the price at 16 percent: 50000 * 16 / 116 = 6896.55,
// rounded to 6897. A test that changes the amount or rate must pass a matching tax itself. The
// payment equals the single line's total, so the request balances.
fiscal::SaleRequest Sale(std::string id, int64_t tiyn = 50000, money::VATRate rate = money::VATRate(1600),
                         int64_t vat = 6897) {
  fiscal::SaleLine line{.sku = "1001",
                        .name = "Молоко",
                        .unit = "796",
                        .qty = money::Qty(1000),
                        .unit_price = money::Amount(tiyn),
                        .total = money::Amount(tiyn),
                        .vat_rate = rate,
                        .vat_amount = money::Amount(vat)};
  return fiscal::SaleRequest{
      .client_request_id = std::move(id),
      .lane_id = "lane-1",
      .shift_id = "1",
      .occurred_at = base::Time::FromUnix(1700000000),
      .lines = {line},
      .payments = {fiscal::Payment{.kind = fiscal::PaymentKind::kMobile, .amount = money::Amount(tiyn)}}};
}

class SimulatorTest : public ::testing::Test {
 protected:
  // Stands still until a test advances it, which is why expected times can be written as
  // clock_.Now(). The offset is five hours east of UTC, in seconds.
  base::SettableClock clock_{base::Time::FromUnix(1700000000, 0, 5 * 3600)};
};

TEST_F(SimulatorTest, KeepsTheContracts) {
  // The checks get a factory rather than an instance, so they can build a fresh simulator when
  // they need one.
  testsupport::CheckTerminalContract([&] { return NewTerminal(clock_.Func(), "kaspi"); });
  testsupport::CheckFiscalContract([&] { return NewFiscal(clock_.Func()); });
}

TEST_F(SimulatorTest, FirstApprovalIsNumberedOneAndARepeatedKeyGivesTheSameAnswer) {
  auto terminal = NewTerminal(clock_.Func(), "kaspi");
  payment::AuthResult first = terminal->Purchase(Ctx(), Purchase("t-pay-1"));
  ASSERT_TRUE(first.ok());
  // The mask is copied from the answer itself, so this comparison says nothing about it. The two
  // checks after it cover its form: 16 characters, with positions 6 to 11 starred out, which
  // leaves the first six and the last four.
  EXPECT_EQ(first.auth, (payment::Auth{.outcome = payment::Outcome::kApproved,
                                       .process_id = "kaspi-p-1",
                                       .amount = money::Amount(50000),
                                       .method = payment::Method::kQR,
                                       .rrn = "000000000001",
                                       .auth_code = "A00001",
                                       .card_mask = first.auth.card_mask,
                                       .card_brand = "VISA",
                                       .at = clock_.Now()}));
  EXPECT_EQ(first.auth.card_mask.size(), 16u);
  EXPECT_EQ(first.auth.card_mask.substr(6, 6), "******");

  // With the clock moved, an answer built anew would carry a later time, so equality with the
  // first shows that the kept one was returned.
  clock_.Advance(base::seconds(5));
  payment::AuthResult again = terminal->Purchase(Ctx(), Purchase("t-pay-1"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.auth, first.auth);
  // The counter did not move: the next new purchase is number 2.
  EXPECT_EQ(terminal->Purchase(Ctx(), Purchase("t-pay-2")).auth.process_id, "kaspi-p-2");
}

TEST_F(SimulatorTest, PurchaseBehaviours) {
  // One row for each behaviour other than plain approval, plus a value outside the enum. The two
  // "told unknown" rows differ only in what Status reveals afterwards.
  struct Case {
    const char* name;
    Behavior behavior;
    payment::Outcome outcome;  // of the answer given
    // Points at the object the error function returns by reference, so a row holds no copy of the
    // error.
    const base::Error* err;    // null: no error
    bool process_id;           // the answer carries one
    payment::Outcome status;   // what Status of that id then tells (kUnknown: no id to ask)
    std::string decline_code;  // of the answer, or of Status when the answer only has an id
  } cases[] = {
      {"declined", Behavior::kDecline, payment::Outcome::kDeclined, nullptr, false, payment::Outcome::kUnknown, "51"},
      {"unreachable", Behavior::kUnreachable, payment::Outcome::kUnknown, &payment::ErrTerminalUnreachable(), false,
       payment::Outcome::kUnknown, ""},
      {"approved, told unknown", Behavior::kApprovedUnknown, payment::Outcome::kUnknown, &payment::ErrIndeterminate(),
       true, payment::Outcome::kApproved, ""},
      {"declined, told unknown", Behavior::kDeclinedUnknown, payment::Outcome::kUnknown, &payment::ErrIndeterminate(),
       true, payment::Outcome::kDeclined, "91"},
      {"an unknown behaviour approves", static_cast<Behavior>(9), payment::Outcome::kApproved, nullptr, true,
       payment::Outcome::kApproved, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each row, so no kept charge or repeated key carries over; the key t-pay-1
    // is new every time.
    auto terminal = NewTerminal(clock_.Func(), "kaspi");
    terminal->SetBehavior(c.behavior);
    // An amount other than the helper's default, so the later check on Status proves that this
    // purchase's amount was kept.
    payment::AuthResult got = terminal->Purchase(Ctx(), Purchase("t-pay-1", 12300));
    EXPECT_EQ(got.auth.outcome, c.outcome);
    if (c.err == nullptr) {
      EXPECT_TRUE(got.ok());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::Is(got.status.error(), *c.err));
    }
    EXPECT_EQ(!got.auth.process_id.empty(), c.process_id);
    // An unknown outcome must not suggest that money moved, so the amount stays zero even when the
    // terminal has kept an approval.
    if (c.outcome == payment::Outcome::kUnknown) {
      EXPECT_TRUE(got.auth.amount.IsZero());
    }
    // Without a process id there is nothing to ask Status about, so the decline code is checked on
    // the answer itself and the row ends here.
    if (!c.process_id) {
      EXPECT_EQ(got.auth.decline_code, c.decline_code);
      continue;
    }
    // For the rows told unknown, this is how the caller learns the truth: the id alone leads to
    // the kept outcome, the full amount and, for the decline, code 91.
    payment::AuthResult status = terminal->Status(Ctx(), got.auth.process_id);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.auth.outcome, c.status);
    EXPECT_EQ(status.auth.amount, money::Amount(12300));
    EXPECT_EQ(status.auth.decline_code, c.decline_code);
  }
}

TEST_F(SimulatorTest, RepeatedKeysUnderUnknownOutcomes) {
  // Approved but told unknown: the repeat is still told unknown while the behaviour stands.
  auto approved = NewTerminal(clock_.Func(), "kaspi");
  approved->SetBehavior(Behavior::kApprovedUnknown);
  payment::AuthResult first = approved->Purchase(Ctx(), Purchase("t-pay-1"));
  payment::AuthResult again = approved->Purchase(Ctx(), Purchase("t-pay-1"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.status.error(), payment::ErrIndeterminate()));
  EXPECT_EQ(again.auth.process_id, first.auth.process_id);
  // Once the behaviour is back to approving, the same key gives the first approval without the
  // error. The process id is unchanged, so the customer was charged once.
  approved->SetBehavior(Behavior::kApprove);
  payment::AuthResult settled = approved->Purchase(Ctx(), Purchase("t-pay-1"));
  EXPECT_TRUE(settled.ok());
  EXPECT_EQ(settled.auth.outcome, payment::Outcome::kApproved);
  EXPECT_EQ(settled.auth.process_id, first.auth.process_id);

  // Declined but told unknown: nothing was approved, so a repeat makes a new process id.
  auto declined = NewTerminal(clock_.Func(), "kaspi");
  declined->SetBehavior(Behavior::kDeclinedUnknown);
  std::string one = declined->Purchase(Ctx(), Purchase("t-pay-1")).auth.process_id;
  std::string two = declined->Purchase(Ctx(), Purchase("t-pay-1")).auth.process_id;
  EXPECT_EQ(one, "kaspi-p-1");
  EXPECT_EQ(two, "kaspi-p-2");
}

TEST_F(SimulatorTest, TerminalStatusRefundAndCapabilities) {
  auto terminal = NewTerminal(clock_.Func(), "kaspi");
  // Nothing has been bought on this terminal, so no id exists yet; the message quotes the id asked
  // for.
  payment::AuthResult unknown = terminal->Status(Ctx(), "kaspi-p-7");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.status.error().Message(), "simulator: unknown processID \"kaspi-p-7\"");

  // Refunds are approved whatever the behaviour and are not idempotent.
  terminal->SetBehavior(Behavior::kUnreachable);
  payment::RefundRequest request{.idempotency_key = "f-1-1-refund-1",
                                 .transaction_id = "000000000001",
                                 .method = payment::Method::kCard,
                                 .amount = money::Amount(2500)};
  // Both calls send the same request and key. A purchase would get the kept answer the second
  // time, but a refund takes a new id.
  payment::AuthResult one = terminal->Refund(Ctx(), request);
  payment::AuthResult two = terminal->Refund(Ctx(), request);
  ASSERT_TRUE(one.ok());
  // The RRN is the transaction id from the request, not a number made from the counter. Approval
  // code and card fields are left out, so the comparison also requires them to be empty.
  EXPECT_EQ(one.auth, (payment::Auth{.outcome = payment::Outcome::kApproved,
                                     .process_id = "kaspi-p-1",
                                     .amount = money::Amount(2500),
                                     .method = payment::Method::kCard,
                                     .rrn = "000000000001",
                                     .at = clock_.Now()}));
  EXPECT_EQ(two.auth.process_id, "kaspi-p-2");
  // Refunds are kept by process id like purchases, so Status finds them, and it answers even while
  // purchases would be unreachable.
  EXPECT_EQ(terminal->Status(Ctx(), "kaspi-p-2").auth.outcome, payment::Outcome::kApproved);

  // Fields not named here keep their defaults, so a capability newly switched on in the terminal
  // fails this comparison too.
  EXPECT_EQ(terminal->Capabilities(), (payment::Capabilities{.acquirer = "kaspi",
                                                             .methods = {payment::Method::kCard, payment::Method::kQR},
                                                             .status_window = base::hours(24),
                                                             .supports_reverse = true,
                                                             .supports_day_close = true,
                                                             .prints_own_slip = true}));
}

TEST_F(SimulatorTest, SalesNeedAShiftAndAreRegisteredOnce) {
  auto register_ = NewFiscal(clock_.Func());
  // The request is valid, so the missing shift is what refuses it. The refusal must leave no
  // trace: the same id is sold below and still gets document 1.
  base::Result<fiscal::Receipt> early = register_->Sale(Ctx(), Sale("t-1"));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().Message(), "simulator: no shift is open");

  base::Result<fiscal::Shift> shift = register_->OpenShift(Ctx(), {.lane_id = "lane-1"});
  ASSERT_TRUE(shift.has_value());
  EXPECT_EQ(*shift,
            (fiscal::Shift{
                .id = "1", .number = 1, .opened_at = clock_.Now(), .lane_id = "lane-1", .kkm_serial = "SIM-0001"}));

  base::Result<fiscal::Receipt> sold = register_->Sale(Ctx(), Sale("t-1"));
  ASSERT_TRUE(sold.has_value());
  EXPECT_EQ(*sold, (fiscal::Receipt{.fiscal_id = "f-1-1",
                                    .shift_doc_number = 1,
                                    .ofd_marker = "0000000000000001",
                                    .verify_url = "https://consumer.oofd.kz/ticket/f-1-1",
                                    .issued_at = clock_.Now()}));
  // The same request again, even once the register is unreachable: the same receipt, counted once.
  register_->SetBehavior(FiscalBehavior::kUnreachable);
  base::Result<fiscal::Receipt> again = register_->Sale(Ctx(), Sale("t-1"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *sold);
  // A new id finds no kept receipt and so meets the unreachable register, unlike the repeat just
  // before it.
  base::Result<fiscal::Receipt> lost = register_->Sale(Ctx(), Sale("t-2"));
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(base::Is(lost.error(), fiscal::ErrKKMUnreachable()));

  register_->SetBehavior(FiscalBehavior::kOnline);
  base::Result<fiscal::Report> x = register_->XReport(Ctx());
  ASSERT_TRUE(x.has_value());
  // Four sale calls were made: one refused without a shift, one registered, one repeated and one
  // unreachable. Only the registered one counts, so the total is a single 50000.
  EXPECT_EQ(x->sales_count, 1);
  EXPECT_EQ(x->sales_total, money::Amount(50000));
  EXPECT_EQ(x->by_payment_kind,
            (std::map<fiscal::PaymentKind, money::Amount>{{fiscal::PaymentKind::kMobile, money::Amount(50000)}}));
  EXPECT_EQ(x->vat_by_rate, (std::map<money::VATRate, money::Amount>{{money::VATRate(1600), money::Amount(6897)}}));
  // Unreachable once: the register says since when, though nothing was queued.
  base::Result<fiscal::Status> status = register_->Status(Ctx());
  EXPECT_TRUE(status->online);
  // The clock has not moved in this test, so the moment t-2 failed equals the current time.
  EXPECT_EQ(status->offline_since, clock_.Now());
}

TEST_F(SimulatorTest, OfflineReceiptsAreQueuedWithoutAFiscalMark) {
  auto register_ = NewFiscal(clock_.Func());
  ASSERT_TRUE(register_->OpenShift(Ctx(), {.lane_id = "lane-1"}).has_value());
  register_->SetBehavior(FiscalBehavior::kOffline);
  // Taken before the clock moves, to show below that the offline time stays at the first offline
  // sale and is not pushed on three minutes by the second.
  base::Time first = clock_.Now();
  base::Result<fiscal::Receipt> one = register_->Sale(Ctx(), Sale("t-1"));
  clock_.Advance(base::minutes(3));
  base::Result<fiscal::Receipt> two = register_->Sale(Ctx(), Sale("t-2"));
  ASSERT_TRUE(one.has_value() && two.has_value());
  for (const fiscal::Receipt& r : {*one, *two}) {
    EXPECT_TRUE(r.offline);
    EXPECT_EQ(r.ofd_marker, "");
    EXPECT_EQ(r.verify_url, "");
  }
  // Offline receipts are numbered like online ones: shift 1, document 2.
  EXPECT_EQ(two->fiscal_id, "f-1-2");
  base::Result<fiscal::Status> status = register_->Status(Ctx());
  EXPECT_EQ(*status, (fiscal::Status{.online = false,
                                     .offline_since = first,
                                     .queued_receipts = 2,
                                     .shift_known = true,
                                     .shift_open = true,
                                     .shift_number = 1,
                                     .kkm_serial = "SIM-0001",
                                     .registry_number = "257"}));
  // This report also closes the shift, which is why one must be opened again before the next sale.
  EXPECT_EQ(register_->ZReport(Ctx())->offline_backlog, 2);

  // Any other behaviour registers online receipts but reports itself offline.
  register_->SetBehavior(static_cast<FiscalBehavior>(7));
  ASSERT_TRUE(register_->OpenShift(Ctx(), {.lane_id = "lane-1"}).has_value());
  // Needs an id not used before, since a repeat of t-1 or t-2 would return the kept offline
  // receipt.
  base::Result<fiscal::Receipt> odd = register_->Sale(Ctx(), Sale("t-3"));
  EXPECT_FALSE(odd->offline);
  EXPECT_NE(odd->ofd_marker, "");
  EXPECT_FALSE(register_->Status(Ctx())->online);
}

TEST_F(SimulatorTest, ZReportClosesTheShiftAndNumbersGoOn) {
  auto register_ = NewFiscal(clock_.Func());
  ASSERT_TRUE(register_->OpenShift(Ctx(), {.lane_id = "lane-1"}).has_value());
  ASSERT_TRUE(register_->Sale(Ctx(), Sale("t-1")).has_value());
  // The helper is used just for its line: 20000 at rate zero with no tax. An amount different from
  // the sale's keeps the two totals apart in the report.
  fiscal::RefundRequest refund{.client_request_id = "f-1-1-refund-1",
                               .original_fiscal_id = "f-1-1",
                               .lines = Sale("t-1", 20000, money::VATRate(0), 0).lines};
  base::Result<fiscal::Receipt> returned = register_->Refund(Ctx(), refund);
  ASSERT_TRUE(returned.has_value());
  // The refund takes the number after the sale's, so it is 2 although it is the first refund.
  EXPECT_EQ(returned->fiscal_id, "r-2");
  EXPECT_EQ(returned->shift_doc_number, 2);
  // The repeat returns the kept receipt and takes no number; had it taken one, the sale in the
  // next shift would not be document 3.
  EXPECT_EQ(register_->Refund(Ctx(), refund)->fiscal_id, "r-2");

  base::Result<fiscal::Report> z = register_->ZReport(Ctx());
  ASSERT_TRUE(z.has_value());
  // The payment and tax totals hold the sale alone, since a refund adds only to its own count and
  // total. The backlog is not named, so it must be zero.
  EXPECT_EQ(*z, (fiscal::Report{.shift_id = "1",
                                .shift_number = 1,
                                .generated_at = clock_.Now(),
                                .sales_count = 1,
                                .sales_total = money::Amount(50000),
                                .refunds_count = 1,
                                .refunds_total = money::Amount(20000),
                                .by_payment_kind = {{fiscal::PaymentKind::kMobile, money::Amount(50000)}},
                                .vat_by_rate = {{money::VATRate(1600), money::Amount(6897)}},
                                .closed_shift = true}));
  // The first report closed the shift, so both kinds must now be refused, and neither may give an
  // empty report instead.
  for (auto report : {register_->XReport(Ctx()), register_->ZReport(Ctx())}) {
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().Message(), "simulator: no shift is open");
  }
  base::Result<fiscal::Receipt> closed = register_->Sale(Ctx(), Sale("t-9"));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Message(), "simulator: no shift is open");
  EXPECT_FALSE(register_->Status(Ctx())->shift_open);
  // Zero stands for no open shift; the number of the closed one is not reported.
  EXPECT_EQ(register_->Status(Ctx())->shift_number, 0);

  base::Result<fiscal::Shift> second = register_->OpenShift(Ctx(), {.lane_id = "lane-1"});
  EXPECT_EQ(second->id, "2");
  EXPECT_EQ(second->number, 2);
  base::Result<fiscal::Receipt> next = register_->Sale(Ctx(), Sale("t-4"));
  // Document 1 was the sale and 2 the refund; the refused t-9 took none, so this sale in shift 2
  // is document 3.
  EXPECT_EQ(next->fiscal_id, "f-2-3");
  base::Result<fiscal::Report> x = register_->XReport(Ctx());
  // One sale and no refunds: the counts started again from zero with the new shift, although the
  // document numbers went on.
  EXPECT_EQ(x->sales_count, 1);
  EXPECT_EQ(x->refunds_count, 0);
  EXPECT_TRUE(x->refunds_total.IsZero());
}

}  // namespace
}  // namespace simulator
