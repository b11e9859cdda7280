// Random command sequences: whatever the commands did, the journal of the basket, written out
// and read back, replays to a basket that answers every reading the same way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/basket/basket.h"
#include "core/basket/test_util.h"

namespace basket {
namespace {

using payment::Method;
using payment::Outcome;

// Uses the version "r" that the test also passes to Basket::New. Its denied bit 8 and its tobacco
// marking rule match values that Driver::Item draws, so evaluations have something to act on.
policy::RuleSet Rules() {
  policy::RuleSet rules;
  rules.version = "r";
  rules.location = base::Zone::Fixed("+05", 5 * 3600);
  rules.min_age = 18;
  rules.categories.push_back(policy::Category{"alcohol-strong", policy::kAlcoholStrong, {}, 21});
  rules.categories.push_back(policy::Category{"tobacco", policy::kTobacco, {}, 18});
  rules.windows.push_back(policy::SaleWindow{policy::kAlcoholStrong, 23 * 60, 8 * 60, "night", {}, ""});
  rules.marking.push_back(policy::MarkingRule{policy::MarkingType::kTobacco, base::Time(),
                                              base::Time::FromCivil(2030, 1, 1, 0, 0, 0, 0, 0)});
  rules.store_denies = policy::Restriction(8);
  // Low enough to be reached: 5 of the 28 draws in Step add an item, so 80 steps make about 14
  // attempts.
  rules.max_basket_items = 6;
  return rules;
}

// Makes commands and their arguments from one seeded generator. Each draw moves the generator on,
// so adding, dropping or reordering a draw can change the later steps of that seed. The standard
// leaves the distribution's algorithm and the evaluation order of function arguments open, so
// count on a seed repeating its run only with the same toolchain.
class Driver {
 public:
  explicit Driver(uint64_t seed) : rng_(seed) {}

  template <typename T>
  T Pick(const std::vector<T>& options) {
    // options must not be empty, or size() - 1 wraps to the largest size_t. A repeated entry
    // raises its odds: "a" in {"a", "a", "b", "c", ""} comes up 2 times in 5.
    return options[std::uniform_int_distribution<size_t>(0, options.size() - 1)(rng_)];
  }
  int64_t Between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
  bool Chance(int percent) { return Between(1, 100) <= percent; }

  base::Time Time() {
    // Steps of 0 to 90 seconds keep the whole seconds from running backwards; with a step of 0 two
    // commands can share a second.
    clock_s_ += Between(0, 90);
    const int32_t offset = static_cast<int32_t>(Pick<int64_t>({0, 5 * 3600, 6 * 3600, -(3 * 3600 + 1800)}));
    return base::Time::FromUnix(1797570000 + clock_s_, Pick<int64_t>({0, 0, 500000000, 123456789, 1}), offset);
  }

  // Mixes ordinary values with odd ones: item.h asks for a positive quantity, yet 0 and -1000 are
  // drawn, and the rate 1200 is not among those it lists. When AddItem refuses an item, the test
  // checks that the basket did not change.
  ItemToAdd Item() {
    ItemToAdd item = testing::Item(Pick<std::string>({"a", "a", "b", "c", ""}),
                                   Pick<int64_t>({1000, 1000, 2000, 500, 1999, 0, -1000}),
                                   Pick<int64_t>({10000, 10000, 40, 1050, 98750, 12345, 0, -1}));
    item.ntin = Pick<std::string>({"NT", "NT", ""});
    // The last digit of a GTIN is a check digit. For 0460000000000 the weighted sum is 4 * 1 + 6 *
    // 3 = 22, and 8 brings it to 30, so the code ending in 9 has a wrong one.
    item.gtin = catalog::GTIN(Pick<std::string>({"", "", "04600000000008", "04600000000009"}));
    item.list_price = money::Amount(Pick<int64_t>({0, 0, 0, 12000, -5}));
    item.discount = money::Amount(Pick<int64_t>({0, 0, 0, 50, -1}));
    item.vat_rate = money::VATRate(static_cast<int32_t>(Pick<int64_t>({1600, 1600, 1000, 0, -1, 1200})));
    item.restrictions = policy::Restriction(static_cast<uint32_t>(Pick<int64_t>({0, 0, 0, 1, 4, 8})));
    item.marking = Pick<policy::MarkingType>(
        {policy::MarkingType::kNone, policy::MarkingType::kNone, policy::MarkingType::kTobacco});
    item.max_qty = money::Qty(Pick<int64_t>({0, 0, 2000}));
    item.packaging = Chance(15);
    item.weighed = Chance(15);
    item.embedded_template = Chance(10) ? "tpl" : "";
    item.scanned_code = Chance(50) ? "2200001005001" : "";
    item.weight_source = Chance(10) ? kQtyLabel : "";
    if (Chance(5)) item.name = "";
    if (Chance(5)) item.unit = "";
    return item;
  }

  // An answer for the intent with this key, mostly for the amount it asked.
  payment::Auth Auth(const Basket& b, const std::string& key) {
    payment::Auth auth;
    auth.outcome = Pick<Outcome>({Outcome::kUnknown, Outcome::kApproved, Outcome::kApproved, Outcome::kDeclined,
                                  Outcome::kCancelled, static_cast<Outcome>(7)});
    auth.process_id = Pick<std::string>({"p-1", "p-2", ""});
    // Stands when no intent has the key, as with "k-none". If several had it, the last one's
    // amount would win, since the loop does not stop.
    money::Amount owed(100);
    for (const PaymentIntent& intent : b.Intents()) {
      if (intent.idempotency_key == key) owed = intent.amount;
    }
    auth.amount = Chance(80) ? owed : money::Amount(Pick<int64_t>({0, 100, 98800}));
    auth.method = Pick<Method>({Method::kCard, Method::kQR, Method::kNone});
    auth.rrn = Pick<std::string>({"", "rrn-1"});
    auth.auth_code = Pick<std::string>({"", "A1"});
    auth.order_number = Pick<std::string>({"", "qr-9"});
    auth.card_mask = Pick<std::string>({"", "4400****0001"});
    auth.decline_code = Pick<std::string>({"", "05"});
    auth.decline_reason = Pick<std::string>({"", "Отказ"});
    auth.card_brand = "VISA";  // not journalled
    auth.at = Time();          // not journalled
    return auth;
  }

  fiscal::Receipt Receipt() {
    fiscal::Receipt r;
    r.fiscal_id = Pick<std::string>({"F-1", "F-2", ""});
    r.shift_doc_number = Between(0, 3);
    // Angle brackets and ampersands here, and quotes and Cyrillic in taxpayer_name, exercise the
    // journal's escaping: the text has to come back unchanged.
    r.ofd_marker = Pick<std::string>({"", "M<1>&"});
    r.verify_url = "https://ofd.example/v?a=1&b=2";
    r.issued_at = Time();  // not journalled
    r.offline = Chance(30);
    r.print_url = Pick<std::string>({"", "https://p.example/1"});
    r.shift_number = Between(0, 2);
    r.registration_number = Pick<std::string>({"", "R"});
    r.cashbox_number = Pick<std::string>({"", "C"});
    r.taxpayer_name = Pick<std::string>({"", "ТОО \"Дүкен\""});
    r.taxpayer_in = Pick<std::string>({"", "123456789012"});
    return r;
  }

  // One random command; returns whether it succeeded.
  bool Step(Basket& b) {
    const base::Time at = Time();
    // Runs one past each end of 1 to the line count: with three lines the draw is 0 to 4, five
    // values for three lines, so some ids name no line.
    const int64_t line = Between(0, static_cast<int64_t>(b.AllLines().size()) + 1);
    // Repeated labels act as weights out of 28: five for adding an item, four for resolving a
    // payment, three for starting one. 25 to 27 fall to default.
    switch (Between(0, 27)) {
      case 0:
        return b.SelectLanguage(at, Pick<std::string>({"kk", "ru", "en", ""})).has_value();
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        return b.AddItem(at, Item()).has_value();
      case 6:
        return b.RemoveLine(at, line, Pick<std::string>({"", "why"}), Pick<std::string>({"", "st"})).has_value();
      case 7:
        return b
            .SetQty(at, line, money::Qty(Pick<int64_t>({1000, 2500, 640, 0})),
                    Pick<std::string>({kQtyCount, kQtyScale, kQtyLabel, kQtyAttendant, kQtyCustomer, "", "x"}),
                    Pick<std::string>({"", "st"}))
            .has_value();
      case 8:
        return b
            .AttachMarkingCode(at, line, Pick<std::string>({"raw-1", "raw-2", ""}),
                               catalog::GTIN(Pick<std::string>({"", "04600000000008", "04870001234560"})),
                               Pick<std::string>({"", "s"}), Pick<std::string>({"k1", "k2", ""}),
                               money::Amount(Pick<int64_t>({0, 5000, 20000})), Chance(50))
            .has_value();
      case 9:
        return b.ApproveAge(at, line, Pick<std::string>({"st", ""})).has_value();
      case 10:
        return b.ConfirmPackageUnmarked(at, line, Pick<std::string>({"st", ""})).has_value();
      case 11:
      case 12:
      case 13:
        // The key follows the number of intents, k-1 with none and k-2 with one, so a new payment
        // normally brings a new key; one in ten is empty.
        return b
            .BeginPayment(at, Chance(90) ? "k-" + std::to_string(b.Intents().size() + 1) : "",
                          Pick<Method>({Method::kCard, Method::kQR, Method::kNone, static_cast<Method>(5)}))
            .has_value();
      case 14:
      case 15:
      case 16:
      case 17: {
        // With intents present this gives "k-none" in 10% of draws, a random intent's key in 18%
        // (20% of the remaining 90%) and the latest in 72%. The emptiness test comes first because
        // back() and Pick need an element.
        std::string key = b.Intents().empty() || Chance(10) ? "k-none"
                          : Chance(20)                      ? Pick(b.Intents()).idempotency_key
                                                            : b.Intents().back().idempotency_key;
        return b.ResolvePayment(at, key, Auth(b, key)).has_value();
      }
      case 18:
      case 19:
      case 20:
        return Chance(70) ? b.RecordFiscalReceipt(at, Receipt()).has_value()
                          : b.RecordFiscalFailure(at, Pick<std::string>({"", "fiscal: ККМ unreachable"})).has_value();
      case 21:
      case 22:
        return b.MarkPrinted(at).has_value();
      case 23:
        return b.Complete(at).has_value();
      case 24:
        // Void and Suspend pass in 15% of these draws, about 0.4 times in 80 steps (80 / 28 *
        // 0.15), which leaves most sequences room to go on.
        if (Chance(85)) return false;
        return Chance(50) ? b.Void(at, Pick<std::string>({"", "left"}), Pick<std::string>({"", "st"})).has_value()
                          : b.Suspend(at, "", "").has_value();
      default: {
        // A reversal can only come from a stored log: append one and rebuild.
        if (b.Intents().empty() || !Chance(30)) return false;
        std::vector<Event> log = b.Log();
        Event e;
        // Sequence numbers count from 1 without gaps: after 12 events the next is 13.
        e.seq = static_cast<int64_t>(log.size()) + 1;
        e.type = std::string(kPaymentReversed);
        e.at = at;
        e.auth = AuthPayload{};
        e.auth->idempotency_key = Pick(b.Intents()).idempotency_key;
        e.auth->amount = money::Amount(100);
        log.push_back(e);
        auto replayed = Basket::Replay(log);
        EXPECT_TRUE(replayed.has_value());
        b = *replayed;
        return true;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
  int64_t clock_s_ = 0;
};

// Searches the whole log, as a reversal at any earlier step still bars the sale check.
bool HasReversal(const Basket& b) {
  for (const Event& e : b.Log()) {
    if (e.type == kPaymentReversed) return true;
  }
  return false;
}

// Every reading of the two baskets agrees.
void ExpectSameReadings(const Basket& a, const Basket& b, const policy::RuleSet& rules, const base::Time& now,
                        const std::string& where) {
  EXPECT_EQ(a.transaction_id, b.transaction_id) << where;
  EXPECT_EQ(a.lane_id, b.lane_id) << where;
  EXPECT_EQ(a.rule_set_version, b.rule_set_version) << where;
  EXPECT_EQ(a.language, b.language) << where;
  EXPECT_EQ(a.Phase(), b.Phase()) << where;
  EXPECT_TRUE(a.Lines() == b.Lines()) << where;
  EXPECT_TRUE(a.AllLines() == b.AllLines()) << where;
  EXPECT_TRUE(a.Intents() == b.Intents()) << where;
  EXPECT_TRUE(a.Fiscal() == b.Fiscal()) << where;
  EXPECT_EQ(a.Printed(), b.Printed()) << where;
  EXPECT_EQ(a.StartedAt(), b.StartedAt()) << where;
  EXPECT_EQ(a.EndedAt(), b.EndedAt()) << where;
  EXPECT_TRUE(a.SettledIntent() == b.SettledIntent()) << where;
  EXPECT_EQ(a.ItemCount(), b.ItemCount()) << where;
  EXPECT_EQ(a.CountForLimit(), b.CountForLimit()) << where;
  EXPECT_EQ(a.Total(), b.Total()) << where;
  EXPECT_EQ(a.Payable(), b.Payable()) << where;
  EXPECT_EQ(a.Rounding(), b.Rounding()) << where;
  const Evaluation ea = a.Evaluate(now, rules), eb = b.Evaluate(now, rules);
  EXPECT_TRUE(ea.blocks == eb.blocks) << where;
  ASSERT_EQ(ea.decisions.size(), eb.decisions.size()) << where;
  for (const auto& [id, decision] : ea.decisions) {
    // Equal sizes plus each id of ea found in eb mean the same set of ids. The assertion also
    // keeps at() below from throwing.
    ASSERT_EQ(eb.decisions.count(id), 1u) << where;
    EXPECT_TRUE(decision.blocks == eb.decisions.at(id).blocks) << where;
  }
  EXPECT_EQ(a.Blocked(now, rules), b.Blocked(now, rules)) << where;
  EXPECT_TRUE(a.Recover() == b.Recover()) << where;
  auto sa = a.ToFiscalSale("shift", now), sb = b.ToFiscalSale("shift", now);
  // Both must agree before the branches below, which read either two sales or two errors. A
  // refused sale counts as a reading, so its message must match too.
  ASSERT_EQ(sa.has_value(), sb.has_value()) << where;
  if (sa) {
    EXPECT_TRUE(sa->lines == sb->lines && sa->payments == sb->payments && sa->rounding == sb->rounding &&
                sa->client_request_id == sb->client_request_id)
        << where;
  } else {
    EXPECT_EQ(sa.error().Message(), sb.error().Message()) << where;
  }
  EXPECT_TRUE(a == b) << where;
}

TEST(RandomSequences, ReplayOfTheStoredJournalAnswersAlike) {
  const policy::RuleSet rules = Rules();
  ASSERT_TRUE(rules.Validate());
  int succeeded = 0, refused = 0, fiscalized = 0;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    Driver d(seed);
    Basket b = Basket::New(d.Time(), "lane-1-" + std::to_string(seed), "lane-1", "r");
    for (int step = 0; step < 80; ++step) {
      const Basket before = b;
      if (d.Step(b)) {
        ++succeeded;
        // Money the commands let the basket take can always be registered: a paid basket
        // built by commands alone (no reversal read from a stored log) yields a valid sale.
        if (b.Phase() == Phase::kFiscalizing && !HasReversal(b)) {
          auto sale = b.ToFiscalSale("shift", d.Time());
          ASSERT_TRUE(sale.has_value()) << "seed " << seed << " step " << step << ": " << sale.error().Message();
          ++fiscalized;
        }
      } else {
        ++refused;
        ASSERT_TRUE(b == before) << "seed " << seed << " step " << step << ": a refused command changed the basket";
      }
      // Lets steps 19, 39, 59 and 79 through, so a seed is stored and replayed at four points.
      if (step % 20 != 19) continue;
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const std::string stored = EncodeLog(b.Log());
      auto events = DecodeLog(stored);
      ASSERT_TRUE(events.has_value()) << where << ": " << events.error().Message();
      auto replayed = Basket::Replay(*events);
      ASSERT_TRUE(replayed.has_value()) << where << ": " << replayed.error().Message();
      // Encoding the replayed log must give the same text byte for byte, so repeated storing does
      // not drift.
      EXPECT_EQ(EncodeLog(replayed->Log()), stored) << where;
      ExpectSameReadings(b, *replayed, rules, d.Time(), where);
      // An ASSERT inside ExpectSameReadings leaves only that function, and EXPECT stops nothing,
      // so the test ends here at the first mismatch.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The sequences exercised both sides of the commands.
  EXPECT_GT(succeeded, 1000);
  // Of 32000 steps (400 * 80) both sides need over 1000; otherwise the checks above could pass
  // with hardly a command accepted or refused.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(fiscalized, 0);
}

}  // namespace
}  // namespace basket
