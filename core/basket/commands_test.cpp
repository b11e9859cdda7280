/*
 * Exercises the basket's commands from outside, through their results, the resulting phase and the
 * log. One table lists refusals with their exact messages and checks that the basket stays
 * unchanged; a second lists successes and checks that each adds one event with the right type,
 * number and time. Most baskets come from InPhase, which gives a single line with id 1 worth
 * 100.00 and, from paying onwards, a payment under key "k-1". The remaining tests follow merging,
 * quantity sources, marking codes and payment attempts through several commands in a row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/basket/basket.h"
#include "core/basket/test_util.h"

namespace basket {
namespace {

using namespace basket::testing;
using payment::Method;
using payment::Outcome;

// One refused command: setup builds the basket, run issues the command, and error is the full
// message, compared word for word. A sentinel is added where callers are meant to recognise the
// error by identity instead of by text.
struct RefusalCase {
  const char* name;
  std::function<Basket()> setup;
  std::function<base::Status(Basket&)> run;
  std::string error;
  const base::Error* sentinel = nullptr;  // wrapped (or returned bare) when set
};

// Drops the value of a Result so that commands returning an id or an intent fit the same run
// signature as those returning a Status.
template <typename T>
base::Status AsStatus(const base::Result<T>& r) {
  if (r) return base::Ok();
  return base::Fail(r.error());
}

Basket WithRemovedLine() {
  Basket b = InPhase(Phase::kScanning);
  EXPECT_TRUE(b.RemoveLine(At(2), 1, "", ""));
  return b;
}

// The basket has a live line and still owes nothing, so BeginPayment passes its empty check and
// must fail on the total instead.
Basket AtZeroTotal() {
  Basket b = Fresh();
  EXPECT_TRUE(b.AddItem(At(1), Item("cheap", 1000, 40)));  // 0.40 rounds to 0.00
  return b;
}

// Every refusal, command by command, each check in its order: the first that fails decides,
// and the basket is left exactly as it was.
TEST(Commands, RefusalsInOrder) {
  // These are functions rather than ready baskets, so each row starts from a newly built one and
  // cannot see what an earlier row did.
  const auto scanning = [] { return InPhase(Phase::kScanning); };
  const auto paying = [] { return InPhase(Phase::kPaying); };
  const auto fiscalizing = [] { return InPhase(Phase::kFiscalizing); };
  const auto printing = [] { return InPhase(Phase::kPrinting); };
  const auto complete = [] { return InPhase(Phase::kComplete); };
  const auto voided = [] { return InPhase(Phase::kVoided); };
  const auto suspended = [] { return InPhase(Phase::kSuspended); };
  // The item is captured by value, because the returned function runs long after the argument is
  // gone.
  const auto add = [](ItemToAdd item) { return [item](Basket& b) { return AsStatus(b.AddItem(At(9), item)); }; };
  // Starts from an acceptable item and lets a row spoil chosen fields, so the error can only come
  // from those. The SKU "X" is what the messages quote.
  const auto item_with = [](std::function<void(ItemToAdd&)> edit) {
    ItemToAdd item = Item("X");
    edit(item);
    return item;
  };
  // Captured by copy in the rows that use it, as they outlive the expression that builds them.
  const auto approved = [](int64_t tiyn, std::string process) {
    return Answer(Outcome::kApproved, tiyn, std::move(process));
  };

  // Many rows break more than one rule on purpose, so the expected message shows which check runs
  // first. "remove while fiscalizing" names a line that does not exist, yet the phase error must
  // win. "approved without process id" also carries 5.00 instead of 100.00, which proves that
  // validation comes before the amount comparison. In the bad GTIN row the digits 4 and 6 weigh in
  // as 4 x 1 + 6 x 3 = 22, so the check digit that completes 30 is 8, not 9.
  const std::vector<RefusalCase> cases = {
      // SelectLanguage
      {"language when complete", complete, [](Basket& b) { return b.SelectLanguage(At(9), "ru"); },
       "basket: command not allowed in this phase: complete", &ErrPhase()},
      {"language when voided", voided, [](Basket& b) { return b.SelectLanguage(At(9), ""); },
       "basket: command not allowed in this phase: voided", &ErrPhase()},
      {"empty language", paying, [](Basket& b) { return b.SelectLanguage(At(9), ""); }, "basket: empty language"},

      // AddItem
      {"add while paying", paying, add(Item("")),
       "basket: command not allowed in this phase: cannot add items while paying", &ErrPhase()},
      {"add with no SKU", scanning, add(item_with([](ItemToAdd& i) {
         // Both the SKU and the quantity are bad; the SKU is reported, since the later messages
         // quote it.
         i.sku = "";
         i.qty = money::Qty(0);
       })),
       "basket: item has no SKU"},
      {"add zero quantity", scanning, add(item_with([](ItemToAdd& i) {
         // Zero quantity is paired with a bad VAT rate to show that quantity is checked first.
         i.qty = money::Qty(0);
         i.vat_rate = money::VATRate(1200);
       })),
       "basket: item X has non-positive quantity 0"},
      {"add negative quantity", scanning, add(item_with([](ItemToAdd& i) { i.qty = money::Qty(-1500); })),
       "basket: item X has non-positive quantity -1.5"},
      {"add VAT 1200", scanning, add(item_with([](ItemToAdd& i) {
         // The rate is refused before the negative price is looked at.
         i.vat_rate = money::VATRate(1200);
         i.unit_price = money::Amount(-1);
       })),
       "basket: item X has invalid VAT rate 1200"},
      {"add negative price", scanning, add(item_with([](ItemToAdd& i) {
         // A negative price comes before a missing name; -5 tiyn is printed as -0.05.
         i.unit_price = money::Amount(-5);
         i.name = "";
       })),
       "basket: item X has negative unit price -0.05"},
      {"add negative list price", scanning, add(item_with([](ItemToAdd& i) { i.list_price = money::Amount(-100); })),
       "basket: item X has negative list price -1.00"},
      {"add negative discount", scanning, add(item_with([](ItemToAdd& i) { i.discount = money::Amount(-1); })),
       "basket: item X has negative discount -0.01"},
      {"add no name", scanning, add(item_with([](ItemToAdd& i) {
         // Name and unit are both missing, and the name is reported first.
         i.name = "";
         i.unit = "";
       })),
       "basket: item X has no name"},
      {"add no unit", scanning, add(item_with([](ItemToAdd& i) { i.unit = ""; })),
       "basket: item X has no unit of measure"},
      {"add bad GTIN", scanning, add(item_with([](ItemToAdd& i) { i.gtin = catalog::GTIN("04600000000009"); })),
       "basket: item X: catalog: barcode \"04600000000009\" has check digit 9, want 8"},
      {"add short GTIN", scanning, add(item_with([](ItemToAdd& i) { i.gtin = catalog::GTIN("4600000000008"); })),
       "basket: item X: catalog: GTIN \"4600000000008\" must be 14 digits"},

      // RemoveLine
      {"remove while fiscalizing", fiscalizing, [](Basket& b) { return b.RemoveLine(At(9), 7, "", ""); },
       "basket: command not allowed in this phase: cannot remove items while fiscalizing", &ErrPhase()},
      {"remove unknown line", scanning, [](Basket& b) { return b.RemoveLine(At(9), 7, "", ""); },
       "basket: no such line: 7", &ErrNoSuchLine()},
      {"remove removed line", WithRemovedLine, [](Basket& b) { return b.RemoveLine(At(9), 1, "", ""); },
       "basket: no such line: 1", &ErrNoSuchLine()},

      // SetQty
      {"qty while printing", printing, [](Basket& b) { return b.SetQty(At(9), 9, money::Qty(0), "", ""); },
       "basket: command not allowed in this phase: cannot change quantity while printing", &ErrPhase()},
      {"qty of removed line", WithRemovedLine, [](Basket& b) { return b.SetQty(At(9), 1, money::Qty(0), "", ""); },
       "basket: no such line: 1", &ErrNoSuchLine()},
      {"qty zero", scanning, [](Basket& b) { return b.SetQty(At(9), 1, money::Qty(0), "", ""); },
       "basket: quantity must be positive, got 0"},
      {"qty negative", scanning, [](Basket& b) { return b.SetQty(At(9), 1, money::Qty(-250), "", ""); },
       "basket: quantity must be positive, got -0.25"},
      {"qty without source", scanning, [](Basket& b) { return b.SetQty(At(9), 1, money::Qty(500), "", ""); },
       "basket: a quantity change must say where the number came from"},
      {"attendant weight without staff", scanning,
       [](Basket& b) { return b.SetQty(At(9), 1, money::Qty(500), kQtyAttendant, ""); },
       "basket: a weight set by staff must name them"},

      // AttachMarkingCode
      {"marking while paying", paying,
       [](Basket& b) { return b.AttachMarkingCode(At(9), 9, "", catalog::GTIN(), "", "", money::Amount(), false); },
       "basket: command not allowed in this phase: cannot scan marking codes while paying", &ErrPhase()},
      {"marking on removed line", WithRemovedLine,
       [](Basket& b) { return b.AttachMarkingCode(At(9), 1, "", catalog::GTIN(), "", "", money::Amount(), false); },
       "basket: no such line: 1", &ErrNoSuchLine()},
      {"empty marking code", scanning,
       [](Basket& b) { return b.AttachMarkingCode(At(9), 1, "", catalog::GTIN(), "", "k", money::Amount(), false); },
       "basket: empty marking code"},
      {"marking on a line without NTIN or GTIN",
       [] {
         Basket b = Fresh();
         ItemToAdd item = Item("anon");
         // With the NTIN cleared and no GTIN set, the line has no article code. AddItem accepts
         // that; only attaching a marking code requires one. The setup returns a Basket, so it has
         // to use EXPECT rather than ASSERT.
         item.ntin = "";
         EXPECT_TRUE(b.AddItem(At(1), item));
         return b;
       },
       [](Basket& b) {
         return b.AttachMarkingCode(At(9), 1, "raw-2", catalog::GTIN(), "s", "G|s", money::Amount(), false);
       },
       "basket: line 1 (anon) carries neither an NTIN nor a GTIN; a marking code cannot be registered without one"},
      {"same key twice on a line",
       [] {
         Basket b = InPhase(Phase::kScanning);
         // The first code is accepted under key "G|s". The row then offers different raw text with
         // the same key, so the refusal must come from the key.
         EXPECT_TRUE(b.AttachMarkingCode(At(2), 1, "raw-1", catalog::GTIN(), "s", "G|s", money::Amount(), false));
         return b;
       },
       [](Basket& b) {
         return b.AttachMarkingCode(At(9), 1, "raw-2", catalog::GTIN(), "s", "G|s", money::Amount(), false);
       },
       "basket: marking code G|s is already on line 1"},

      // ApproveAge and ConfirmPackageUnmarked
      {"age while suspended", suspended, [](Basket& b) { return b.ApproveAge(At(9), 9, ""); },
       "basket: command not allowed in this phase: cannot record attendant actions while suspended", &ErrPhase()},
      {"age on unknown line", scanning, [](Basket& b) { return b.ApproveAge(At(9), 2, ""); }, "basket: no such line: 2",
       &ErrNoSuchLine()},
      {"age without staff", scanning, [](Basket& b) { return b.ApproveAge(At(9), 1, ""); },
       "basket: attendant action needs a staff id"},
      {"unmarked while paying", paying, [](Basket& b) { return b.ConfirmPackageUnmarked(At(9), 1, "st"); },
       "basket: command not allowed in this phase: cannot record attendant actions while paying", &ErrPhase()},
      {"unmarked on removed line", WithRemovedLine, [](Basket& b) { return b.ConfirmPackageUnmarked(At(9), 1, "st"); },
       "basket: no such line: 1", &ErrNoSuchLine()},
      {"unmarked without staff", scanning, [](Basket& b) { return b.ConfirmPackageUnmarked(At(9), 1, ""); },
       "basket: attendant action needs a staff id"},

      // BeginPayment
      {"pay while paying", paying, [](Basket& b) { return AsStatus(b.BeginPayment(At(9), "", Method::kNone)); },
       "basket: command not allowed in this phase: cannot start payment while paying", &ErrPhase()},
      {"pay an empty basket", [] { return Fresh(); },
       [](Basket& b) { return AsStatus(b.BeginPayment(At(9), "", Method::kNone)); }, "basket: empty", &ErrEmpty()},
      {"pay with only removed lines", WithRemovedLine,
       [](Basket& b) { return AsStatus(b.BeginPayment(At(9), "k", Method::kCard)); }, "basket: empty", &ErrEmpty()},
      {"pay without key", scanning, [](Basket& b) { return AsStatus(b.BeginPayment(At(9), "", Method::kNone)); },
       "basket: payment needs an idempotency key"},
      {"pay without method", scanning, [](Basket& b) { return AsStatus(b.BeginPayment(At(9), "k", Method::kNone)); },
       "basket: payment needs a method"},
      {"pay 0.40", AtZeroTotal, [](Basket& b) { return AsStatus(b.BeginPayment(At(9), "k", Method::kCard)); },
       "basket: total is 0.00"},

      // ResolvePayment
      {"resolve while scanning", scanning,
       [](Basket& b) { return b.ResolvePayment(At(9), "nope", Answer(Outcome::kDeclined, 0)); },
       "basket: command not allowed in this phase: no payment in flight (scanning)", &ErrPhase()},
      {"resolve unknown key", paying, [=](Basket& b) { return b.ResolvePayment(At(9), "k-9", approved(0, "")); },
       "basket: no payment intent \"k-9\""},
      {"approved without process id", paying,
       [=](Basket& b) { return b.ResolvePayment(At(9), "k-1", approved(500, "")); },
       "payment: approved auth has no ProcessID; it could never be reversed or reconciled"},
      {"approved for zero", paying, [=](Basket& b) { return b.ResolvePayment(At(9), "k-1", approved(0, "p")); },
       "payment: approved auth has non-positive amount 0.00"},
      {"approve an earlier attempt while another is in flight",
       [] {
         // The decline closes k-1 and returns the basket to scanning, where a 50.00 item raises
         // the debt to 150.00 before k-2 starts. The late approval of 100.00 for k-1 is valid and
         // matches that intent's own amount, so the check for an existing outcome is the only one
         // that can stop it.
         Basket b = InPhase(Phase::kPaying);
         EXPECT_TRUE(b.ResolvePayment(At(3), "k-1", Answer(Outcome::kDeclined, 0, "")));
         EXPECT_TRUE(b.AddItem(At(4), Item("B", 1000, 5000)));
         EXPECT_TRUE(b.BeginPayment(At(5), "k-2", Method::kCard));
         return b;
       },
       [=](Basket& b) { return b.ResolvePayment(At(9), "k-1", approved(10000, "p")); },
       "basket: payment \"k-1\" already has an outcome"},
      {"approved for another amount", paying,
       [=](Basket& b) { return b.ResolvePayment(At(9), "k-1", approved(9000, "p")); },
       "basket: authorized 90.00 but the basket owes 100.00"},

      // RecordFiscalReceipt and RecordFiscalFailure
      {"receipt while paying", paying, [](Basket& b) { return b.RecordFiscalReceipt(At(9), Receipt("")); },
       "basket: command not allowed in this phase: not fiscalizing (paying)", &ErrPhase()},
      {"receipt without id", fiscalizing, [](Basket& b) { return b.RecordFiscalReceipt(At(9), Receipt("")); },
       "basket: fiscal receipt has no id"},
      {"failure while printing", printing, [](Basket& b) { return b.RecordFiscalFailure(At(9), "x"); },
       "basket: command not allowed in this phase: not fiscalizing (printing)", &ErrPhase()},

      // MarkPrinted, Complete
      {"print when complete", complete, [](Basket& b) { return b.MarkPrinted(At(9)); },
       "basket: command not allowed in this phase: nothing to print (complete)", &ErrPhase()},
      {"complete while fiscalizing", fiscalizing, [](Basket& b) { return b.Complete(At(9)); },
       "basket: command not allowed in this phase: cannot complete from fiscalizing", &ErrPhase()},

      // Void
      {"void when suspended", suspended, [](Basket& b) { return b.Void(At(9), "", ""); },
       "basket: command not allowed in this phase: already suspended", &ErrPhase()},
      {"void after approval", fiscalizing, [](Basket& b) { return b.Void(At(9), "", ""); },
       "basket: payment already taken, reverse it instead: 100.00 authorized", &ErrPaymentTaken()},
      {"void while printing", printing, [](Basket& b) { return b.Void(At(9), "", ""); },
       "basket: payment already taken, reverse it instead: 100.00 authorized", &ErrPaymentTaken()},

      // Suspend
      {"suspend while paying", paying, [](Basket& b) { return b.Suspend(At(9), "", ""); },
       "basket: command not allowed in this phase: cannot suspend from paying", &ErrPhase()},
  };

  for (const RefusalCase& c : cases) {
    Basket b = c.setup();
    // A full copy taken before the command, compared afterwards, catches a command that changes
    // state and then fails.
    const Basket before = b;
    base::Status status = c.run(b);
    // Has to stop the test on an unexpected success, because the following lines read error().
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().Message(), c.error) << c.name;
    if (c.sentinel) {
      // base::Is finds the sentinel inside a wrapping error, so these rows hold whether the
      // command adds detail or returns the sentinel itself.
      EXPECT_TRUE(base::Is(status.error(), *c.sentinel)) << c.name;
    }
    EXPECT_TRUE(b == before) << c.name << ": a refusal changed the basket";
  }
  // ErrEmpty() is returned bare, not wrapped.
  Basket empty = Fresh();
  auto bare = empty.BeginPayment(At(1), "k", Method::kCard);
  ASSERT_FALSE(bare.has_value());
  // SameAs compares with the sentinel directly; that the error matches here shows BeginPayment
  // adds no text of its own.
  EXPECT_TRUE(bare.error().SameAs(ErrEmpty()));
}

// Each command that succeeds appends exactly one event of its type, numbered next.
TEST(Commands, EachSuccessAppendsOneEvent) {
  // One accepted command: from is the phase it starts in, type the event it must log, and to the
  // phase it must leave behind, which is often the same one.
  struct Case {
    const char* name;
    Phase from;
    std::function<base::Status(Basket&)> run;
    std::string_view type;
    Phase to;
  };
  // The payment rows show how the outcome steers the phase: unknown stays in paying, approved goes
  // on to fiscalizing, and declined, cancelled or a value outside the list returns to scanning.
  // The declined row answers with 10.00 against 100.00 owed, as the amount is not compared for
  // outcomes that take no money. A receipt can be completed unprinted, since printing does not
  // change the phase.
  const Case cases[] = {
      {"language while paying", Phase::kPaying, [](Basket& b) { return b.SelectLanguage(At(9), "en"); },
       kLanguageSelected, Phase::kPaying},
      {"add", Phase::kScanning, [](Basket& b) { return AsStatus(b.AddItem(At(9), Item("B"))); }, kItemAdded,
       Phase::kScanning},
      {"remove", Phase::kScanning, [](Basket& b) { return b.RemoveLine(At(9), 1, "", ""); }, kItemRemoved,
       Phase::kScanning},
      {"set qty", Phase::kScanning, [](Basket& b) { return b.SetQty(At(9), 1, money::Qty(750), kQtyCustomer, ""); },
       kQtyChanged, Phase::kScanning},
      {"marking", Phase::kScanning,
       [](Basket& b) { return b.AttachMarkingCode(At(9), 1, "raw", catalog::GTIN(), "", "", money::Amount(), false); },
       kMarkingCodeScanned, Phase::kScanning},
      {"age", Phase::kScanning, [](Basket& b) { return b.ApproveAge(At(9), 1, "st"); }, kAgeApproved, Phase::kScanning},
      {"unmarked", Phase::kScanning, [](Basket& b) { return b.ConfirmPackageUnmarked(At(9), 1, "st"); },
       kPackageUnmarked, Phase::kScanning},
      {"pay", Phase::kScanning, [](Basket& b) { return AsStatus(b.BeginPayment(At(9), "k-2", Method::kQR)); },
       kPaymentIntentCreated, Phase::kPaying},
      {"unknown outcome", Phase::kPaying,
       [](Basket& b) { return b.ResolvePayment(At(9), "k-1", Answer(Outcome::kUnknown, 0)); }, kPaymentResolved,
       Phase::kPaying},
      {"declined with any amount", Phase::kPaying,
       [](Basket& b) { return b.ResolvePayment(At(9), "k-1", Answer(Outcome::kDeclined, 1000, "")); }, kPaymentResolved,
       Phase::kScanning},
      {"cancelled", Phase::kPaying,
       [](Basket& b) { return b.ResolvePayment(At(9), "k-1", Answer(Outcome::kCancelled, 0, "")); }, kPaymentResolved,
       Phase::kScanning},
      {"outcome outside the list", Phase::kPaying,
       [](Basket& b) { return b.ResolvePayment(At(9), "k-1", Answer(static_cast<Outcome>(7), 0, "")); },
       kPaymentResolved, Phase::kScanning},
      {"approved", Phase::kPaying,
       [](Basket& b) { return b.ResolvePayment(At(9), "k-1", Answer(Outcome::kApproved, 10000)); }, kPaymentResolved,
       Phase::kFiscalizing},
      {"fiscal failure", Phase::kFiscalizing, [](Basket& b) { return b.RecordFiscalFailure(At(9), ""); }, kFiscalFailed,
       Phase::kFiscalizing},
      {"receipt", Phase::kFiscalizing, [](Basket& b) { return b.RecordFiscalReceipt(At(9), Receipt()); },
       kFiscalReceiptIssued, Phase::kPrinting},
      {"printed", Phase::kPrinting, [](Basket& b) { return b.MarkPrinted(At(9)); }, kReceiptPrinted, Phase::kPrinting},
      {"complete unprinted", Phase::kPrinting, [](Basket& b) { return b.Complete(At(9)); }, kTransactionCompleted,
       Phase::kComplete},
      {"void while paying with no outcome", Phase::kPaying, [](Basket& b) { return b.Void(At(9), "left", "st"); },
       kTransactionVoided, Phase::kVoided},
      {"void while scanning", Phase::kScanning, [](Basket& b) { return b.Void(At(9), "", ""); }, kTransactionVoided,
       Phase::kVoided},
      {"suspend", Phase::kScanning, [](Basket& b) { return b.Suspend(At(9), "", ""); }, kTransactionSuspended,
       Phase::kSuspended},
  };
  for (const Case& c : cases) {
    Basket b = InPhase(c.from);
    // The length before the command gives both expectations: the log grows by one, and the new
    // event's seq is that length plus one.
    const size_t before = b.Log().size();
    base::Status status = c.run(b);
    ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error().Message();
    // Guards the checks on the last event: without a new event, back() would be the one that setup
    // left there.
    ASSERT_EQ(b.Log().size(), before + 1) << c.name;
    const Event& e = b.Log().back();
    EXPECT_EQ(e.type, c.type) << c.name;
    EXPECT_EQ(e.seq, static_cast<int64_t>(before) + 1) << c.name;
    // Each row passes At(9), so this confirms that the caller's time goes into the event.
    EXPECT_EQ(e.at, At(9)) << c.name;
    EXPECT_EQ(b.Phase(), c.to) << c.name;
  }
}

TEST(Commands, AddItemMergesOnlyPlainCountedLinesAtTheSamePrices) {
  // The item is added after the lines from before. Id 1 with qty_changed means it was merged, and
  // a new id with item_added means it got its own line.
  struct Case {
    const char* name;
    std::function<void(Basket&)> before;  // lines already in the basket
    ItemToAdd item;
    int64_t want_id;
    std::string_view want_type;
  };
  // The lambda returns void, which is what allows ASSERT inside it. A failure there leaves the
  // lambda only, and the test itself carries on.
  auto plain = [](Basket& b) { ASSERT_TRUE(b.AddItem(At(1), Item("1"))); };
  // Keeps SKU "1" and changes one property, so the property under test is what prevents or allows
  // the merge.
  auto edited = [](std::function<void(ItemToAdd&)> edit) {
    ItemToAdd item = Item("1");
    edit(item);
    return item;
  };
  const Case cases[] = {
      {"same article merges", plain, Item("1"), 1, kQtyChanged},
      {"merges into the earlier line of that SKU",
       [](Basket& b) {
         ASSERT_TRUE(b.AddItem(At(1), Item("1")));
         ASSERT_TRUE(b.AddItem(At(2), Item("2")));
       },
       Item("1"), 1, kQtyChanged},
      {"line at its limit opens a new line",
       [](Basket& b) {
         ItemToAdd i = Item("1", 2000);
         i.max_qty = money::Qty(2000);
         ASSERT_TRUE(b.AddItem(At(1), i));
       },
       edited([](ItemToAdd& i) { i.max_qty = money::Qty(2000); }), 2, kItemAdded},
      {"line under its limit takes the piece",
       [](Basket& b) {
         // The line holds 1.000 of 2.000 allowed, so the piece fits. The limit is read from the
         // line; the added item sets none here.
         ItemToAdd i = Item("1", 1000);
         i.max_qty = money::Qty(2000);
         ASSERT_TRUE(b.AddItem(At(1), i));
       },
       Item("1"), 1, kQtyChanged},
      {"other unit price", plain, edited([](ItemToAdd& i) { i.unit_price = money::Amount(9000); }), 2, kItemAdded},
      {"other list price", plain, edited([](ItemToAdd& i) { i.list_price = money::Amount(12000); }), 2, kItemAdded},
      {"item with a discount", plain, edited([](ItemToAdd& i) { i.discount = money::Amount(100); }), 2, kItemAdded},
      {"weighed item", plain, edited([](ItemToAdd& i) { i.weighed = true; }), 2, kItemAdded},
      {"marked item", plain, edited([](ItemToAdd& i) { i.marking = policy::MarkingType::kTobacco; }), 2, kItemAdded},
      {"weighed line",
       [](Basket& b) {
         ASSERT_TRUE(b.AddItem(At(1), Item("1")));
         // The item was added as counted and becomes weighed through the quantity source, so
         // merging must look at the line's present state, not at how it was added.
         ASSERT_TRUE(b.SetQty(At(2), 1, money::Qty(1000), kQtyScale, ""));
       },
       Item("1"), 2, kItemAdded},
      {"line with a marking code",
       [](Basket& b) {
         ASSERT_TRUE(b.AddItem(At(1), Item("1")));
         // The line's marking type is still none. Holding a code is enough to keep it apart,
         // because an added piece would not be covered by that code.
         ASSERT_TRUE(b.AttachMarkingCode(At(2), 1, "raw", catalog::GTIN(), "", "k", money::Amount(), false));
       },
       Item("1"), 2, kItemAdded},
      {"removed line",
       [](Basket& b) {
         ASSERT_TRUE(b.AddItem(At(1), Item("1")));
         // The removed line matches in SKU and price but must not be revived; the article comes
         // back under a new id.
         ASSERT_TRUE(b.RemoveLine(At(2), 1, "", ""));
       },
       Item("1"), 2, kItemAdded},
  };
  for (const Case& c : cases) {
    Basket b = Fresh();
    c.before(b);
    auto id = b.AddItem(At(5), c.item);
    ASSERT_TRUE(id.has_value()) << c.name << ": " << id.error().Message();
    // The id alone would not show how the item was recorded, so the type of the last event is
    // checked as well.
    EXPECT_EQ(*id, c.want_id) << c.name;
    EXPECT_EQ(b.Log().back().type, c.want_type) << c.name;
  }

  Basket b = Fresh();
  ASSERT_TRUE(b.AddItem(At(1), Item("1", 1000)));
  // Brings 2.000 and a scanned code to a line holding 1.000. The event must state the new total of
  // 3.000, not the 2.000 that was added.
  ItemToAdd again = Item("1", 2000);
  again.scanned_code = "4600000000008";
  ASSERT_EQ(b.AddItem(At(2), again).value(), 1);
  const Event& merged = b.Log().back();
  ASSERT_TRUE(merged.qty.has_value());
  EXPECT_EQ(merged.qty->qty, money::Qty(3000));
  EXPECT_EQ(merged.qty->source, kQtyCount);
  // The merge goes through SetQty with source kQtyCount, which is not a measured source, so the
  // line stays counted and can take further pieces.
  EXPECT_FALSE(merged.qty->from_scale);
  EXPECT_EQ(b.Lines()[0].qty, money::Qty(3000));
  EXPECT_TRUE(b.Lines()[0].scanned_code.empty());  // the merge records the quantity only
}

TEST(Commands, AddItemCarriesTheArticleIntoTheLine) {
  // Gives the fields values that differ from a plain item, so a field forgotten on the way through
  // the event payload shows up as a mismatch in the line.
  ItemToAdd item = Item("7", 1250, 123456);
  item.ntin = "NT";
  item.gtin = catalog::GTIN("04870001234560");
  item.list_price = money::Amount(130000);
  item.discount = money::Amount(50);
  // Exempt goods contain no VAT, so the tax is zero although the line total is not.
  item.vat_rate = money::kExempt;
  item.restrictions = policy::kTobacco;
  item.marking = policy::MarkingType::kTobacco;
  item.max_qty = money::Qty(3000);
  item.min_weight = money::Qty(100);
  item.max_weight = money::Qty(900);
  item.packaging = true;
  item.weighed = true;
  item.embedded_template = "tpl";
  item.scanned_code = "code";
  // A label weight arrives with the item itself, so the source is set without any quantity change.
  item.weight_source = kQtyLabel;
  Basket b = Fresh();
  ASSERT_EQ(b.AddItem(At(1), item).value(), 1);
  const Line line = b.Lines().at(0);
  EXPECT_EQ(line.sku, "7");
  EXPECT_EQ(line.ntin, "NT");
  EXPECT_EQ(line.gtin, item.gtin);
  EXPECT_EQ(line.name, item.name);
  EXPECT_EQ(line.unit, "796");
  EXPECT_EQ(line.qty, item.qty);
  EXPECT_EQ(line.unit_price, item.unit_price);
  EXPECT_EQ(line.list_price, item.list_price);
  EXPECT_EQ(line.discount, item.discount);
  EXPECT_EQ(line.vat_rate, item.vat_rate);
  EXPECT_EQ(line.restrictions, item.restrictions);
  EXPECT_EQ(line.marking, item.marking);
  EXPECT_EQ(line.max_qty, item.max_qty);
  EXPECT_TRUE(line.packaging);
  EXPECT_TRUE(line.weighed);
  EXPECT_EQ(line.embedded_template, "tpl");
  EXPECT_EQ(line.scanned_code, "code");
  EXPECT_EQ(line.weight_source, kQtyLabel);
  // The item payload carries a weight source but no staff id; a name gets there through a later
  // quantity change.
  EXPECT_TRUE(line.weight_by.empty());
  // 1234.56 x 1.25 = 1543.20 less 0.50
  EXPECT_EQ(line.Total(), money::Amount(154270));
  EXPECT_EQ(line.VATAmount(), money::Amount(0));
}

TEST(Commands, QuantitySourcesAndStaff) {
  Basket b = InPhase(Phase::kScanning);
  // Starts with a plain count to show that a quantity change by itself does not make the line
  // weighed. Each later step then builds on the state left by the one before.
  ASSERT_TRUE(b.SetQty(At(2), 1, money::Qty(2000), kQtyCount, ""));
  EXPECT_FALSE(b.Lines()[0].weighed);
  // A customer's weight needs no staff id, and it turns the counted line into a weighed one.
  ASSERT_TRUE(b.SetQty(At(3), 1, money::Qty(640), kQtyCustomer, ""));
  EXPECT_TRUE(b.Lines()[0].weighed);
  EXPECT_EQ(b.Lines()[0].weight_source, kQtyCustomer);
  // The staff id is required for this source and is kept on the line with the weight.
  ASSERT_TRUE(b.SetQty(At(4), 1, money::Qty(650), kQtyAttendant, "st-3"));
  EXPECT_EQ(b.Lines()[0].weight_by, "st-3");
  ASSERT_TRUE(b.SetQty(At(5), 1, money::Qty(660), kQtyLabel, ""));
  // The caller never passes this flag; SetQty derives it from the label source.
  EXPECT_TRUE(b.Log().back().qty->from_scale);
  ASSERT_TRUE(b.SetQty(At(6), 1, money::Qty(670), "hand-counted", ""));  // sources are not checked against a list
  EXPECT_EQ(b.Lines()[0].qty, money::Qty(670));
  // The unlisted source is treated like a count: the quantity changes to 0.670, but the weight
  // source stays as the label set it.
  EXPECT_EQ(b.Lines()[0].weight_source, kQtyLabel);
}

TEST(Commands, MarkingKeysAreUniquePerLineOnly) {
  Basket b = Fresh();
  ASSERT_TRUE(b.AddItem(At(1), Item("1")));
  ASSERT_TRUE(b.AddItem(At(2), Item("2", 1000, 20000)));
  // Passes a GTIN and a price with has_mrp set, so the checks below can tell a stored price of
  // 9.00 from one that is absent.
  ASSERT_TRUE(
      b.AttachMarkingCode(At(3), 1, "raw", catalog::GTIN("04600000000008"), "s", "K", money::Amount(900), true));
  ASSERT_TRUE(b.AttachMarkingCode(At(4), 2, "raw", catalog::GTIN(), "s", "K", money::Amount(), false));
  const Line first = b.Lines()[0];
  EXPECT_EQ(first.marking_gtin, catalog::GTIN("04600000000008"));
  EXPECT_EQ(first.marking_mrp, money::Amount(900));
  EXPECT_TRUE(first.marking_has_mrp);
}

TEST(Commands, BeginPaymentAsksForThePayableAmount) {
  Basket b = Fresh();
  // A total of 987.50 is chosen because it differs from what is payable: the intent must ask for
  // the rounded 988.00.
  ASSERT_TRUE(b.AddItem(At(1), Item("1", 1000, 98750)));
  auto intent = b.BeginPayment(At(2), "k-1", Method::kQR);
  ASSERT_TRUE(intent.has_value());
  EXPECT_EQ(intent->idempotency_key, "k-1");
  EXPECT_EQ(intent->amount, money::Amount(98800));
  EXPECT_EQ(intent->method, Method::kQR);
  EXPECT_FALSE(intent->resolved);
  // The intent starts with an empty answer; it is filled when ResolvePayment records an outcome.
  EXPECT_EQ(intent->auth, payment::Auth());
}

TEST(Commands, ResolvePaymentKeepsWhatTheJournalCarries) {
  Basket b = InPhase(Phase::kPaying);
  // The amount equals the 100.00 owed and a process id is given, as an approval lacking either
  // would be refused before anything is stored.
  payment::Auth auth = Answer(Outcome::kApproved, 10000, "p-9", Method::kQR);
  auth.rrn = "";
  auth.order_number = "qr-5";
  auth.auth_code = "A";
  auth.card_mask = "M";
  // The brand, the time and the slip lines below have no place in the event, so the intent must
  // come out without them even though the caller supplied them.
  auth.card_brand = "VISA";
  auth.at = At(3);
  auth.slip_lines = {"slip"};
  ASSERT_TRUE(b.ResolvePayment(At(4), "k-1", auth));
  const payment::Auth& kept = b.Intents()[0].auth;
  EXPECT_EQ(kept.order_number, "qr-5");
  EXPECT_EQ(kept.process_id, "p-9");
  EXPECT_EQ(kept.auth_code, "A");
  EXPECT_EQ(kept.card_mask, "M");
  EXPECT_TRUE(kept.card_brand.empty());
  EXPECT_TRUE(kept.at.IsZero());
  EXPECT_TRUE(kept.slip_lines.empty());
  // A replayed basket holds the same answer.
  auto replayed = Basket::Replay(b.Log());
  ASSERT_TRUE(replayed.has_value());
  // Holds because the live intent is filled from the logged event and not from the caller's Auth.
  // If it kept the brand or slip lines, the live basket would differ from its replay.
  EXPECT_TRUE(*replayed == b);
}

TEST(Commands, DeclinedPaymentReturnsToScanningAndPaysAgain) {
  Basket b = Fresh();
  // The total is 10.50, and rounding to whole units makes 11.00 payable; that is the amount the
  // intent stores and an approval has to match.
  ASSERT_TRUE(b.AddItem(At(1), Item("1", 1000, 1050)));
  ASSERT_TRUE(b.BeginPayment(At(2), "k-1", Method::kCard));
  // 10.00 approved against 10.50 owed is refused; declined the same answer is recorded.
  auto err = b.ResolvePayment(At(3), "k-1", Answer(Outcome::kApproved, 1000));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "basket: authorized 10.00 but the basket owes 11.00");
  // The refused approval left k-1 open, so the same key can still take an answer. As a decline it
  // is recorded without comparing 10.00 to the amount owed.
  ASSERT_TRUE(b.ResolvePayment(At(3), "k-1", Answer(Outcome::kDeclined, 1000)));
  EXPECT_EQ(b.Phase(), Phase::kScanning);
  EXPECT_EQ(b.Lines().size(), 1u);
  // The lines survive the decline, so payment can start again at once. The new attempt gets its
  // own intent under its own key, and the declined one stays in the list.
  ASSERT_TRUE(b.BeginPayment(At(4), "k-2", Method::kCard));
  EXPECT_EQ(b.Intents().size(), 2u);
  // An unknown outcome does not close k-2, which is why the approval that follows is accepted for
  // the same key. Had it counted as an outcome, the second call would be refused.
  ASSERT_TRUE(b.ResolvePayment(At(5), "k-2", Answer(Outcome::kUnknown, 0, "p-2")));
  ASSERT_TRUE(b.ResolvePayment(At(6), "k-2", Answer(Outcome::kApproved, 1100, "p-2")));
  EXPECT_EQ(b.Phase(), Phase::kFiscalizing);
}

}  // namespace
}  // namespace basket
