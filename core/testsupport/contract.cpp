/*
 * Holds any implementation of payment::Terminal or fiscal::Fiscal to the same behaviour, whatever
 * stands behind the interface. The two exported functions walk a table of named checks, ask the
 * caller's factory for an object before each one and pass it to the check. The checks report
 * through gtest assertions, so they have to be called from a running test. The factory should give
 * an object without earlier sales, since one check expects a report to count exactly one.
 */
#include "core/testsupport/contract.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/context.h"

namespace testsupport {

namespace {

// The context is built on the first call and then shared, so the reference stays valid through all
// the checks.
const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Fills in a request that passes its own check as long as the key is not empty and the amount is
// not zero. The remaining fields are fixed, so approved purchases here differ only in key and
// amount.
payment::PurchaseRequest Purchase(std::string key, int64_t tiyn) {
  return payment::PurchaseRequest{.idempotency_key = std::move(key),
                                  .amount = money::Amount(tiyn),
                                  .method = payment::Method::kCard,
                                  .lane_id = "lane-1",
                                  .receipt_hint = "lane-1-1700000000-1"};
}

struct TerminalCheck {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture: what a check needs comes
  // from its argument or from the helpers above.
  void (*run)(payment::Terminal& terminal);
};

const TerminalCheck kTerminalChecks[] = {
    {"a request that fails its own check is refused with that error and an empty answer",
     [](payment::Terminal& terminal) {
       // Each of the three requests breaks one rule only: an empty key, a zero amount, an empty
       // lane. The error can then be traced to that one field.
       payment::PurchaseRequest no_key = Purchase("", 50000);
       payment::PurchaseRequest no_amount = Purchase("k-1", 0);
       payment::PurchaseRequest no_lane = Purchase("k-2", 50000);
       no_lane.lane_id.clear();
       for (const payment::PurchaseRequest& request : {no_key, no_amount, no_lane}) {
         payment::AuthResult got = terminal.Purchase(Ctx(), request);
         ASSERT_FALSE(got.ok()) << "amount " << request.amount.String();
         // The expected text comes from the request's own Validate, so its wording can change
         // without an edit here. The terminal has to pass it on without adding a prefix.
         EXPECT_EQ(got.status.error().Message(), request.Validate().error().Message());
         EXPECT_EQ(got.auth, payment::Auth{});
       }
     }},
    {"an approved purchase carries a process id and the requested amount",
     [](payment::Terminal& terminal) {
       payment::AuthResult got = terminal.Purchase(Ctx(), Purchase("k-approve", 123400));
       ASSERT_TRUE(got.ok()) << got.status.error().Message();
       EXPECT_EQ(got.auth.outcome, payment::Outcome::kApproved);
       EXPECT_FALSE(got.auth.process_id.empty());
       // The amount has to match in full; an approval for less than 123400 fails the contract.
       EXPECT_EQ(got.auth.amount, money::Amount(123400));
       EXPECT_TRUE(got.auth.Validate().has_value());
     }},
    {"status tells the approved purchase again by its process id",
     [](payment::Terminal& terminal) {
       payment::AuthResult paid = terminal.Purchase(Ctx(), Purchase("k-status", 77700));
       ASSERT_TRUE(paid.ok()) << paid.status.error().Message();
       // The process id from the first answer is the only link to the purchase, so the terminal
       // must still know it after Purchase has returned.
       payment::AuthResult status = terminal.Status(Ctx(), paid.auth.process_id);
       ASSERT_TRUE(status.ok()) << status.status.error().Message();
       EXPECT_EQ(status.auth.outcome, payment::Outcome::kApproved);
       EXPECT_EQ(status.auth.process_id, paid.auth.process_id);
       EXPECT_EQ(status.auth.amount, paid.auth.amount);
     }},
    {"an approved purchase can be refunded by its transaction id",
     [](payment::Terminal& terminal) {
       payment::AuthResult paid = terminal.Purchase(Ctx(), Purchase("k-refund", 50000));
       ASSERT_TRUE(paid.ok()) << paid.status.error().Message();
       // The transaction id and the method are taken from the approval, not from the purchase
       // request. The refund carries a key of its own, different from the purchase's.
       payment::RefundRequest request{.idempotency_key = "k-refund-refund-1",
                                      .transaction_id = paid.auth.TransactionID(),
                                      .method = paid.auth.method,
                                      .amount = money::Amount(50000)};
       payment::AuthResult refunded = terminal.Refund(Ctx(), request);
       ASSERT_TRUE(refunded.ok()) << refunded.status.error().Message();
       EXPECT_EQ(refunded.auth.outcome, payment::Outcome::kApproved);
       EXPECT_EQ(refunded.auth.amount, money::Amount(50000));
       // A refund need not carry a process id: some terminals cannot be asked about one later.
     }},
    {"capabilities do not change between calls",
     [](payment::Terminal& terminal) {
       payment::Capabilities first = terminal.Capabilities();
       EXPECT_EQ(terminal.Capabilities(), first);
       // A window of zero is accepted, and so is an empty list of methods; kNone must not be
       // listed as a method.
       EXPECT_GE(first.status_window.count(), 0);
       for (payment::Method method : first.methods) EXPECT_NE(method, payment::Method::kNone);
     }},
};

// The amounts have to agree with each other: a quantity of 1000 thousandths at 50000 gives a line
// total of 50000, which the single card payment covers. The X report check expects the same 50000,
// so change them together.
fiscal::SaleRequest Sale(std::string id, const std::string& shift_id) {
  fiscal::SaleLine line{.sku = "1001",
                        .name = "Молоко 1 л",
                        .unit = "796",
                        .qty = money::Qty(1000),
                        .unit_price = money::Amount(50000),
                        .total = money::Amount(50000),
                        .vat_rate = money::VATRate(0)};
  return fiscal::SaleRequest{
      .client_request_id = std::move(id),
      .lane_id = "lane-1",
      .shift_id = shift_id,
      .occurred_at = base::Time::FromUnix(1700000000),
      .lines = {line},
      .payments = {
          fiscal::Payment{.kind = fiscal::PaymentKind::kCard, .amount = money::Amount(50000), .rrn = "000000000001"}}};
}

// The request id is the same on every call, so opening twice within one check repeats the same
// request.
fiscal::OpenShiftRequest OpenRequest() {
  return fiscal::OpenShiftRequest{
      .client_request_id = "lane-1-shift-1700000000", .lane_id = "lane-1", .cashier_id = "orvel"};
}

struct FiscalCheck {
  const char* name;
  // The parameter ends in an underscore because register is a reserved word in C++.
  void (*run)(fiscal::Fiscal& register_);
};

const FiscalCheck kFiscalChecks[] = {
    {"a sale that fails its own check is refused with that error",
     [](fiscal::Fiscal& register_) {
       // A shift is opened first, so that a missing shift cannot be the reason for the refusal.
       ASSERT_TRUE(register_.OpenShift(Ctx(), OpenRequest()).has_value());
       fiscal::SaleRequest no_id = Sale("", "");
       base::Result<fiscal::Receipt> got = register_.Sale(Ctx(), no_id);
       ASSERT_FALSE(got.has_value());
       EXPECT_EQ(got.error().Message(), no_id.Validate().error().Message());
     }},
    {"one receipt per client request id, counted once",
     [](fiscal::Fiscal& register_) {
       base::Result<fiscal::Shift> shift = register_.OpenShift(Ctx(), OpenRequest());
       ASSERT_TRUE(shift.has_value()) << shift.error().Message();
       base::Result<fiscal::Receipt> first = register_.Sale(Ctx(), Sale("lane-1-1700000000-1", shift->id));
       ASSERT_TRUE(first.has_value()) << first.error().Message();
       EXPECT_FALSE(first->fiscal_id.empty());
       // The second call repeats the id of the first, as a retry would. It must give back the same
       // receipt, and the report below must show 1 sale and 50000, not 2 and 100000.
       base::Result<fiscal::Receipt> again = register_.Sale(Ctx(), Sale("lane-1-1700000000-1", shift->id));
       ASSERT_TRUE(again.has_value()) << again.error().Message();
       EXPECT_EQ(again->fiscal_id, first->fiscal_id);
       base::Result<fiscal::Report> x = register_.XReport(Ctx());
       ASSERT_TRUE(x.has_value()) << x.error().Message();
       // An X report only reads the figures; the shift has to stay open after it.
       EXPECT_FALSE(x->closed_shift);
       EXPECT_EQ(x->sales_count, 1);
       EXPECT_EQ(x->sales_total, money::Amount(50000));
     }},
    {"an open shift is one shift, named by its decimal number",
     [](fiscal::Fiscal& register_) {
       base::Result<fiscal::Shift> first = register_.OpenShift(Ctx(), OpenRequest());
       ASSERT_TRUE(first.has_value()) << first.error().Message();
       base::Result<fiscal::Shift> second = register_.OpenShift(Ctx(), OpenRequest());
       ASSERT_TRUE(second.has_value()) << second.error().Message();
       EXPECT_EQ(second->id, first->id);
       EXPECT_EQ(second->number, first->number);
       // A register may answer with the id "pending" in place of a number. The comparison with the
       // number is then left out, but both calls must still agree.
       if (first->id != "pending") {
         EXPECT_EQ(first->id, std::to_string(first->number));
       }
       base::Result<fiscal::Status> status = register_.Status(Ctx());
       ASSERT_TRUE(status.has_value()) << status.error().Message();
       EXPECT_TRUE(status->online);
       // The shift in the status is compared only when the register says it knows it and the id is
       // a number.
       if (status->shift_known && first->id != "pending") {
         EXPECT_TRUE(status->shift_open);
         EXPECT_EQ(std::to_string(status->shift_number), first->id);
       }
     }},
    {"a refund gets a receipt of its own",
     [](fiscal::Fiscal& register_) {
       base::Result<fiscal::Shift> shift = register_.OpenShift(Ctx(), OpenRequest());
       ASSERT_TRUE(shift.has_value()) << shift.error().Message();
       fiscal::SaleRequest sale = Sale("lane-1-1700000000-2", shift->id);
       base::Result<fiscal::Receipt> sold = register_.Sale(Ctx(), sale);
       ASSERT_TRUE(sold.has_value()) << sold.error().Message();
       // The request id is built from the sale's fiscal id, so the sale must succeed first: a
       // receipt "7" would give "7-refund-1". Lines and payments are copied from the sale with
       // their positive amounts, and the refund is dated 100 seconds after it.
       fiscal::RefundRequest refund{.client_request_id = sold->fiscal_id + "-refund-1",
                                    .lane_id = "lane-1",
                                    .shift_id = shift->id,
                                    .occurred_at = base::Time::FromUnix(1700000100),
                                    .original_fiscal_id = sold->fiscal_id,
                                    .lines = sale.lines,
                                    .payments = sale.payments};
       base::Result<fiscal::Receipt> refunded = register_.Refund(Ctx(), refund);
       ASSERT_TRUE(refunded.has_value()) << refunded.error().Message();
       // Checked separately, because an empty id would also differ from the sale's id and pass the
       // next line.
       EXPECT_FALSE(refunded->fiscal_id.empty());
       EXPECT_NE(refunded->fiscal_id, sold->fiscal_id);
     }},
    {"a Z report closes the shift",
     [](fiscal::Fiscal& register_) {
       ASSERT_TRUE(register_.OpenShift(Ctx(), OpenRequest()).has_value());
       // No sale was made in this shift, so a register must be able to close an empty one too.
       base::Result<fiscal::Report> z = register_.ZReport(Ctx());
       ASSERT_TRUE(z.has_value()) << z.error().Message();
       EXPECT_TRUE(z->closed_shift);
       base::Result<fiscal::Status> status = register_.Status(Ctx());
       ASSERT_TRUE(status.has_value()) << status.error().Message();
       if (status->shift_known) {
         EXPECT_FALSE(status->shift_open);
       }
     }},
};

}  // namespace

void CheckTerminalContract(const TerminalFactory& make) {
  for (const TerminalCheck& check : kTerminalChecks) {
    // Adds the name of the check to any failure inside it, since the assertions themselves sit in
    // shared lambdas.
    SCOPED_TRACE(check.name);
    std::shared_ptr<payment::Terminal> terminal = make();
    // A null from the factory returns from this function, so the remaining checks do not run.
    ASSERT_NE(terminal, nullptr);
    // A failed ASSERT inside a check leaves only that check's lambda; the loop goes on with the
    // next one.
    check.run(*terminal);
  }
}

void CheckFiscalContract(const FiscalFactory& make) {
  for (const FiscalCheck& check : kFiscalChecks) {
    SCOPED_TRACE(check.name);
    // A register for each check keeps sales and an open shift from leaking into the next one, so
    // checks can be added or reordered freely when make returns a new object each time.
    std::shared_ptr<fiscal::Fiscal> register_ = make();
    ASSERT_NE(register_, nullptr);
    check.run(*register_);
  }
}

}  // namespace testsupport
