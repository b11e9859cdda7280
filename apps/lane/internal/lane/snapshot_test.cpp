/*
 * Checks the JSON documents built for the customer screen and the attendant console, and the
 * receipt record meant for mail. The tests drive a lane service over fakes: they open the lane,
 * start a transaction, put lines straight into the basket, and compare what the service then
 * reports with golden files or expected fields. Sales completed through the fixture run in a fixed
 * order, begin payment, resolve it, record the receipt, complete, under one idempotency key. Times
 * come from a settable clock, which keeps the documents repeatable. The last test compares the
 * encoders with the general JSON encoder on random records.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "apps/lane/internal/lane/records_json.h"
#include "apps/lane/internal/lane/test_util.h"
#include "core/base/json_roundtrip.h"
#include "core/testsupport/ledger.h"

namespace lane {
namespace {

// Built on first use and shared afterwards; a background context carries no deadline of its own.
const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// The document must equal testdata/<name>.json byte for byte (the file ends with one newline).
// LANE_UPDATE_GOLDEN=1 rewrites the files instead.
void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(LANE_TESTDATA) + "/" + name + ".json";
  // Only the presence of the variable counts, so setting it to 0 rewrites the files too.
  if (std::getenv("LANE_UPDATE_GOLDEN") != nullptr) {
    // The stream is a temporary, closed at the end of this statement, so the read below already
    // sees the new bytes.
    std::ofstream(path, std::ios::binary) << got << "\n";
  }
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion leaves only this helper; the calling test goes on to its next step.
  ASSERT_TRUE(in.good()) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got + "\n", want.str()) << name;
  // The hand-laid writer gives the bytes of the general encoder for the same tree.
  base::Result<base::json::value> parsed = base::ParseJSON(got);
  // This part runs in rewriting mode as well, so a freshly written file still has to agree with
  // the general encoder.
  ASSERT_TRUE(parsed.has_value()) << name;
  EXPECT_EQ(base::MustEncodeJSON(*parsed), got) << name;
}

const base::Zone& Almaty() {
  static const base::Zone zone = *base::Zone::Load("Asia/Almaty");
  return zone;
}

// Adds age categories and a marking rule to the base rules. The base minimum age is 18 while
// alcohol sets its own 21, so a test can tell which of the two was applied.
policy::RuleSet ShopRules(int64_t max_items = 0) {
  policy::RuleSet rules = Rules();
  rules.categories = {
      {.id = "alcohol",
       .bit = policy::kAlcoholStrong,
       .names = {{"ru", "Алкоголь"}, {"kk", "Алкоголь ішімдігі"}},
       .min_age = 21},
      {.id = "tobacco", .bit = policy::kTobacco, .names = {{"ru", "Табак"}}, .min_age = 18},
  };
  // Tobacco codes are asked for now and enforced only from 2030, so an attendant may waive one.
  rules.marking = {{.type = policy::MarkingType::kTobacco, .enforce_from = Almaty().FromCivil(2030, 1, 1, 0, 0, 0, 0)}};
  // The default 0 means no limit, not an empty basket: the one-line case of
  // CanPayAndNeedsAttendant can pay under it.
  rules.max_basket_items = max_items;
  return rules;
}

// A weighed item with a fraction in its total: 1.234 kg at 899.90 is 1110.4766, shown as 1110.48.
// It also has a list price above its unit price.
basket::ItemToAdd Apples() {
  return basket::ItemToAdd{.sku = "2001",
                           .name = "Яблоки",
                           .unit = "166",
                           .qty = money::Qty(1234),
                           .unit_price = money::Amount(89990),
                           .list_price = money::Amount(99990),
                           .vat_rate = money::VATRate(1600),
                           .weighed = true,
                           .scanned_code = "2200123012340",
                           .weight_source = basket::kQtyLabel};
}

// The VAT-exempt item, at 150.00. A sale of bread alone gives a receipt without VAT even on a lane
// that charges it.
basket::ItemToAdd Bread() {
  return basket::ItemToAdd{.sku = "1002",
                           .name = "Хлеб",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(15000),
                           .vat_rate = money::kExempt};
}

// Carries an age restriction but no marking, so under ShopRules its only block is the age check.
// The restriction bit is what ties it to the alcohol category.
basket::ItemToAdd Vodka() {
  return basket::ItemToAdd{.sku = "3001",
                           .name = "Водка",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(450000),
                           .vat_rate = money::VATRate(1600),
                           .restrictions = policy::kAlcoholStrong};
}

// Falls under two separate rules, the tobacco age category and the tobacco marking. A test that
// wants the marking block alone has to clear the categories.
basket::ItemToAdd Cigarettes() {
  return basket::ItemToAdd{.sku = "4001",
                           .gtin = catalog::GTIN("04600000000008"),
                           .name = "Сигареты",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(120000),
                           .vat_rate = money::VATRate(1600),
                           .restrictions = policy::kTobacco,
                           .marking = policy::MarkingType::kTobacco};
}

// The amount is in hundredths, so 50000 is 500.00. The process id is fixed because the reversal in
// OfflineReceiptAndReversedPayment names the same one.
payment::Auth Approved(int64_t tiyn, payment::Method method) {
  return payment::Auth{.outcome = payment::Outcome::kApproved,
                       .process_id = "p-1",
                       .amount = money::Amount(tiyn),
                       .method = method,
                       .rrn = "rrn-1"};
}

// A receipt with its optional texts filled in; the ampersand in verify_url and the quotation marks
// in the name also exercise the writer's handling of special characters.
fiscal::Receipt Registered() {
  return fiscal::Receipt{.fiscal_id = "WK-0001",
                         .shift_doc_number = 12,
                         .ofd_marker = "OFD-77",
                         .verify_url = "https://ofd.example/check?i=1&s=2",
                         .print_url = "https://ofd.example/print?i=1",
                         .shift_number = 7,
                         .registration_number = "010101010101",
                         .cashbox_number = "SWK00012345",
                         .taxpayer_name = "ТОО «Орвел»",
                         .taxpayer_in = "123456789012"};
}

// Fills the fake catalog and gives the store a name with quotes and angle brackets. Milk and the
// bag have a Kazakh name and a photo, the other items neither, so both the translated and the
// plain case come up.
class SnapshotTest : public ServiceTest {
 protected:
  SnapshotTest() {
    catalog_->Add({.item = Milk(), .names = {{"kk", "Сүт"}}, .photo = "/photos/1001.jpg?v=1"});
    catalog_->Add({.item = Apples()});
    catalog_->Add({.item = Bread()});
    catalog_->Add({.item = Vodka()});
    catalog_->Add({.item = Cigarettes()});
    catalog_->Add({.item = {.sku = "bag-1",
                            .name = "Пакет",
                            .unit = "796",
                            .qty = money::Qty(1000),
                            .unit_price = money::Amount(5000),
                            .vat_rate = money::VATRate(1600),
                            .packaging = true},
                   .names = {{"kk", "Пакет (kk)"}},
                   .photo = "/photos/bag-1.jpg?v=2"});
    service_->UpdateSettings([](Settings& s) { s.store_name = "Магазин «Орвел» <центр>"; });
  }

  // Needs a started transaction, since the pointer is followed without a check. Don't keep the
  // reference across a step that replaces or resets the basket. No lock is taken, which suits
  // these single-threaded tests.
  basket::Basket& Current() { return *ServicePeer::Current(*service_); }
  // Adds to the basket directly, past the service's own operations. A failure is recorded on the
  // test and gives 0, so the caller runs on with an id that stands for no line.
  int64_t Add(const basket::ItemToAdd& item) {
    base::Result<int64_t> id = Current().AddItem(clock_.Now(), item);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().Message());
    return id.value_or(0);
  }
  // Takes the basket through an approved payment of its amount due by method.
  void PayApproved(payment::Method method) {
    // Half of the minute that Complete spends; its other half comes before the receipt is
    // recorded.
    clock_.Advance(base::seconds(30));
    ASSERT_TRUE(Current().BeginPayment(clock_.Now(), "k-1", method).has_value());
    // The amount is read from the basket after the payment has begun, so the approval covers
    // exactly what is due. The key must be the one given to BeginPayment.
    ASSERT_TRUE(
        Current().ResolvePayment(clock_.Now(), "k-1", Approved(Current().Payable().Tiyn(), method)).has_value());
  }
  // Pays, records the receipt a minute after the start and completes.
  void Complete(payment::Method method, fiscal::Receipt receipt) {
    // If an assertion fails inside PayApproved, control still returns here and the following steps
    // fail in turn; look at the first failure.
    PayApproved(method);
    // With the 30 seconds in PayApproved this makes one minute, so a sale started at 12:00 has a
    // receipt issued at 12:01.
    clock_.Advance(base::seconds(30));
    ASSERT_TRUE(Current().RecordFiscalReceipt(clock_.Now(), receipt).has_value());
    ASSERT_TRUE(Current().Complete(clock_.Now()).has_value());
  }
  std::string Doc() { return EncodeSnapshot(service_->Snapshot()); }
};

// Open comes first so that the idle screen is drawn with the lane online and a shift open, not as
// an offline or shiftless one.
TEST_F(SnapshotTest, IdleLane) {
  Open();
  service_->UpdateSettings([](Settings& s) {
    s.languages = {"kk", "ru", "en"};
    s.theme = {{"--accent", "#0a7"}, {"--bg", "#fff"}};
    s.logo_url = "/logo.png";
  });
  ExpectGolden("idle", Doc());

  // A call without a basket: the notice is shown in Russian and the lane needs an attendant.
  ASSERT_TRUE(service_->CallAttendant("помогите").has_value());
  ExpectGolden("idle_called", Doc());
}

// Walks one service through several states in turn. Each step first undoes the one before, so the
// order matters: a setting left behind would show up in the next golden file.
TEST_F(SnapshotTest, OfflineClosedDemoAndSetup) {
  service_->SetConsoleURL("http://192.168.1.20:8080/staff");
  // Never online: no shift, console address shown.
  clock_.Advance(base::seconds(-300));
  // Reported with the clock set back to 11:55; the clock then returns to 12:00, so the outage is
  // five minutes old when the screen is drawn.
  service_->SetConnectivity(false, true, "fiscal operator unreachable");
  clock_.Advance(base::seconds(300));
  ExpectGolden("offline", Doc());

  Open();
  // Hours are given in minutes after midnight: 510 to 660 here, while noon is 720.
  service_->SetHours(8 * 60 + 30, 11 * 60, true);  // 08:30-11:00; it is 12:00
  ExpectGolden("closed", Doc());

  // The false flag lifts the limit, so 0 to 0 doesn't mean a lane that never opens.
  service_->SetHours(0, 0, false);
  // The address is still set on the service, so this checks that the key itself is left out when
  // the screen has no use for it.
  EXPECT_EQ(EncodeSnapshot(service_->Snapshot()).find("consoleUrl"), std::string::npos)
      << "online, within hours and with a shift: no console address";

  service_->UpdateSettings([](Settings& s) { s.demo = true; });
  // The second code holds a control character and its label holds quotes, both of which JSON must
  // escape. The literal is split after \x1d because a hex escape takes in every hex digit that
  // follows and would swallow the 93.
  service_->SetDemoCodes({{.label = "Молоко", .code = "4600000000008", .symbology = "ean13"},
                          {.label = "Водка \"Тест\"",
                           .code = "0104600000000008215abc\x1d"
                                   "93xyz",
                           .symbology = "datamatrix"}});
  ExpectGolden("demo", Doc());

  // Demo mode and its codes are cleared so that the set-up document differs only by the runner.
  service_->UpdateSettings([](Settings& s) { s.demo = false; });
  service_->SetDemoCodes({});
  // A lane starting in first run keeps its runner for the lane server and shows the set-up view.
  struct NoRunner : SetupRunner {
    // Both operations just fail: the test looks at whether a runner is present, not at what it
    // does.
    base::Result<Credentials> FirstRun(std::string_view, std::string_view) override {
      return base::Fail(base::Error::New("unused"));
    }
    base::Status JoinServer(std::string_view, std::string_view, std::string_view) override {
      return base::Fail(base::Error::New("unused"));
    }
  };
  EXPECT_EQ(service_->Setup(), nullptr);
  auto runner = std::make_shared<NoRunner>();
  service_->UseSetup(runner);
  EXPECT_TRUE(service_->SetupNeeded());
  // The service must hand back the very runner it was given, not merely some runner.
  EXPECT_EQ(service_->Setup(), runner);
  ExpectGolden("setup", Doc());
}

TEST_F(SnapshotTest, ScanningWithLineAndBasketBlocks) {
  // The limit is 3, and four lines remain once the bread is removed, so the basket is over it and
  // carries a block of its own besides those of its lines.
  ASSERT_TRUE(service_->SetRules(ShopRules(3)).has_value());
  service_->UseBrowser(catalog_);
  service_->UpdateSettings([](Settings& s) {
    // The second sku has no catalog entry, so building the bag offers meets one it can't look up.
    s.bag_skus = {"bag-1", "missing-bag"};
    s.manual_weight = "customer";
    // The buttons go from complete to bare: the second has no colour, the third neither colour nor
    // method.
    s.pay_buttons = {{.id = "kaspi", .label = "Kaspi QR", .color = "#f14635", .method = payment::Method::kQR},
                     {.id = "card", .label = "Карта", .method = payment::Method::kCard},
                     {.id = "any", .label = "Оплатить"}};
  });
  service_->SetReceiptEmail(true);
  Open();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  ASSERT_TRUE(service_->SelectLanguage("kk").has_value());
  Add(Milk());
  int64_t apples = Add(Apples());
  // Changes the label's 1.234 kg to 1.5 kg as attendant att-1, so the line's quantity no longer
  // comes from its label.
  ASSERT_TRUE(Current().SetQty(clock_.Now(), apples, money::Qty(1500), basket::kQtyAttendant, "att-1").has_value());
  Add(Vodka());
  Add(Cigarettes());
  int64_t bread = Add(Bread());
  // Bread is added only to be removed, so that the document is built from a basket holding both
  // live and removed lines.
  ASSERT_TRUE(Current().RemoveLine(clock_.Now(), bread, "", "").has_value());
  ExpectGolden("scanning", Doc());

  // With the bag taken, none is offered.
  Add(*catalog_->BySKU("bag-1"));
  lane::Snapshot with_bag = service_->Snapshot();
  EXPECT_TRUE(with_bag.bags.empty());
}

// SelectLanguage is deliberately not called here; the snapshot has to settle on Russian by itself,
// for the category names and the block message alike.
TEST_F(SnapshotTest, ScanningInRussianWhenTheBasketHasNoLanguage) {
  ASSERT_TRUE(service_->SetRules(ShopRules()).has_value());
  Open();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  Add(Vodka());
  lane::Snapshot s = service_->Snapshot();
  EXPECT_EQ(s.language, "ru");
  ASSERT_EQ(s.lines.size(), 1u);
  EXPECT_EQ(s.lines[0].categories, std::vector<std::string>{"Алкоголь"});
  ASSERT_EQ(s.lines[0].blocks.size(), 1u);
  // The age is the 21 of the alcohol category, not the 18 of the rule set.
  EXPECT_EQ(s.lines[0].blocks[0].message, BlockMessage("ru", policy::Block{.code = "age_restricted", .min_age = 21}));
}

TEST_F(SnapshotTest, PayingAndFiscalizing) {
  Open();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  Add(Milk());
  // The payment is begun on the basket itself, so no terminal takes part and the sale stays in
  // this state until the test resolves it.
  ASSERT_TRUE(Current().BeginPayment(clock_.Now(), "k-1", payment::Method::kCard).has_value());
  // Set by hand because the service's payment flow, which isn't run here, would otherwise report
  // the stage.
  ServicePeer::SetPayStage(*service_, payment::kStageWaiting);
  ExpectGolden("paying", Doc());
  // The attendant's lane card carries the same recovery note throughout the payment.
  auto card_note = [&] { return service_->AttendantSnapshot().lanes.at(0).recovery; };
  // card_note takes a new attendant snapshot on each call, so it follows the basket through the
  // steps below.
  EXPECT_EQ(card_note(), service_->Snapshot().recovery);
  EXPECT_NE(card_note(), "");

  // 50000 is the 500.00 of the one milk line.
  ASSERT_TRUE(Current().ResolvePayment(clock_.Now(), "k-1", Approved(50000, payment::Method::kCard)).has_value());
  // The money is approved but the register failed: the sale is stuck between payment and receipt,
  // which is what the recovery note must say.
  ASSERT_TRUE(Current().RecordFiscalFailure(clock_.Now(), "fiscal: register down").has_value());
  ServicePeer::SetPayStage(*service_, "");
  ExpectGolden("fiscalizing", Doc());
  EXPECT_EQ(card_note(), "500.00 was taken but no fiscal receipt was registered");
}

// A completed sale with rounding, on a VAT lane and on one without VAT; the receipt keeps the
// time it was recorded while the screen's clock moves on.
TEST_F(SnapshotTest, CompleteWithAReceipt) {
  struct Case {
    const char* golden;
    bool vat;
  } cases[] = {{"complete_vat", true}, {"complete_no_vat", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // The previous round left the clock at 14:06, so it goes back to noon.
    clock_.Set(Noon());
    service_->UpdateSettings([&](Settings& s) { s.charges_vat = c.vat; });
    Open();
    // Clears the completed basket of the previous round. In the first round there is none, and the
    // call must succeed all the same.
    ASSERT_TRUE(service_->FinishTransaction().has_value());
    ASSERT_TRUE(service_->StartTransaction().has_value());
    // The three lines come to 500.00 + 1110.48 + 150.00 = 1760.48, which leaves a fraction to
    // round.
    Add(Milk());
    Add(Apples());                                   // 1.234 kg at 899.90: 1110.48
    Add(Bread());                                    // exempt
    Complete(payment::Method::kCard, Registered());  // recorded at 12:01
    // 12:01 plus 2 h 5 min is 14:06, so the issue time and the screen's clock can't be confused.
    clock_.Advance(base::seconds(2 * 3600 + 5 * 60));
    lane::Snapshot s = service_->Snapshot();
    ASSERT_TRUE(s.receipt.has_value());
    EXPECT_EQ(s.now, "14:06");
    EXPECT_EQ(s.receipt->issued_at, "10.03.2026 12:01") << "the time of issue, not of drawing";
    ExpectGolden(c.golden, EncodeSnapshot(s));
  }
}

TEST_F(SnapshotTest, OfflineReceiptAndReversedPayment) {
  service_->UpdateSettings([](Settings& s) { s.charges_vat = true; });
  Open();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  Add(Bread());
  // No operator marker or links, unlike Registered: an offline receipt has to be drawn without
  // them.
  fiscal::Receipt offline{.fiscal_id = "OFFLINE-3", .offline = true, .shift_number = 7};
  Complete(payment::Method::kQR, offline);
  ExpectGolden("complete_offline", Doc());

  // The same sale with its payment reversed in the journal: the receipt names no payment.
  std::vector<basket::Event> log = Current().Log();
  basket::Event reversed;
  // The event continues the journal, so its number is one past the last: after n events it is n +
  // 1.
  reversed.seq = static_cast<int64_t>(log.size()) + 1;
  reversed.type = std::string(basket::kPaymentReversed);
  reversed.at = clock_.Now();
  reversed.auth.emplace();
  // Key, process id, amount and method repeat those of the payment made above, so the reversal
  // refers to that payment; 15000 is the bread's 150.00.
  reversed.auth->idempotency_key = "k-1";
  reversed.auth->outcome = payment::Outcome::kApproved;
  reversed.auth->process_id = "p-1";
  reversed.auth->amount = money::Amount(15000);
  reversed.auth->method = payment::Method::kQR;
  log.push_back(reversed);
  // The live basket is untouched so far, as log is a copy. Replaying it builds a second basket,
  // which then takes the first one's place in the service.
  base::Result<basket::Basket> replayed = basket::Basket::Replay(log);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().Message();
  ServicePeer::Current(*service_) = std::make_shared<basket::Basket>(*std::move(replayed));
  ExpectGolden("complete_reversed", Doc());
}

TEST_F(SnapshotTest, CanPayAndNeedsAttendant) {
  struct Case {
    const char* name;
    policy::RuleSet rules;
    std::function<void()> arrange;  // after Open and a started basket
    bool can_pay;
    bool needs_attendant;
  };
  // The item is captured by value because the returned function runs later, in the loop, when the
  // temporary passed in is gone.
  auto add = [this](const basket::ItemToAdd& item) { return [this, item] { Add(item); }; };
  const Case cases[] = {
      {"scanning, one line, no blocks", ShopRules(), add(Milk()), true, false},
      {"no lines", ShopRules(), [] {}, false, false},
      {"only removed lines", ShopRules(),
       [this] { ASSERT_TRUE(Current().RemoveLine(clock_.Now(), Add(Milk()), "", "").has_value()); }, false, false},
      {"a line's age block", ShopRules(), add(Vodka()), false, true},
      {"a marking block an attendant may waive", ShopRules(), add(Cigarettes()), false, true},
      {"a marking block no attendant may waive",
       [] {
         // Clearing the categories removes the age block and leaves marking alone. Enforcement
         // from the epoch has long begun, whereas the 2030 date of ShopRules is still ahead of the
         // test's clock in 2026.
         policy::RuleSet rules = ShopRules();
         rules.categories.clear();
         rules.marking[0].enforce_from = base::Time::FromUnix(0);
         return rules;
       }(),
       add(Cigarettes()), false, false},
      {"a basket-level block (staffed lane)", ShopRules(1),
       [this] {
         // Two lines against a limit of 1. No single line is at fault, and the case expects no
         // attendant to be asked for.
         Add(Milk());
         Add(Bread());
       },
       false, false},
      {"a customer call", ShopRules(),
       [this] {
         // A call asks for the attendant but must not stop the customer from paying.
         Add(Milk());
         ASSERT_TRUE(service_->CallAttendant("").has_value());
       },
       true, true},
      {"no shift", ShopRules(),
       [this] {
         Add(Milk());
         // A default shift stands for none being open.
         ServicePeer::SetShift(*service_, fiscal::Shift{});
       },
       false, false},
      {"offline", ShopRules(),
       [this] {
         Add(Milk());
         service_->SetConnectivity(false, true, "down");
       },
       false, false},
      {"paying", ShopRules(),
       [this] {
         Add(Milk());
         ASSERT_TRUE(Current().BeginPayment(clock_.Now(), "k-1", payment::Method::kCard).has_value());
       },
       false, false},
      {"no basket", ShopRules(), [this] { ServicePeer::Current(*service_).reset(); }, false, false},
      {"no basket, a call", ShopRules(),
       [this] {
         // The loop has already started a basket, so the case drops it first.
         ServicePeer::Current(*service_).reset();
         ASSERT_TRUE(service_->CallAttendant("").has_value());
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rounds share one service. Dropping the basket and answering the call clear what the last
    // case left, and Open below restores the connection and the shift that the offline and
    // no-shift cases took away.
    ServicePeer::Current(*service_).reset();
    // Must succeed with no call pending too, as in the first round.
    ASSERT_TRUE(service_->AnswerCall(Staff{.id = "att-1"}).has_value());
    ASSERT_TRUE(service_->SetRules(c.rules).has_value());
    Open();
    ASSERT_TRUE(service_->StartTransaction().has_value());
    // An assertion that fails inside arrange ends only that function, so the checks below still
    // run.
    c.arrange();
    lane::Snapshot s = service_->Snapshot();
    EXPECT_EQ(s.can_pay, c.can_pay);
    EXPECT_EQ(s.needs_attendant, c.needs_attendant);
  }
}

TEST_F(SnapshotTest, AttendantView) {
  service_->UpdateSettings([](Settings& s) { s.theme = {{"--accent", "#0a7"}}; });
  Open();
  // Idle, no requests: an empty list (not null) and nothing pending.
  ExpectGolden("attendant_idle", EncodeAttendantView(service_->AttendantSnapshot()));

  // Outside working hours the lone "closed" request is not pending.
  service_->SetHours(8 * 60, 9 * 60, true);
  // Working hours are 8:00 to 9:00 and it is noon.
  lane::AttendantView closed = service_->AttendantSnapshot();
  ASSERT_EQ(closed.lanes.size(), 1u);
  ASSERT_EQ(closed.lanes[0].requests.size(), 1u);
  EXPECT_EQ(closed.lanes[0].requests[0].kind, kRequestClosed);
  EXPECT_EQ(closed.pending, 0);
  // The limit is lifted so that the closed request doesn't add to the list checked later.
  service_->SetHours(0, 0, false);

  ASSERT_TRUE(service_->SetRules(ShopRules()).has_value());
  ASSERT_TRUE(service_->StartTransaction().has_value());
  // Neither the shop rules nor the catalog entries hold English names, so this choice has no
  // translation there to draw on.
  ASSERT_TRUE(service_->SelectLanguage("en").has_value());
  Add(Milk());
  Add(Vodka());
  ASSERT_TRUE(service_->CallAttendant("нужен пакет").has_value());
  // Lets the requests age by 95 seconds, to 12:01:35, so that the view isn't drawn at the moment
  // they were made.
  clock_.Advance(base::seconds(95));
  lane::AttendantView view = service_->AttendantSnapshot();
  EXPECT_EQ(view.pending, 2);  // the call and the age check
  ExpectGolden("attendant_basket", EncodeAttendantView(view));
}

TEST_F(SnapshotTest, SnapshotAndRequestsDescribeOneState) {
  ASSERT_TRUE(service_->SetRules(ShopRules()).has_value());
  Open();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  Add(Vodka());
  ASSERT_TRUE(service_->CallAttendant("").has_value());
  auto [snapshot, requests] = service_->SnapshotAndRequests();
  // Taken separately, the documents can be equal only because the clock stands still and nothing
  // changes between the calls.
  EXPECT_EQ(snapshot, service_->Snapshot());
  EXPECT_EQ(requests, ShownRequests(*service_));
  // The customer's call and the vodka's age check.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(snapshot.attendant_called);
}

// The record of the receipt on the screen, mailed by the shop server.
TEST_F(SnapshotTest, ReceiptForEmail) {
  Open();
  EXPECT_FALSE(service_->ReceiptForEmail().has_value()) << "no basket";
  ASSERT_TRUE(service_->StartTransaction().has_value());
  Add(Milk());
  EXPECT_FALSE(service_->ReceiptForEmail().has_value()) << "no receipt yet";

  // A one-line card sale through the payment flow.
  service_->UpdateSettings([](Settings& s) { s.charges_vat = true; });
  // Unlike PayApproved, this goes through the service with the fake terminal and register, which
  // is where the FAKE values below come from. The clock isn't moved, so the issue time is 12:00.
  ASSERT_TRUE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  std::optional<hub::ReceiptEmail> email = service_->ReceiptForEmail();
  ASSERT_TRUE(email.has_value());
  EXPECT_EQ(
      base::MustEncodeJSON(hub::ReceiptEmailJSON(*email)),
      R"({"to":"","store":"Магазин «Орвел» \u003cцентр\u003e","language":"ru","receipt":{"fiscalId":"FAKE-1",)"
      R"("total":"500.00","issuedAt":"10.03.2026 12:00","taxpayerName":"ТОО «Тест»","taxpayerIn":"123456789012",)"
      R"("registrationNumber":"FAKE-REG","cashboxNumber":"FAKE-CB","shiftNumber":1,"docNumber":1,)"
      R"("vatTotal":"68.97","verifyUrl":"https://ofd.example/check?i=FAKE-1","lines":[{"name":"Молоко","qty":"1",)"
      R"("unitPrice":"500.00","total":"500.00","vatRate":"16%","vatAmount":"68.97"}],)"
      R"("payments":[{"name":"card","sum":"500.00"}]}})");

  // Every figure is the screen's.
  lane::Snapshot s = service_->Snapshot();
  ASSERT_TRUE(s.receipt.has_value());
  // The mailed record and the screen must agree, so the figures are compared with each other and
  // not only with the literal above.
  EXPECT_EQ(email->receipt.total, s.receipt->total);
  EXPECT_EQ(email->receipt.issued_at, s.receipt->issued_at);

  // Once the customer finishes, there is nothing to mail.
  ASSERT_TRUE(service_->FinishTransaction().has_value());
  EXPECT_FALSE(service_->ReceiptForEmail().has_value());
}

TEST_F(SnapshotTest, ReceiptForEmailEdgeCases) {
  struct Case {
    const char* name;
    bool vat;
    basket::ItemToAdd item;
    fiscal::Receipt receipt;
    hub::ReceiptDocument want;
  } cases[] = {
      {"no VAT lane: note, rows without rates",
       false,
       Milk(),
       {.fiscal_id = "F-1"},
       {.fiscal_id = "F-1",
        .total = "500.00",
        .issued_at = "10.03.2026 12:01",
        .vat_note = "Без НДС",
        .lines = {{.name = "Молоко", .qty = "1", .unit_price = "500.00", .total = "500.00"}},
        .payments = {{.name = "card", .sum = "500.00"}}}},
      {"VAT lane, exempt line: note again",
       true,
       Bread(),
       {.fiscal_id = "F-2"},
       {.fiscal_id = "F-2",
        .total = "150.00",
        .issued_at = "10.03.2026 12:01",
        .vat_note = "Без НДС",
        .lines = {{.name = "Хлеб", .qty = "1", .unit_price = "150.00", .total = "150.00"}},
        .payments = {{.name = "card", .sum = "150.00"}}}},
      {"offline, with rounding",
       false,
       Apples(),
       {.fiscal_id = "F-3", .offline = true},
       {.fiscal_id = "F-3",
        .total = "1110.00",
        .issued_at = "10.03.2026 12:01",
        .rounding = "-0.48",
        .vat_note = "Без НДС",
        .offline = true,
        .lines = {{.name = "Яблоки", .qty = "1.234", .unit_price = "899.90", .total = "1110.48"}},
        .payments = {{.name = "card", .sum = "1110.00"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts at noon again, which gives every receipt the issue time 12:01.
    clock_.Set(Noon());
    service_->UpdateSettings([&](Settings& s) { s.charges_vat = c.vat; });
    Open();
    // Drops the completed basket of the previous round so that a new transaction can start.
    ServicePeer::Current(*service_).reset();
    ASSERT_TRUE(service_->StartTransaction().has_value());
    Add(c.item);
    Complete(payment::Method::kCard, c.receipt);
    std::optional<hub::ReceiptEmail> email = service_->ReceiptForEmail();
    ASSERT_TRUE(email.has_value());
    // The whole record is compared, so a field that a case doesn't list must be empty.
    EXPECT_EQ(email->receipt, c.want);
    const std::string text = base::MustEncodeJSON(hub::ReceiptEmailJSON(*email));
    // Checks both directions: the key is there for the apples, whose 1110.48 is charged as
    // 1110.00, and absent when nothing was rounded.
    EXPECT_EQ(text.find("\"rounding\"") != std::string::npos, !c.want.rounding.empty());
    EXPECT_EQ(text.find("\"offline\":true") != std::string::npos, c.want.offline);
  }
}

// Random documents, requests and shift states read back as written, and the encoders give the
// text of their forms.
TEST(RecordsJSON, RandomRecordsReadBackAsWritten) {
  // The three checks all run while this list is built, before the first result is looked at, so a
  // failure in one doesn't hide the others.
  for (auto check :
       {base::CheckJSONRoundTrip(kSnapshotJSON, 100, 21), base::CheckJSONRoundTrip(kAttendantViewJSON, 100, 22),
        base::CheckJSONRoundTrip(kShiftStateJSON, 200, 23)}) {
    EXPECT_TRUE(check) << check.error().Message();
  }
  base::JSONSampler<> sampler(24);
  for (int round = 0; round < 20; ++round) {
    const Snapshot s = sampler.Make(kSnapshotJSON);
    // The direct writer and the general encoder work from the same value, so any difference in
    // escaping, key order or omitted fields shows up here.
    EXPECT_EQ(EncodeSnapshot(s), base::MustEncodeJSON(kSnapshotJSON.Tree(s)));
    const AttendantView v = sampler.Make(kAttendantViewJSON);
    EXPECT_EQ(EncodeAttendantView(v), base::MustEncodeJSON(kAttendantViewJSON.Tree(v)));
    for (const LaneCard& card : v.lanes) {
      // Requests are also encoded by themselves, through RequestJSON and through the text form,
      // and the two must match.
      for (const Request& r : card.requests) EXPECT_EQ(base::MustEncodeJSON(RequestJSON(r)), kRequestJSON.Text(r));
    }
  }
}

}  // namespace
}  // namespace lane
