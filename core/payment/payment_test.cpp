/*
 * Pins down the words, checks and error values that the payment types show to the rest of the
 * program. The validation tests run tables of requests and authorisations and compare the whole
 * error text, so the wording and the order of the checks are both fixed. Other tests cover the
 * outcome predicates, the choice of transaction id, stage reporting and the recognition of shared
 * errors after wrapping. The tests share no state.
 */
#include "core/payment/payment.h"

#include <gtest/gtest.h>

#include "core/base/format.h"

namespace payment {
namespace {

TEST(PaymentStrings, TextForms) {
  EXPECT_EQ(String(Method::kCard), "card");
  EXPECT_EQ(String(Method::kQR), "qr");
  // kNone has no word of its own: it prints through the same numeric fallback as a value outside
  // the enum, such as 9 below.
  EXPECT_EQ(String(Method::kNone), "method(0)");
  EXPECT_EQ(String(static_cast<Method>(9)), "method(9)");
  // Only 0 counts as unresolved and only 1 as settled. Numbers without a name, such as 7 and -1,
  // are resolved but not settled, so an unexpected code is never taken for a payment.
  struct {
    int32_t value;
    const char* text;
    bool resolved, settled;
  } outcomes[] = {
      {0, "unknown", false, false},  {1, "approved", true, true},    {2, "declined", true, false},
      {3, "cancelled", true, false}, {7, "outcome(7)", true, false}, {-1, "outcome(-1)", true, false},
  };
  for (const auto& c : outcomes) {
    Outcome o = static_cast<Outcome>(c.value);
    EXPECT_EQ(String(o), c.text);
    EXPECT_EQ(Resolved(o), c.resolved) << c.text;
    EXPECT_EQ(Settled(o), c.settled) << c.text;
  }
}

// The key is checked first, then the amount, then the lane, and the first failure is the one
// reported. The case with -150 and no lane shows it: the text speaks of -1.50, not of the lane.
// Amounts are given in hundredths.
TEST(PurchaseRequest, ValidateInOrder) {
  struct Case {
    const char* name;
    PurchaseRequest request;
    std::string want;
  } cases[] = {
      {"valid", {.idempotency_key = "t-1-1-pay-1", .amount = money::Amount(100), .lane_id = "lane-1"}, ""},
      {"method is not checked",
       {.idempotency_key = "k", .amount = money::Amount(1), .method = static_cast<Method>(42), .lane_id = "l"},
       ""},
      {"no key",
       {.amount = money::Amount(100), .lane_id = "lane-1"},
       "payment: purchase has no IdempotencyKey; it must be persisted before the terminal is called"},
      {"zero amount",
       {.idempotency_key = "k", .lane_id = "lane-1"},
       "payment: purchase k has non-positive amount 0.00"},
      {"negative amount before the missing lane",
       {.idempotency_key = "k", .amount = money::Amount(-150)},
       "payment: purchase k has non-positive amount -1.50"},
      {"no lane", {.idempotency_key = "k", .amount = money::Amount(100)}, "payment: purchase k has no LaneID"},
  };
  for (const Case& c : cases) {
    base::Status got = c.request.Validate();
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a valid result.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    } else {
      // ASSERT stops the test here, because the next line reads an error that a successful result
      // does not hold.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
  }
}

// What is required depends on the outcome. An approval needs a process id and then a positive
// amount, an unknown outcome needs just the process id, and a declined or cancelled one needs
// neither.
TEST(Auth, ValidateInOrder) {
  struct Case {
    const char* name;
    Auth auth;
    std::string want;
  } cases[] = {
      {"approved", {.outcome = Outcome::kApproved, .process_id = "p", .amount = money::Amount(100)}, ""},
      {"approved without process id",
       {.outcome = Outcome::kApproved, .amount = money::Amount(100)},
       "payment: approved auth has no ProcessID; it could never be reversed or reconciled"},
      {"approved without process id or amount: the id first",
       {.outcome = Outcome::kApproved},
       "payment: approved auth has no ProcessID; it could never be reversed or reconciled"},
      {"approved for 0",
       {.outcome = Outcome::kApproved, .process_id = "p"},
       "payment: approved auth has non-positive amount 0.00"},
      {"unknown without process id",
       {.outcome = Outcome::kUnknown},
       "payment: indeterminate auth has no ProcessID; the outcome can never be resolved"},
      {"unknown with process id", {.outcome = Outcome::kUnknown, .process_id = "p"}, ""},
      {"declined without anything", {.outcome = Outcome::kDeclined}, ""},
      {"cancelled without anything", {.outcome = Outcome::kCancelled}, ""},
  };
  for (const Case& c : cases) {
    base::Status got = c.auth.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
  }
}

TEST(Auth, ResolutionAndTransactionID) {
  // With no order number the rrn serves as the transaction id. Once order_number is set below it
  // wins, although rrn is still filled in.
  Auth a{.outcome = Outcome::kUnknown, .process_id = "p", .rrn = "123456789012"};
  EXPECT_TRUE(a.NeedsResolution());
  EXPECT_EQ(a.TransactionID(), "123456789012");
  a.outcome = Outcome::kApproved;
  a.order_number = "QR-77";
  // Only the outcome has changed in a way that matters here: process_id is still "p", yet an
  // approval needs no resolution.
  EXPECT_FALSE(a.NeedsResolution());
  EXPECT_EQ(a.TransactionID(), "QR-77") << "a QR payment is refunded by its order number";
}

TEST(PurchaseRequest, TellReportsOnlyWhenSet) {
  PurchaseRequest r{.idempotency_key = "k"};
  r.Tell(kStageDialling);  // nothing to call: must not crash
  std::vector<Stage> seen;
  r.on_stage = [&](const Stage& s) { seen.push_back(s); };
  r.Tell(kStageDialling);
  r.Tell(kStageWaiting);
  EXPECT_EQ(seen, (std::vector<Stage>{"dialling", "waiting"}));
}

TEST(PaymentErrors, SentinelsAreFoundThroughWrapping) {
  const base::Error* sentinels[] = {&ErrTerminalUnreachable(), &ErrTerminalBusy(), &ErrPaymentsBlocked(),
                                    &ErrIndeterminate()};
  const char* texts[] = {"payment: terminal unreachable", "payment: the terminal is busy with another operation",
                         "payment: payments are blocked on this terminal",
                         "payment: outcome indeterminate, resolve via Status"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sentinels[i]->Message(), texts[i]);
    // Wraps the sentinel twice, with text after it and then before it. For the first one the
    // message becomes "kaspi: payment: terminal unreachable: code 107".
    base::Error wrapped = base::Errorf("kaspi: %w", base::Errorf("%w: code 107", *sentinels[i]));
    EXPECT_EQ(wrapped.Message(), std::string("kaspi: ") + texts[i] + ": code 107");
    // Compares each wrapped error with all four sentinels: it must match its own and none of the
    // others, or callers would take one condition for another.
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(base::Is(wrapped, *sentinels[j]), i == j) << i << " " << j;
  }
  EXPECT_FALSE(base::Is(base::Error::New("payment: terminal unreachable"), ErrTerminalUnreachable()))
      << "the same text is not the same error";
}

}  // namespace
}  // namespace payment
