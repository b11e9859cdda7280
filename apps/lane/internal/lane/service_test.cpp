/*
 * Drives a Service against a movable clock, fake devices and a fake store, and checks how
 * transactions start and finish, when its parts may be swapped, which terminal a button gets and
 * who is woken. Calls on the service make the changes, while ServicePeer reads its private state
 * or edits the current basket behind its back, which puts a basket into a phase without waking
 * anybody. A sale needs a lane that is open first, so those tests begin with Open() or with
 * connectivity and a shift. Wake-up checks depend on order: a signal left by an earlier step must
 * be taken before the step under test.
 */
#include <gtest/gtest.h>

#include "apps/lane/internal/lane/test_util.h"

namespace lane {
namespace {

// The context is a function-local static, built on the first call, so the returned reference stays
// valid for the rest of the run.
const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Spells out the expected id independently of the service: second 1700000000 and number 2 give
// "lane-1-1700000000-2". The lane name is fixed here, so a service checked with it has to be
// called "lane-1".
std::string Id(int64_t unix, int64_t seq) { return "lane-1-" + std::to_string(unix) + "-" + std::to_string(seq); }

// A stored journal of an earlier transaction: two events under the id.
std::vector<basket::Event> EarlierLog(const std::string& id, base::Time at) {
  // New writes the first event and SelectLanguage the second. The length matters: a fresh basket
  // has a log of one event, and the store refuses to replace two events with one.
  basket::Basket earlier = basket::Basket::New(at, id, "lane-1", "rules-0");
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns one.
  EXPECT_TRUE(earlier.SelectLanguage(at, "kk").has_value());
  return earlier.Log();
}

TEST_F(ServiceTest, TransactionIdsAndTheirRefusals) {
  Open();
  // Read before the start, since the id carries the second in which the transaction began. The
  // clock moves only when the test advances it.
  const int64_t unix = clock_.Now().Unix();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  const basket::Basket& first = *ServicePeer::Current(*service_);
  EXPECT_EQ(first.transaction_id, Id(unix, 1));
  EXPECT_EQ(first.lane_id, "lane-1");
  EXPECT_EQ(first.rule_set_version, "rules-1");
  EXPECT_EQ(store_->Journal(Id(unix, 1))->size(), 1u);

  base::Status again = service_->StartTransaction();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "lane: a transaction is already in progress");

  // Once the basket ended the next one starts, one number higher, and replaces it.
  ASSERT_TRUE(ServicePeer::Current(*service_)->Void(clock_.Now(), "test", "").has_value());
  // Moving the time by 7 seconds separates the two parts of the id: the seconds follow the clock,
  // and the number goes from 1 to 2 instead of beginning again in the new second.
  clock_.Advance(base::seconds(7));
  ASSERT_TRUE(service_->StartTransaction().has_value());
  EXPECT_EQ(ServicePeer::Current(*service_)->transaction_id, Id(unix + 7, 2));
  EXPECT_EQ(ServicePeer::Current(*service_)->Phase(), basket::Phase::kScanning);
}

TEST_F(ServiceTest, ATakenTransactionIdIsPassedOver) {
  Open();
  const base::Time now = clock_.Now();
  struct Case {
    const char* name;
    int taken;       // ids -1 .. -taken already hold a longer journal
    bool started;    // a journalled basket results
    size_t appends;  // journal writes tried
  } cases[] = {
      {"no collision", 0, true, 1},
      {"one collision", 1, true, 2},
      {"ten collisions", 10, true, 11},
      {"eleven collisions give up", 11, false, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own store and service, so numbering begins at 1 again and Appends() counts
    // the writes of this row alone.
    auto store = std::make_shared<lanetest::FakeStore>();
    // With 10 taken, ids 1 to 10 each refuse the write and the eleventh try lands on the free
    // number 11. With 11 taken that last try is refused as well, and no twelfth follows.
    for (int seq = 1; seq <= c.taken; ++seq) store->Put(Id(now.Unix(), seq), EarlierLog(Id(now.Unix(), seq), now));
    auto service = Service::New("lane-1", Rules(), catalog_, terminal_, fiscal_, store, clock_.Func());
    service->UseLog(base::DiscardLogger());
    service->SetConnectivity(true, true, "");
    ASSERT_TRUE(service->OpenShift(Ctx(), "orvel").has_value());

    base::Status started = service->StartTransaction();
    EXPECT_EQ(started.has_value(), c.started);
    EXPECT_EQ(store->Appends().size(), c.appends);
    // Read in both outcomes: a start that gave up still leaves a basket behind, under the last id
    // it tried.
    const std::string& id = ServicePeer::Current(*service)->transaction_id;
    if (c.started) {
      EXPECT_EQ(id, Id(now.Unix(), c.taken + 1));
      EXPECT_EQ(store->Journal(id)->size(), 1u);
    } else {
      // The store's own refusal comes back to the caller, so it can be told apart from other
      // errors with base::Is.
      EXPECT_TRUE(base::Is(started.error(), ErrJournalShrinks()));
      EXPECT_EQ(id, Id(now.Unix(), 11));
    }
    // The earlier journals are untouched.
    for (int seq = 1; seq <= c.taken; ++seq) {
      EXPECT_EQ(store->Journal(Id(now.Unix(), seq))->size(), 2u);
    }
  }
}

TEST_F(ServiceTest, AnotherJournalErrorIsReturnedAndTheBasketStays) {
  Open();
  // Only the refusal to shrink a journal leads to another number. Any other error ends the start
  // after the single write counted below.
  store_->QueueAppendError(base::Error::New("disk full"));
  base::Status started = service_->StartTransaction();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().Message(), "disk full");
  EXPECT_EQ(store_->Appends().size(), 1u);
  // The basket lives on in memory although nothing of it was stored, so the customer can carry on.
  ASSERT_TRUE((ServicePeer::Current(*service_) != nullptr));
  // The next change writes the whole log again.
  ASSERT_TRUE(service_->SelectLanguage("en").has_value());
  // Two events, the start and the language. Had only the newest event been written, the one lost
  // to the error would be missing and the size would be 1.
  EXPECT_EQ(store_->Journal(ServicePeer::Current(*service_)->transaction_id)->size(), 2u);
}

TEST_F(ServiceTest, FinishTransaction) {
  Open();
  Subscription sub = service_->Subscribe();
  EXPECT_TRUE(service_->FinishTransaction().has_value());  // idle: nothing, nobody woken
  EXPECT_FALSE(sub.queue->TryTake());

  ASSERT_TRUE(service_->StartTransaction().has_value());
  // Takes the signal of the start, so that the check after the refused finish sees only what the
  // finish itself did.
  sub.queue->TryTake();
  base::Status early = service_->FinishTransaction();
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().Message(), "lane: this transaction is not finished");
  EXPECT_FALSE(sub.queue->TryTake());

  for (basket::Phase end : {basket::Phase::kVoided, basket::Phase::kSuspended}) {
    // The first pass reuses the scanning basket that the refused finish left in place. The second
    // needs a new one, because finishing the first cleared the current basket.
    if (!ServicePeer::Current(*service_)) {
      ASSERT_TRUE(service_->StartTransaction().has_value());
    }
    basket::Basket& b = *ServicePeer::Current(*service_);
    // Ended on the basket itself and not through the service, so that ending it sends no signal
    // that could be mistaken for the one from FinishTransaction.
    ASSERT_TRUE(
        (end == basket::Phase::kVoided ? b.Void(clock_.Now(), "", "") : b.Suspend(clock_.Now(), "", "")).has_value());
    // Empties the queue again: on the second pass it still holds the signal of the new start.
    sub.queue->TryTake();
    EXPECT_TRUE(service_->FinishTransaction().has_value());
    EXPECT_FALSE((ServicePeer::Current(*service_) != nullptr));
    EXPECT_EQ(ShownNotice(*service_), "");
    EXPECT_FALSE(service_->Snapshot().notice.has_value());
    EXPECT_TRUE(sub.queue->TryTake());
  }
  sub.unsubscribe();
}

TEST_F(ServiceTest, SelectLanguage) {
  Open();
  base::Status none = service_->SelectLanguage("kk");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "lane: no transaction");

  ASSERT_TRUE(service_->StartTransaction().has_value());
  const std::string id = ServicePeer::Current(*service_)->transaction_id;
  ASSERT_TRUE(service_->SelectLanguage("kk").has_value());
  EXPECT_EQ(ServicePeer::Current(*service_)->language, "kk");
  EXPECT_EQ(store_->Journal(id)->size(), 2u);

  base::Status empty = service_->SelectLanguage("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "basket: empty language");  // the basket's refusal, unchanged
  // Still two: a refused change adds no event to the journal.
  EXPECT_EQ(store_->Journal(id)->size(), 2u);
}

// Tries each setter in each state of the lane. A basket blocks new rules, a new catalog and new
// terminals while it has a live line and has not ended; the fiscal register is blocked only during
// payment. Scanning with one line therefore refuses three setters and lets UseFiscal through.
TEST_F(ServiceTest, BusyRefusalsOfTheSetters) {
  Open();
  auto other_fiscal = std::make_shared<testsupport::FakeFiscal>(clock_.Func());
  auto other_catalog = std::make_shared<lanetest::FakeCatalog>();
  struct Case {
    const char* name;
    std::function<void(Service&, basket::Basket*)> setup;  // the basket, null when idle
    bool busy;                                             // SetRules, SetCatalog and UseTerminals refuse
    bool fiscal_busy;                                      // UseFiscal refuses
  } cases[] = {
      {"idle", nullptr, false, false},
      {"scanning, no line", [](Service&, basket::Basket*) {}, false, false},
      {"scanning with a live line",
       [this](Service&, basket::Basket* b) { ASSERT_TRUE(b->AddItem(clock_.Now(), Milk()).has_value()); }, true, false},
      {"scanning, the only line removed",
       [this](Service&, basket::Basket* b) {
         // A removed line no longer counts, so adding one and taking it away leaves the lane as
         // free as a basket that never had a line.
         int64_t line = b->AddItem(clock_.Now(), Milk()).value();
         ASSERT_TRUE(b->RemoveLine(clock_.Now(), line, "", "").has_value());
       },
       false, false},
      {"paying",
       [this](Service&, basket::Basket* b) {
         ASSERT_TRUE(b->AddItem(clock_.Now(), Milk()).has_value());
         ASSERT_TRUE(b->BeginPayment(clock_.Now(), "k-1", payment::Method::kCard).has_value());
       },
       true, true},
      {"voided with a line",
       [this](Service&, basket::Basket* b) {
         ASSERT_TRUE(b->AddItem(clock_.Now(), Milk()).has_value());
         ASSERT_TRUE(b->Void(clock_.Now(), "", "").has_value());
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServicePeer::Current(*service_).reset();
    if (c.setup) {
      ASSERT_TRUE(service_->StartTransaction().has_value());
      // An ASSERT inside a setup lambda leaves only the lambda. The row then goes on with a
      // half-prepared basket, so when several checks fail, look at the first one.
      c.setup(*service_, &*ServicePeer::Current(*service_));
    }
    // Busy() follows the first flag and not the fiscal one, so it does not tell whether UseFiscal
    // would refuse.
    EXPECT_EQ(service_->Busy(), c.busy);
    // Subscribed after the setup, so the signal of StartTransaction is not in this queue.
    Subscription sub = service_->Subscribe();

    base::Status rules = service_->SetRules(Rules("rules-2"));
    base::Status cat = service_->SetCatalog(other_catalog, nullptr, {});
    EXPECT_EQ(rules.has_value(), !c.busy);
    EXPECT_EQ(cat.has_value(), !c.busy);
    if (c.busy) {
      EXPECT_TRUE(base::Is(rules.error(), ErrBusy()));
      EXPECT_TRUE(base::Is(cat.error(), ErrBusy()));
      EXPECT_EQ(service_->Rules().version, "rules-1");
      EXPECT_EQ(ServicePeer::CatalogOf(*service_), catalog_);
    } else {
      EXPECT_EQ(service_->Rules().version, "rules-2");
      EXPECT_EQ(ServicePeer::CatalogOf(*service_), other_catalog);
    }
    // Wakes only when something was replaced.
    EXPECT_EQ(sub.queue->TryTake(), !c.busy);

    // The default terminal is passed as null on purpose: finding null afterwards proves the swap
    // happened, and finding a terminal proves it was refused.
    base::Status terminals = service_->UseTerminals({{"t2", terminal_}}, nullptr, {});
    EXPECT_EQ(terminals.has_value(), !c.busy);
    if (c.busy) {
      EXPECT_TRUE(base::Is(terminals.error(), ErrBusy()));
    }
    EXPECT_EQ(ServicePeer::TerminalOf(*service_) == nullptr, !c.busy);

    base::Status use_fiscal = service_->UseFiscal(other_fiscal);
    EXPECT_EQ(use_fiscal.has_value(), !c.fiscal_busy);
    if (c.fiscal_busy) {
      EXPECT_TRUE(base::Is(use_fiscal.error(), ErrBusy()));
    }
    EXPECT_EQ(ServicePeer::FiscalOf(*service_) == other_fiscal, !c.fiscal_busy);
    EXPECT_FALSE(sub.queue->TryTake());  // neither setter wakes anybody

    // Back to the start for the next case.
    ServicePeer::Current(*service_).reset();
    ASSERT_TRUE(service_->SetRules(Rules("rules-1")).has_value());
    ASSERT_TRUE(service_->SetCatalog(catalog_, nullptr, {}).has_value());
    ASSERT_TRUE(service_->UseTerminals({}, terminal_, {}).has_value());
    ASSERT_TRUE(service_->UseFiscal(fiscal_).has_value());
    sub.unsubscribe();
  }
}

TEST_F(ServiceTest, SetRulesAndSetCatalogRefuseBadInputFirst) {
  Open();
  // With the lane busy, both reasons to refuse apply at once. Getting the message about the input
  // instead of ErrBusy shows that the input is checked first.
  StartWithLine();  // busy
  policy::RuleSet bad = Rules();
  bad.version.clear();
  base::Status rules = service_->SetRules(bad);
  ASSERT_FALSE(rules.has_value());
  // The expected text comes from Validate() itself, so rewording that message does not break the
  // test.
  EXPECT_EQ(rules.error().Message(), bad.Validate().error().Message());

  base::Status cat = service_->SetCatalog(nullptr, catalog_, {});
  ASSERT_FALSE(cat.has_value());
  EXPECT_EQ(cat.error().Message(), "lane: a lane needs a catalog");
}

TEST_F(ServiceTest, DemoCodesAreKeptOnlyInDemonstrationMode) {
  std::vector<DemoCode> codes = {{.label = "Молоко", .code = "4870001234567", .symbology = "ean13"}};
  // Stored directly while demonstration mode is off, which gives the next SetCatalog something it
  // could wrongly overwrite.
  service_->SetDemoCodes({{.label = "old", .code = "1", .symbology = "ean13"}});
  ASSERT_TRUE(service_->SetCatalog(catalog_, catalog_, codes).has_value());
  // The catalog call succeeded, yet its codes were ignored and the earlier list stayed as it was.
  EXPECT_EQ(ShownDemoCodes(*service_)[0].label, "old");
  service_->UpdateSettings([](Settings& s) { s.demo = true; });
  ASSERT_TRUE(service_->SetCatalog(catalog_, catalog_, codes).has_value());
  EXPECT_EQ(ShownDemoCodes(*service_), codes);
}

// Configured buttons win. Without them the default terminal decides: one button without a method
// if the customer chooses there, otherwise one per method in the terminal's order, and a single
// card button if there are no methods or no terminal.
TEST_F(ServiceTest, PayButtonsDerivedFromTheDefaultTerminal) {
  payment::Capabilities chooses = testsupport::FakeTerminal::DefaultCapabilities();
  payment::Capabilities methods = chooses;
  methods.customer_chooses_method = false;
  // QR stands before card to show that the order is kept and not sorted. The value 7 checks that a
  // button still gets an id, "method(7)".
  methods.methods = {payment::Method::kQR, payment::Method::kCard, static_cast<payment::Method>(7)};
  payment::Capabilities none = methods;
  none.methods.clear();
  std::vector<PayButton> configured = {
      {.id = "kaspi-qr", .label = "Kaspi QR", .terminal = "kaspi", .color = "#f00", .method = payment::Method::kQR}};
  struct Case {
    const char* name;
    std::optional<payment::Capabilities> terminal;  // none: no default terminal
    std::vector<PayButton> configured;
    std::vector<PayButton> want;
  } cases[] = {
      {"configured buttons win", chooses, configured, configured},
      {"the customer chooses on the terminal", chooses, {}, {{.id = "pay", .method = payment::Method::kNone}}},
      {"one per method, in order",
       methods,
       {},
       {{.id = "qr", .method = payment::Method::kQR},
        {.id = "card", .method = payment::Method::kCard},
        {.id = "method(7)", .method = static_cast<payment::Method>(7)}}},
      {"a terminal without methods", none, {}, {{.id = "card", .method = payment::Method::kCard}}},
      {"no terminal", std::nullopt, {}, {{.id = "card", .method = payment::Method::kCard}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<payment::Terminal> terminal;
    if (c.terminal) terminal = std::make_shared<testsupport::FakeTerminal>(clock_.Func(), *c.terminal);
    // The map of named terminals stays empty, so the buttons can come only from the configuration
    // or from the default terminal.
    ASSERT_TRUE(service_->UseTerminals({}, terminal, c.configured).has_value());
    EXPECT_EQ(ServicePeer::PayButtons(*service_), c.want);
  }
}

// A named terminal comes first, then the default. Only an empty name may fall through to any named
// terminal; an unknown name without a default is refused, so a payment does not land on a terminal
// nobody asked for. A name mapped to null counts as unknown.
TEST_F(ServiceTest, TerminalForAButton) {
  auto kaspi = std::make_shared<testsupport::FakeTerminal>(clock_.Func());
  auto halyk = std::make_shared<testsupport::FakeTerminal>(clock_.Func());
  struct Case {
    const char* name;
    Service::Terminals terminals;
    std::shared_ptr<payment::Terminal> default_terminal;
    std::string button;
    std::shared_ptr<payment::Terminal> want;  // null: refused with want_err
    std::string want_err;
  } cases[] = {
      {"named", {{"kaspi", kaspi}}, terminal_, "kaspi", kaspi, ""},
      {"unknown name falls back to the default", {{"kaspi", kaspi}}, terminal_, "halyk", terminal_, ""},
      {"a name without a terminal falls back", {{"kaspi", nullptr}}, terminal_, "kaspi", terminal_, ""},
      {"unknown name without a default",
       {{"kaspi", kaspi}},
       nullptr,
       "halyk",
       nullptr,
       "lane: no payment terminal called \"halyk\""},
      {"no name: the default", {{"kaspi", kaspi}}, terminal_, "", terminal_, ""},
      {"no name, no default: any named one", {{"halyk", halyk}}, nullptr, "", halyk, ""},
      {"nothing at all", {}, nullptr, "", nullptr, "lane: this lane has no payment terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service_->UseTerminals(c.terminals, c.default_terminal, {}).has_value());
    auto got = ServicePeer::TerminalFor(*service_, c.button);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      // Compares pointers, so it proves that this very terminal was chosen and not one that merely
      // looks alike.
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want_err);
    }
  }
}

// A queue holds one signal at most. The three changes below give each subscriber one wake-up, so
// whoever wakes must read the whole state and not count signals.
TEST_F(ServiceTest, ABurstOfChangesGivesOneWakeUp) {
  Subscription one = service_->Subscribe();
  Subscription two = service_->Subscribe();
  service_->SetConnectivity(true, true, "");
  service_->SetHours(0, 0, false);
  service_->Wake();
  EXPECT_TRUE(one.queue->TryTake());
  EXPECT_FALSE(one.queue->TryTake());
  // A wait of zero seconds is a poll that also says why it ended, as a signal or a timeout.
  EXPECT_EQ(two.queue->TakeFor(base::seconds(0)), WakeQueue::Wait::kSignal);
  EXPECT_EQ(two.queue->TakeFor(base::seconds(0)), WakeQueue::Wait::kTimeout);

  // Unsubscribing closes the queue and no later change reaches it.
  one.unsubscribe();
  service_->Wake();
  EXPECT_FALSE(one.queue->TryTake());
  // The hour is never waited out, since a closed queue answers at once. TryTake alone could not
  // tell closed from empty.
  EXPECT_EQ(one.queue->TakeFor(base::hours(1)), WakeQueue::Wait::kClosed);
  EXPECT_TRUE(two.queue->TryTake());
  two.unsubscribe();
}

TEST_F(ServiceTest, OpenShift) {
  service_->SetConnectivity(true, true, "");
  Subscription sub = service_->Subscribe();
  sub.queue->TryTake();

  // The queued error is spent on the next opening only, so the second attempt below reaches the
  // register and succeeds.
  fiscal_->QueueError(testsupport::FakeFiscal::Op::kOpenShift, base::Error::New("fiscal: ККМ unreachable"));
  base::Status failed = service_->OpenShift(Ctx(), "orvel");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "fiscal: ККМ unreachable");
  // A failed opening leaves the shift blank and wakes nobody, as nothing on the screens has
  // changed.
  EXPECT_EQ(ServicePeer::Shift(*service_), fiscal::Shift{});
  EXPECT_FALSE(sub.queue->TryTake());

  ASSERT_TRUE(service_->OpenShift(Ctx(), "scheduler").has_value());
  EXPECT_EQ(fiscal_->OpenRequests().back(),
            (fiscal::OpenShiftRequest{.client_request_id = "lane-1-shift-" + std::to_string(clock_.Now().Unix()),
                                      .lane_id = "lane-1",
                                      .cashier_id = "scheduler"}));
  EXPECT_EQ(ServicePeer::Shift(*service_), *fiscal_->OpenedShift());
  EXPECT_TRUE(sub.queue->TryTake());
  sub.unsubscribe();
}

TEST_F(ServiceTest, ConsoleAddressOnlyWhileTheLaneCannotSell) {
  EXPECT_EQ(ShownConsoleURL(*service_), "");  // none set
  service_->SetConsoleURL("http://10.0.0.5:8080/staff");
  EXPECT_EQ(ShownConsoleURL(*service_), "http://10.0.0.5:8080/staff");
  Open();
  EXPECT_EQ(ShownConsoleURL(*service_), "");
  // Hours are minutes since midnight, so 60 is 01:00. The shift stays open here: being outside the
  // hours is enough to bring the address back.
  service_->SetHours(0, 60, true);  // 00:00 to 01:00, now it is noon
  EXPECT_EQ(ShownConsoleURL(*service_), "http://10.0.0.5:8080/staff");
}

TEST_F(ServiceTest, SettingsAndWiring) {
  service_->UpdateSettings([](Settings& s) {
    s.store_name = "Дәмді";
    s.languages = {"kk", "ru"};
    s.pay_buttons = {{.id = "card", .method = payment::Method::kCard}};
  });
  // Held as a value, so the checks below compare one reading of the settings.
  Settings got = service_->Settings();
  EXPECT_EQ(got.store_name, "Дәмді");
  EXPECT_EQ(got.languages, (std::vector<std::string>{"kk", "ru"}));
  EXPECT_EQ(ServicePeer::PayButtons(*service_), got.pay_buttons);

  EXPECT_EQ(service_->BadgeDirectory(), nullptr);
  auto badges = std::make_shared<lanetest::FakeBadges>();
  service_->UseStaffBarcodes(badges);
  EXPECT_EQ(service_->BadgeDirectory(), badges);
}

TEST(Staff, TextForm) {
  EXPECT_EQ((Staff{.id = "s1"}).String(), "s1");
  // The name leads and the id follows in brackets; without a name the id stands alone.
  EXPECT_EQ((Staff{.id = "s1", .name = "Айгуль"}).String(), "Айгуль (s1)");
  // Without an id a Staff is not valid.
  EXPECT_FALSE(Staff{}.Valid());
  EXPECT_TRUE((Staff{.id = "s1"}).Valid());
}

}  // namespace
}  // namespace lane
