/*
 * Checks rule evaluation, the fiscal request and recovery planning on baskets driven through their
 * public calls, with the event log edited by hand where a reversal is needed. Quantities are in
 * thousandths and amounts in hundredths, so 1500 is 1.5 units and 50000 is 500.00. Line ids follow
 * the order of adding, from 1, and stay fixed when a line is removed. Several cases also encode,
 * decode and replay the log, because a rebuilt basket has to give the same answers as the live
 * one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/basket/basket.h"
#include "core/basket/test_util.h"

namespace basket {
namespace {

using namespace basket::testing;
using payment::Method;
using payment::Outcome;

// Rules shared by the evaluation tests. Strong alcohol carries its own age of 21 beside the
// general 18, and the basket limit is 25 items. Validate runs here, so a broken rule set shows up
// at its source and not as a puzzling block later.
policy::RuleSet Rules() {
  policy::RuleSet rules;
  rules.version = "rules-1";
  rules.location = base::Zone::Fixed("+05", 5 * 3600);
  rules.min_age = 18;
  rules.categories.push_back(policy::Category{"alcohol-strong", policy::kAlcoholStrong, {}, 21});
  rules.marking.push_back(policy::MarkingRule{policy::MarkingType::kTobacco, base::Time(),
                                              base::Time::FromCivil(2030, 1, 1, 0, 0, 0, 0, 0)});
  rules.max_basket_items = 25;
  EXPECT_TRUE(rules.Validate());
  return rules;
}

// Keeps the order and any repeats, so comparing with a one-element vector also proves that no
// other block was raised.
std::vector<std::string> Codes(const std::vector<policy::Block>& blocks) {
  std::vector<std::string> codes;
  for (const policy::Block& b : blocks) codes.push_back(b.code);
  return codes;
}

TEST(Evaluate, DecisionsForEveryLiveLineOnly) {
  const policy::RuleSet rules = Rules();
  Basket b = Fresh();
  ItemToAdd vodka = Item("vodka");
  vodka.restrictions = policy::kAlcoholStrong;
  ASSERT_TRUE(b.AddItem(At(1), Item("bread")));
  ASSERT_TRUE(b.AddItem(At(2), Item("milk")));
  ASSERT_TRUE(b.AddItem(At(3), vodka));
  ASSERT_TRUE(b.RemoveLine(At(4), 1, "", ""));
  Evaluation e = b.Evaluate(At(5), rules);
  ASSERT_EQ(e.decisions.size(), 2u);
  // Presence is checked before indexing, because operator[] would insert a missing decision with
  // no blocks and let the next check pass for nothing.
  ASSERT_EQ(e.decisions.count(2), 1u);
  EXPECT_TRUE(e.decisions[2].blocks.empty());
  EXPECT_EQ(Codes(e.decisions[3].blocks), std::vector<std::string>{"age_restricted"});
  // The basket-wide list is empty while Blocked is true, which shows that a block on a single line
  // is enough.
  EXPECT_TRUE(e.blocks.empty());
  EXPECT_TRUE(b.Blocked(At(5), rules));

  // The approval reaches the rules through the line's approver, so the same basket passes on the
  // next evaluation.
  ASSERT_TRUE(b.ApproveAge(At(6), 3, "st-1"));
  EXPECT_FALSE(b.Blocked(At(7), rules));
}

// With 25 articles and 2 bags the basket holds 27 units, yet the count is 25 and sits exactly at
// the limit. One more article makes 26, which is the count the block reports.
TEST(Evaluate, BagsDoNotCountTowardsTheBasketLimit) {
  const policy::RuleSet rules = Rules();
  Basket b = Fresh();
  ItemToAdd bag = Item("bag", 2000, 5000);
  bag.packaging = true;
  ASSERT_TRUE(b.AddItem(At(1), Item("1", 25000)));
  ASSERT_TRUE(b.AddItem(At(2), bag));
  EXPECT_TRUE(b.Evaluate(At(3), rules).blocks.empty());
  EXPECT_FALSE(b.Blocked(At(3), rules));
  ASSERT_TRUE(b.AddItem(At(4), Item("2")));
  Evaluation e = b.Evaluate(At(5), rules);
  ASSERT_EQ(Codes(e.blocks), std::vector<std::string>{"basket_item_limit"});
  EXPECT_EQ(e.blocks[0].count, 26);
}

// Three separate lines of the same article, each priced at 1000.00, show which of a line's codes
// each rule looks at.
TEST(Evaluate, SeveralCodesOnALine) {
  const policy::RuleSet rules = Rules();
  Basket b = Fresh();
  ItemToAdd cigarettes = Item("cig", 2000, 100000);
  cigarettes.gtin = catalog::GTIN("04600000000008");
  cigarettes.marking = policy::MarkingType::kTobacco;
  ASSERT_TRUE(b.AddItem(At(1), cigarettes));
  ASSERT_TRUE(b.AddItem(At(2), cigarettes));
  ASSERT_TRUE(b.AddItem(At(3), cigarettes));
  // Line 1: a foreign code first, then its own code with an MRP below the price.
  ASSERT_TRUE(
      b.AttachMarkingCode(At(4), 1, "raw-a", catalog::GTIN("04870001234560"), "a", "K1", money::Amount(200000), true));
  // As the last code, this one decides the price check: its MRP of 900.00 is below the price of
  // 1000.00, whereas the first code's 2000.00 would have passed. Its GTIN is the article's own, so
  // the foreign GTIN of the first code raises no block. Attaching the two in the other order would
  // change the result.
  ASSERT_TRUE(b.AttachMarkingCode(At(5), 1, "raw-b", cigarettes.gtin, "b", "K2", money::Amount(90000), true));
  // Line 2 repeats line 1's first key; line 3 its second key.
  ASSERT_TRUE(b.AttachMarkingCode(At(6), 2, "raw-a", catalog::GTIN(), "a", "K1", money::Amount(), false));
  ASSERT_TRUE(b.AttachMarkingCode(At(7), 3, "raw-b", catalog::GTIN(), "b", "K2", money::Amount(), false));
  Evaluation e = b.Evaluate(At(8), rules);
  EXPECT_EQ(Codes(e.decisions[1].blocks), std::vector<std::string>{"price_above_mrp"});  // judged by its last code
  ASSERT_EQ(Codes(e.blocks), std::vector<std::string>{"marking_duplicate"});
  EXPECT_EQ(e.blocks[0].detail, "duplicate marking codes: [cig (already on cig)]");  // line 2 only
}

// A removed line leaves no trace in the evaluation: the vodka would need an age approval if it
// were still live.
TEST(Evaluate, OnlyRemovedLinesAreNeverBlocked) {
  const policy::RuleSet rules = Rules();
  Basket b = Fresh();
  ItemToAdd vodka = Item("vodka");
  vodka.restrictions = policy::kAlcoholStrong;
  ASSERT_TRUE(b.AddItem(At(1), vodka));
  ASSERT_TRUE(b.RemoveLine(At(2), 1, "", ""));
  EXPECT_FALSE(b.Blocked(At(3), rules));
  EXPECT_TRUE(b.Evaluate(At(3), rules).decisions.empty());
}

// A paid basket of 987.50 tenge in two lines, paid by the given method.
Basket PaidBasket(Method method) {
  // The removed line in the middle makes sure that later steps skip it and still find the
  // cigarettes under id 3. The checks are EXPECT and not ASSERT because ASSERT needs a function
  // returning void.
  Basket b = Fresh();
  ItemToAdd tea = Item("tea", 1500, 50000);  // 750.00
  tea.ntin = "NT-1";
  tea.gtin = catalog::GTIN("04600000000008");
  ItemToAdd cigarettes = Item("cig", 1000, 24000);  // 240.00 less 2.50
  cigarettes.discount = money::Amount(250);
  cigarettes.vat_rate = money::kExempt;
  cigarettes.marking = policy::MarkingType::kTobacco;
  EXPECT_TRUE(b.AddItem(At(1), tea));
  EXPECT_TRUE(b.AddItem(At(2), Item("gone")));
  EXPECT_TRUE(b.AddItem(At(3), cigarettes));
  EXPECT_TRUE(b.RemoveLine(At(4), 2, "", ""));
  EXPECT_TRUE(b.AttachMarkingCode(At(5), 3, "code-1", catalog::GTIN(), "", "k1", money::Amount(), false));
  // 1.5 units at 500.00 make 750.00, and 240.00 less 2.50 makes 237.50, together 987.50.
  EXPECT_EQ(b.Total(), money::Amount(98750));
  EXPECT_TRUE(b.BeginPayment(At(6), "k-1", method));
  // The approved amount is 988.00, the total of 987.50 plus 0.50 of rounding. Any other amount
  // would not match the lines when the sale is validated.
  payment::Auth auth = Answer(Outcome::kApproved, 98800, "p-1", method);
  // A QR answer carries an order number and a card answer the RRN, authorization code and mask, so
  // each test can check that the other set stays empty.
  if (method == Method::kQR) {
    auth.order_number = "qr-1";
  } else {
    auth.rrn = "rrn-1";
    auth.auth_code = "A7";
    auth.card_mask = "4400****0001";
  }
  EXPECT_TRUE(b.ResolvePayment(At(7), "k-1", auth));
  return b;
}

// Follows each field of the basket into the request, including the 0.50 of rounding and the line
// left out because it was removed.
TEST(ToFiscalSale, CardSaleWithRounding) {
  Basket b = PaidBasket(Method::kCard);
  auto sale = b.ToFiscalSale("shift-4", At(8));
  ASSERT_TRUE(sale.has_value()) << sale.error().Message();
  EXPECT_EQ(sale->client_request_id, b.transaction_id);
  EXPECT_EQ(sale->lane_id, "lane-1");
  EXPECT_EQ(sale->shift_id, "shift-4");
  EXPECT_EQ(sale->occurred_at, At(8));
  EXPECT_EQ(sale->rule_set_version, "rules-1");
  EXPECT_EQ(sale->rounding, money::Amount(50));
  EXPECT_TRUE(sale->buyer_tax_id.empty());
  ASSERT_EQ(sale->lines.size(), 2u);
  const fiscal::SaleLine& tea = sale->lines[0];
  EXPECT_EQ(tea.sku, "tea");
  EXPECT_EQ(tea.ntin, "NT-1");
  EXPECT_EQ(tea.gtin, catalog::GTIN("04600000000008"));
  EXPECT_EQ(tea.name, "Article tea");
  EXPECT_EQ(tea.unit, "796");
  EXPECT_EQ(tea.qty, money::Qty(1500));
  EXPECT_EQ(tea.unit_price, money::Amount(50000));
  EXPECT_EQ(tea.total, money::Amount(75000));
  EXPECT_EQ(tea.vat_rate, money::VATRate(1600));
  // The tax is contained in the total: 750.00 times 16 over 116 is 103.448, rounded to 103.45.
  EXPECT_EQ(tea.vat_amount, money::Amount(10345));
  const fiscal::SaleLine& cig = sale->lines[1];
  EXPECT_EQ(cig.discount, money::Amount(250));
  EXPECT_EQ(cig.total, money::Amount(23750));
  // An exempt rate gives zero tax even though the line has a total of 237.50.
  EXPECT_EQ(cig.vat_amount, money::Amount(0));
  EXPECT_EQ(cig.marking_codes, std::vector<std::string>{"code-1"});
  ASSERT_EQ(sale->payments.size(), 1u);
  // The last field is the order number, which stays empty for a card.
  const fiscal::Payment want{fiscal::PaymentKind::kCard, money::Amount(98800), "rrn-1", "A7", "4400****0001", ""};
  EXPECT_EQ(sale->payments[0], want);
}

TEST(ToFiscalSale, QRSaleIsMobileAndKeepsItsOrderNumber) {
  Basket b = PaidBasket(Method::kQR);
  // An empty shift id is accepted, so validation does not depend on it.
  auto sale = b.ToFiscalSale("", At(8));
  ASSERT_TRUE(sale.has_value()) << sale.error().Message();
  ASSERT_EQ(sale->payments.size(), 1u);
  EXPECT_EQ(sale->payments[0].kind, fiscal::PaymentKind::kMobile);
  EXPECT_EQ(sale->payments[0].order_number, "qr-1");
  EXPECT_TRUE(sale->payments[0].rrn.empty());
  // The order number survives the journal.
  auto events = DecodeLog(EncodeLog(b.Log()));
  ASSERT_TRUE(events.has_value());
  // Replay rebuilds the intents from events alone, so the order number has to be part of the
  // encoded payment answer.
  auto replayed = Basket::Replay(*events);
  ASSERT_TRUE(replayed.has_value());
  EXPECT_EQ(replayed->ToFiscalSale("", At(8))->payments[0].order_number, "qr-1");
}

// Covers an empty basket, a basket without payment and a payment that was later reversed. The last
// two fail in Validate, whose message shows the sums it compared.
TEST(ToFiscalSale, Refusals) {
  {
    Basket b = Fresh();
    auto sale = b.ToFiscalSale("s", At(1));
    ASSERT_FALSE(sale.has_value());
    EXPECT_TRUE(sale.error().SameAs(ErrEmpty()));
  }
  {
    // No approved payment: the operator's rule that payments match the lines fails.
    Basket b = InPhase(Phase::kScanning);
    auto sale = b.ToFiscalSale("s", At(1));
    ASSERT_FALSE(sale.has_value());
    EXPECT_EQ(sale.error().Message(),
              "fiscal: sale lane-1-1766034000-1 payments 0.00 do not match lines 100.00 plus rounding 0.00");
  }
  {
    // An approval reversed in the stored log is not a payment of the sale.
    Basket paid = PaidBasket(Method::kCard);
    std::vector<Event> log = paid.Log();
    Event reversed;
    // Sequence numbers start at 1 and have no gaps, so the added event takes the log size plus
    // one.
    reversed.seq = static_cast<int64_t>(log.size()) + 1;
    reversed.type = std::string(kPaymentReversed);
    reversed.at = At(30);
    reversed.auth = AuthPayload{};
    reversed.auth->idempotency_key = "k-1";
    log.push_back(reversed);
    // After the push the reversal is last, so size minus two is the original approval. It is
    // copied, so changing its key leaves the stored event as it was.
    Event resolved_again = log[log.size() - 2];  // back to fiscalizing by a replayed approval of another key
    resolved_again.seq = reversed.seq + 1;
    // No intent has this key, so the event moves the phase forward without adding a payment. The
    // sale is therefore refused for its sums, 0.00 against 987.50 plus 0.50, and not for its
    // phase.
    resolved_again.auth->idempotency_key = "k-unknown";
    log.push_back(resolved_again);
    auto b = Basket::Replay(log);
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    EXPECT_EQ(b->Phase(), Phase::kFiscalizing);
    auto sale = b->ToFiscalSale("s", At(31));
    ASSERT_FALSE(sale.has_value());
    EXPECT_EQ(sale.error().Message(),
              "fiscal: sale lane-1-1766034000-1 payments 0.00 do not match lines 987.50 plus rounding 0.50");
  }
}

// Each case builds a basket, states the whole plan expected of it and is checked both live and
// after a replay. An empty expectation means the default plan, where nothing is left to do.
TEST(Recover, Plans) {
  struct Case {
    const char* name;
    std::function<Basket()> setup;
    RecoveryPlan want;
  };
  // Returns a setup that answers the pending payment k-1. The answer is captured by value because
  // the inner lambda outlives this call's parameter.
  const auto paying_with = [](payment::Auth answer) {
    return [answer] {
      Basket b = InPhase(Phase::kPaying);
      EXPECT_TRUE(b.ResolvePayment(At(3), "k-1", answer));
      return b;
    };
  };
  const std::vector<Case> cases = {
      {"complete", [] { return InPhase(Phase::kComplete); }, {}},
      {"voided", [] { return InPhase(Phase::kVoided); }, {}},
      {"suspended", [] { return InPhase(Phase::kSuspended); }, {}},
      {"paying with no outcome",
       [] { return InPhase(Phase::kPaying); },
       {RecoveryKind::kResolvePayment, "k-1", "", money::Amount(10000),
        "payment k-1 for 100.00 was attempted with no recorded outcome; no ProcessID was captured, so this needs "
        "manual reconciliation"}},
      {"paying with an unknown outcome and its process id",
       paying_with(Answer(Outcome::kUnknown, 0, "p-7")),
       {RecoveryKind::kResolvePayment, "k-1", "p-7", money::Amount(10000),
        "payment k-1 for 100.00 was attempted with no recorded outcome"}},
      {"the first unresolved intent after a declined one",
       [] {
         // The decline resolves k-1, so the search passes over it and stops at k-2, which has no
         // answer yet.
         Basket b = InPhase(Phase::kPaying);
         EXPECT_TRUE(b.ResolvePayment(At(3), "k-1", Answer(Outcome::kDeclined, 0, "")));
         EXPECT_TRUE(b.BeginPayment(At(4), "k-2", Method::kQR));
         return b;
       },
       {RecoveryKind::kResolvePayment, "k-2", "", money::Amount(10000),
        "payment k-2 for 100.00 was attempted with no recorded outcome; no ProcessID was captured, so this needs "
        "manual reconciliation"}},
      {"paid without a receipt",
       [] { return InPhase(Phase::kFiscalizing); },
       {RecoveryKind::kFiscalize, "k-1", "p-1", money::Amount(10000),
        "100.00 was taken but no fiscal receipt was registered"}},
      {"paid, registration failed",
       [] {
         // A failed registration leaves no receipt behind, so the plan is the same as if
         // registration had never been tried.
         Basket b = InPhase(Phase::kFiscalizing);
         EXPECT_TRUE(b.RecordFiscalFailure(At(4), "fiscal: ККМ unreachable"));
         return b;
       },
       {RecoveryKind::kFiscalize, "k-1", "p-1", money::Amount(10000),
        "100.00 was taken but no fiscal receipt was registered"}},
      {"registered, not printed",
       [] { return InPhase(Phase::kPrinting); },
       {RecoveryKind::kReprint, "", "", money::Amount(10000), "receipt F-1 is registered but was not printed"}},
      {"registered and printed",
       [] {
         // With both the receipt and its printing recorded, neither follow-up applies.
         Basket b = InPhase(Phase::kPrinting);
         EXPECT_TRUE(b.MarkPrinted(At(5)));
         return b;
       },
       {}},
      {"abandoned while scanning",
       [] { return InPhase(Phase::kScanning); },
       {RecoveryKind::kDiscard, "", "", money::Amount(), "no live payment was authorized"}},
      {"declined",
       paying_with(Answer(Outcome::kDeclined, 0, "")),
       {RecoveryKind::kDiscard, "", "", money::Amount(), "no live payment was authorized"}},
      {"cancelled",
       paying_with(Answer(Outcome::kCancelled, 0, "")),
       {RecoveryKind::kDiscard, "", "", money::Amount(), "no live payment was authorized"}},
      {"approved, then reversed",
       [] {
         // The live basket is paid, so the reversal is appended to its log and replayed. The
         // intent stays resolved but no longer counts as settled, which leads past both earlier
         // branches to discarding.
         Basket b = InPhase(Phase::kFiscalizing);
         std::vector<Event> log = b.Log();
         Event e;
         e.seq = static_cast<int64_t>(log.size()) + 1;
         e.type = std::string(kPaymentReversed);
         e.at = At(9);
         e.auth = AuthPayload{};
         e.auth->idempotency_key = "k-1";
         log.push_back(e);
         return Basket::Replay(log).value();
       },
       {RecoveryKind::kDiscard, "", "", money::Amount(), "no live payment was authorized"}},
  };
  for (const Case& c : cases) {
    Basket b = c.setup();
    const RecoveryPlan plan = b.Recover();
    // Kinds are compared as text so that a failure prints a readable name, and the case name tells
    // which row failed.
    EXPECT_EQ(String(plan.kind), String(c.want.kind)) << c.name;
    EXPECT_EQ(plan.idempotency_key, c.want.idempotency_key) << c.name;
    EXPECT_EQ(plan.process_id, c.want.process_id) << c.name;
    EXPECT_EQ(plan.amount, c.want.amount) << c.name;
    EXPECT_EQ(plan.reason, c.want.reason) << c.name;
    // The plan of the replayed journal is the same.
    auto replayed = Basket::Replay(*DecodeLog(EncodeLog(b.Log())));
    ASSERT_TRUE(replayed.has_value()) << c.name;
    EXPECT_TRUE(replayed->Recover() == plan) << c.name;
  }
}

}  // namespace
}  // namespace basket
