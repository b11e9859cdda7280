/*
 * Checks how a basket is rebuilt from its stored event log and what the rebuilt state then
 * answers. LogBuilder writes events by hand, so a test can store sequences and payloads that the
 * commands would refuse, and MustReplay turns such a log into a Basket. The Replay tests cover the
 * shape and order checks on a log, the Fold tests cover what events do to lines, payments, ids and
 * sums, and the last tests compare a replayed basket with the live one. Sequence numbers start at
 * 1 with the transaction_started event, so an event's index is one less than its seq.
 */
#include "core/basket/basket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basket/test_util.h"

namespace basket {
namespace {

using namespace basket::testing;
using payment::Outcome;

// Builds stored logs event by event, numbering them in order.
class LogBuilder {
 public:
  // Each builder already holds event 1, so the first event a test adds gets seq 2 and sits at
  // index 1.
  LogBuilder() { Started("t-1", "lane-1"); }

  LogBuilder& Started(std::string tx, std::string lane) {
    Event e = Next(kTransactionStarted);
    e.started = StartedPayload{std::move(tx), std::move(lane), "v"};
    return Push(std::move(e));
  }
  // Quantities are in thousandths and prices in tiyn: Item(1, 1500, 1999) is 1.5 units at 19.99.
  // The id is stored as given, without a check for gaps or repeats.
  LogBuilder& Item(int64_t id, int64_t milli, int64_t tiyn, bool weighed = false) {
    Event e = Next(kItemAdded);
    ItemPayload p;
    p.line_id = id;
    p.sku = "S" + std::to_string(id);
    p.name = "N";
    p.unit = "796";
    p.qty = money::Qty(milli);
    p.unit_price = money::Amount(tiyn);
    p.vat_rate = money::VATRate(1600);
    p.weighed = weighed;
    e.item = p;
    return Push(std::move(e));
  }
  LogBuilder& Removed(int64_t id) {
    Event e = Next(kItemRemoved);
    e.line_ref = LineRefPayload{id, "", ""};
    return Push(std::move(e));
  }
  // Source and from_scale are set independently here, whereas SetQty derives the flag from the
  // source. That lets a test write an old log that has the flag but no source.
  LogBuilder& Qty(int64_t id, int64_t milli, std::string source, bool from_scale = false, std::string by = "") {
    Event e = Next(kQtyChanged);
    // The payload takes the staff id before the scale flag, the reverse of this method's parameter
    // order.
    e.qty = QtyPayload{id, money::Qty(milli), std::move(source), std::move(by), from_scale};
    return Push(std::move(e));
  }
  LogBuilder& Intent(std::string key, int64_t tiyn) {
    Event e = Next(kPaymentIntentCreated);
    e.intent = IntentPayload{std::move(key), money::Amount(tiyn), payment::Method::kCard};
    return Push(std::move(e));
  }
  // Serves both payment_resolved and payment_reversed events. Outcome, amount and key are stored
  // unchecked, so an answer may name a key that has no intent.
  LogBuilder& Auth(std::string_view type, std::string key, Outcome outcome, int64_t tiyn, std::string process = "") {
    Event e = Next(type);
    AuthPayload p;
    p.idempotency_key = std::move(key);
    p.outcome = outcome;
    p.amount = money::Amount(tiyn);
    p.process_id = std::move(process);
    p.method = payment::Method::kCard;
    e.auth = p;
    return Push(std::move(e));
  }
  // Stores an event without a payload. That is complete for types such as kReceiptPrinted, and
  // deliberately broken for kItemAdded.
  LogBuilder& Plain(std::string_view type) { return Push(Next(type)); }

  std::vector<Event> events;

 private:
  // Numbers and times the event from the current log length without appending it, so each Next
  // must be followed by Push before the next call, or two events share a seq.
  Event Next(std::string_view type) {
    Event e;
    e.seq = static_cast<int64_t>(events.size()) + 1;
    e.type = std::string(type);
    e.at = At(static_cast<int>(events.size()));
    return e;
  }
  LogBuilder& Push(Event e) {
    events.push_back(std::move(e));
    return *this;
  }
};

// EXPECT is used because gtest's ASSERT macros need a function returning void. The streamed
// message is evaluated only on failure, so error() is not read from a basket that replayed.
Basket MustReplay(const std::vector<Event>& events) {
  auto b = Basket::Replay(events);
  EXPECT_TRUE(b.has_value()) << b.error().Message();
  return b.value();
}

TEST(Replay, RefusesBrokenLogs) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "basket: empty log"});
  {
    LogBuilder log;
    log.Plain(kReceiptPrinted).Plain(kReceiptPrinted);
    // Three events carry seq 1, 2, 3; turning the last into 4 leaves a hole at index 2, where 3 is
    // wanted.
    log.events[2].seq = 4;
    cases.push_back({"gap", log.events, "basket: log out of order at index 2: seq 4, want 3"});
  }
  {
    LogBuilder log;
    log.Plain(kReceiptPrinted);
    log.events[1].seq = 1;
    cases.push_back({"repeat", log.events, "basket: log out of order at index 1: seq 1, want 2"});
  }
  {
    LogBuilder log;
    // The event has the right type and seq 2 but no item, so the payload check is what refuses it.
    log.Plain(kItemAdded);
    cases.push_back({"missing payload", log.events, "basket: event 2 (item_added) is missing item payload"});
  }
  {
    LogBuilder log;
    log.Plain("item_teleported");
    log.events[1].seq = 9;  // the shape check comes before the order check
    cases.push_back({"wrong type", log.events, "basket: event 9 has unknown type \"item_teleported\""});
  }
  {
    LogBuilder log;
    // The started payload stays attached; the type alone decides that the log has no proper start.
    log.events[0].type = std::string(kReceiptPrinted);
    cases.push_back({"no start", log.events, "basket: log does not start with transaction_started"});
  }
  for (const Case& c : cases) {
    auto b = Basket::Replay(c.events);
    // ASSERT stops the test here if a broken log is accepted, because the next line reads error(),
    // which exists only on failure.
    ASSERT_FALSE(b.has_value()) << c.name;
    EXPECT_EQ(b.error().Message(), c.error) << c.name;
  }
}

TEST(Replay, OneStartedEventIsAnEmptyBasket) {
  Basket b = MustReplay(LogBuilder().events);
  EXPECT_EQ(b.Phase(), Phase::kScanning);
  EXPECT_TRUE(b.Lines().empty());
  EXPECT_EQ(b.Total(), money::Amount(0));
  EXPECT_EQ(b.Payable(), money::Amount(0));
  EXPECT_EQ(b.Rounding(), money::Amount(0));
  EXPECT_EQ(b.transaction_id, "t-1");
  EXPECT_EQ(b.StartedAt(), At(0));
  EXPECT_TRUE(b.EndedAt().IsZero());
}

TEST(Replay, AppliesEventsWithoutPhaseRules) {
  // Lines added after payment and a completion without a receipt are taken as stored.
  LogBuilder log;
  // Counting from the started event at index 0, the completion is at index 4, hence EndedAt is
  // At(4) although another item follows it.
  log.Item(1, 1000, 500).Intent("k", 500).Item(2, 1000, 700).Plain(kTransactionCompleted).Item(3, 1000, 100);
  Basket b = MustReplay(log.events);
  EXPECT_EQ(b.Phase(), Phase::kComplete);
  EXPECT_EQ(b.Lines().size(), 3u);
  EXPECT_EQ(b.EndedAt(), At(4));
}

TEST(Fold, LineReferencesFindRemovedLinesAndIgnoreUnknownOnes) {
  LogBuilder log;
  log.Item(1, 1000, 500).Removed(1).Qty(1, 4000, kQtyCount).Qty(42, 9000, kQtyCount).Removed(42);
  Basket b = MustReplay(log.events);
  ASSERT_EQ(b.AllLines().size(), 1u);
  EXPECT_TRUE(b.AllLines()[0].removed);
  EXPECT_EQ(b.AllLines()[0].qty, money::Qty(4000));
  EXPECT_TRUE(b.Lines().empty());
  EXPECT_EQ(b.Total(), money::Amount(0));
  EXPECT_EQ(b.Payable(), money::Amount(0));
}

TEST(Fold, QuantitySourceDecidesWhetherTheLineIsWeighed) {
  struct Case {
    const char* name;
    std::string source;
    bool from_scale;
    bool weighed;
    std::string weight_source;
    std::string by;
  };
  const Case cases[] = {
      {"count keeps the line counted", kQtyCount, false, false, "", ""},
      {"customer weighs", kQtyCustomer, false, true, kQtyCustomer, "c"},
      {"attendant weighs", kQtyAttendant, false, true, kQtyAttendant, "c"},
      {"label weighs", kQtyLabel, true, true, kQtyLabel, "c"},
      {"an old log without a source but from the scale", "", true, true, kQtyScale, "c"},
      {"an old log without a source", "", false, false, "", ""},
      {"a source outside the list counts as counted", "guess", false, false, "", ""},
  };
  for (const Case& c : cases) {
    LogBuilder log;
    // Staff id "c" is stored in each case, yet weight_by is expected to hold it only where the
    // change makes the line weighed.
    log.Item(1, 1000, 500).Qty(1, 1250, c.source, c.from_scale, "c");
    Basket b = MustReplay(log.events);
    const Line line = b.Lines().at(0);
    EXPECT_EQ(line.qty, money::Qty(1250)) << c.name;
    EXPECT_EQ(line.weighed, c.weighed) << c.name;
    EXPECT_EQ(line.weight_source, c.weight_source) << c.name;
    EXPECT_EQ(line.weight_by, c.by) << c.name;
  }
  // A count change after a weight leaves the weight's source and staff as they were.
  LogBuilder log;
  log.Item(1, 1000, 500).Qty(1, 1250, kQtyAttendant, false, "st").Qty(1, 2000, kQtyCount);
  // The line is copied out because the replayed basket is a temporary that ends with this
  // statement.
  const Line line = MustReplay(log.events).Lines().at(0);
  EXPECT_TRUE(line.weighed);
  EXPECT_EQ(line.weight_source, kQtyAttendant);
  EXPECT_EQ(line.weight_by, "st");
}

TEST(Fold, PaymentOutcomes) {
  {
    // unknown, then approved: the later answer replaces the first.
    LogBuilder log;
    log.Item(1, 1000, 500).Intent("k", 500).Auth(kPaymentResolved, "k", Outcome::kUnknown, 0, "p-1");
    Basket b = MustReplay(log.events);
    EXPECT_EQ(b.Phase(), Phase::kPaying);
    EXPECT_FALSE(b.Intents()[0].resolved);
    EXPECT_EQ(b.Intents()[0].auth.process_id, "p-1");
    log.Auth(kPaymentResolved, "k", Outcome::kApproved, 500, "p-2");
    b = MustReplay(log.events);
    EXPECT_EQ(b.Phase(), Phase::kFiscalizing);
    EXPECT_TRUE(b.Intents()[0].resolved);
    EXPECT_EQ(b.Intents()[0].auth.process_id, "p-2");
    ASSERT_TRUE(b.SettledIntent().has_value());
  }
  {
    // An answer for a key no intent has still moves the phase.
    LogBuilder log;
    log.Item(1, 1000, 500).Intent("k", 500).Auth(kPaymentResolved, "other", Outcome::kApproved, 500, "p");
    Basket b = MustReplay(log.events);
    EXPECT_EQ(b.Phase(), Phase::kFiscalizing);
    EXPECT_FALSE(b.Intents()[0].resolved);
    EXPECT_FALSE(b.SettledIntent().has_value());
  }
  {
    // A reversal returns to scanning; the approval no longer stands, so the basket may be voided.
    LogBuilder log;
    log.Item(1, 1000, 500).Intent("k", 500).Auth(kPaymentResolved, "k", Outcome::kApproved, 500, "p");
    // The intent stays resolved after the reversal, so SettledIntent has to look at more than that
    // flag; Void relies on it to allow the basket to close.
    log.Auth(kPaymentReversed, "k", Outcome::kApproved, 500);
    Basket b = MustReplay(log.events);
    EXPECT_EQ(b.Phase(), Phase::kScanning);
    EXPECT_TRUE(b.Intents()[0].resolved);
    EXPECT_FALSE(b.SettledIntent().has_value());
    EXPECT_TRUE(b.Void(At(50), "reversed", "st"));
  }
  {
    // The first standing approval is the settled one.
    LogBuilder log;
    log.Item(1, 1000, 500).Intent("a", 500).Auth(kPaymentResolved, "a", Outcome::kDeclined, 500);
    log.Intent("b", 500).Auth(kPaymentResolved, "b", Outcome::kApproved, 500, "p");
    Basket b = MustReplay(log.events);
    auto settled = b.SettledIntent();
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->idempotency_key, "b");
  }
}

TEST(Fold, ApprovalMustMatchTheStoredIntent) {
  // A stored intent for 10.50 takes no approval of 10.00; the same answer declined is recorded.
  LogBuilder log;
  // The stored 10.50 is kept as it is, not rounded again to 11.00, and ResolvePayment compares the
  // answer with that intent amount rather than with Payable().
  log.Item(1, 1000, 1050).Intent("k", 1050);
  Basket b = MustReplay(log.events);
  auto refused = b.ResolvePayment(At(20), "k", Answer(Outcome::kApproved, 1000, "p-1"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "basket: authorized 10.00 but the basket owes 10.50");
  ASSERT_TRUE(b.ResolvePayment(At(21), "k", Answer(Outcome::kDeclined, 1000, "p-1")));
  EXPECT_EQ(b.Phase(), Phase::kScanning);
}

TEST(Fold, LineIdsAreNeverReused) {
  Basket b = Fresh();
  ASSERT_EQ(b.AddItem(At(1), Item("1")).value(), 1);
  ASSERT_EQ(b.AddItem(At(2), Item("2")).value(), 2);
  ASSERT_TRUE(b.RemoveLine(At(3), 2, "", ""));
  EXPECT_EQ(b.AddItem(At(4), Item("3")).value(), 3);

  // A stored log's ids decide the next one, and a lower stored id does not lower it.
  LogBuilder log;
  // Ids 7 and then 3 leave the next id at 8, one above the highest seen. The new item is the
  // fourth event after the start and two items.
  log.Item(7, 1000, 1).Item(3, 1000, 1);
  Basket replayed = MustReplay(log.events);
  EXPECT_EQ(replayed.AddItem(At(9), Item("9")).value(), 8);
  EXPECT_EQ(replayed.Log().back().seq, 4);
}

TEST(Fold, CountsAndMoney) {
  {
    LogBuilder log;
    // A weighed line counts as one item whatever it weighs, while a counted line gives its whole
    // units, so 1.999 counts as 1.
    log.Item(1, 2500, 1000, true).Item(2, 3000, 1000).Item(3, 1999, 1000);
    EXPECT_EQ(MustReplay(log.events).ItemCount(), 5);  // 1 weighed + 3 + 1
  }
  {
    Basket b = Fresh();
    ItemToAdd bag = Item("bag", 2000, 5000);
    // Packaging counts as items but not towards the limit: 3 pieces and 2 bags give 5 and 3.
    bag.packaging = true;
    ASSERT_TRUE(b.AddItem(At(1), Item("1", 3000)));
    ASSERT_TRUE(b.AddItem(At(2), bag));
    EXPECT_EQ(b.ItemCount(), 5);
    EXPECT_EQ(b.CountForLimit(), 3);
  }
  struct Case {
    const char* name;
    int64_t price, milli, discount;
    int vat;
    int64_t total, vat_amount, payable, rounding;
  };
  // Line totals round half up to a tiyn and VAT is contained in the price: 12345 x 0.5 = 6172.5
  // becomes 6173, and 6173 x 16 / 116 gives 851. Payable rounds to whole hundreds of tiyn, 6200,
  // and Rounding is payable minus total, 27, so it can be negative. In the last row 1999 x 1.5 =
  // 2998.5 becomes 2999, less 99 is 2900.
  const Case cases[] = {
      {"123.45 per kg for 0.5 kg", 12345, 500, 0, 1600, 6173, 851, 6200, 27},
      {"987.50 rounds up to 988.00", 98750, 1000, 0, 1000, 98750, 8977, 98800, 50},
      {"987.49 rounds down to 987.00", 98749, 1000, 0, 0, 98749, 0, 98700, -49},
      {"exempt", 11600, 1000, 0, -1, 11600, 0, 11600, 0},
      {"discount off the line total", 1999, 1500, 99, 1600, 2900, 400, 2900, 0},
  };
  for (const Case& c : cases) {
    Basket b = Fresh();
    ItemToAdd item = Item("x", c.milli, c.price);
    item.discount = money::Amount(c.discount);
    item.vat_rate = money::VATRate(c.vat);
    ASSERT_TRUE(b.AddItem(At(1), item)) << c.name;
    EXPECT_EQ(b.Lines()[0].Total(), money::Amount(c.total)) << c.name;
    EXPECT_EQ(b.Lines()[0].VATAmount(), money::Amount(c.vat_amount)) << c.name;
    EXPECT_EQ(b.Total(), money::Amount(c.total)) << c.name;
    EXPECT_EQ(b.Payable(), money::Amount(c.payable)) << c.name;
    EXPECT_EQ(b.Rounding(), money::Amount(c.rounding)) << c.name;
  }
}

TEST(Basket, ReplayedBasketContinuesWhereTheLogEnded) {
  Basket b = InPhase(Phase::kFiscalizing);
  Basket replayed = MustReplay(b.Log());
  EXPECT_TRUE(replayed == b);
  // Equality is checked again after the same command on both, since state that replay failed to
  // restore might show only in the next event.
  ASSERT_TRUE(replayed.RecordFiscalReceipt(At(20), Receipt("F-2")));
  ASSERT_TRUE(b.RecordFiscalReceipt(At(20), Receipt("F-2")));
  EXPECT_TRUE(replayed == b);
  EXPECT_EQ(EncodeLog(replayed.Log()), EncodeLog(b.Log()));
}

TEST(Basket, PhaseAndKindWords) {
  EXPECT_EQ(String(Phase::kFiscalizing), "fiscalizing");
  EXPECT_TRUE(Terminal(Phase::kSuspended));
  EXPECT_FALSE(Terminal(Phase::kPrinting));
  EXPECT_EQ(String(RecoveryKind::kResolvePayment), "resolve-payment");
  EXPECT_EQ(String(RecoveryKind::kReprint), "reprint");
  EXPECT_EQ(String(static_cast<RecoveryKind>(9)), "unknown");
}

}  // namespace
}  // namespace basket
