// Settling last night's work from journals in a real database, the wait for a busy address,
// the browser's address and the banner.
#include "apps/lane/cmd/serve.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/temp_dir.h"
#include "core/release/release.h"
#include "core/store/db.h"

namespace cmd {
namespace {

// Minutes of one fixed evening, 21:00 to 21:59 at five hours ahead of UTC. The journals below are
// stamped At(0) to At(4) and the service's clock stands at At(59), so their events lie in the
// service's past.
base::Time At(int minute) { return base::Time::FromCivil(2026, 12, 18, 21, minute, 0, 0, 5 * 3600); }

// Each line is cut just after the space before level=, which drops what stands in front and leaves
// text that can be compared exactly. A line without that field is kept whole: find gives npos, and
// npos + 1 wraps to 0.
std::vector<std::string> Lines(const base::MemorySink& sink) {
  std::vector<std::string> lines;
  for (const std::string& line : sink.Lines()) {
    std::string rest = line.substr(line.find(" level=") + 1);
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    lines.push_back(std::move(rest));
  }
  return lines;
}

// A quantity of 1000 is one whole unit, so the basket comes to 50000, which the log prints as
// 500.00. Leave approves a card payment of exactly this amount; if the price changes, that payment
// and the expected text must follow.
basket::ItemToAdd Milk() {
  return basket::ItemToAdd{.sku = "milk-1l",
                           .name = "Молоко 1 л",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(50000),
                           .vat_rate = money::VATRate(1600)};
}

// A journal store whose reading fails, as a database that breaks under the read would.
class BrokenJournal : public lane::Store {
 public:
  base::Status Append(const std::string&, const std::vector<basket::Event>&) override { return base::Ok(); }
  // The failure comes back as an error value whose message must reach the log unaltered as err.
  // Append succeeds, so reading is the one thing that fails.
  base::Result<lane::UnfinishedJournals> Unfinished() override {
    return base::Fail(base::Error::New("store: reading journals: database disk image is malformed (11)"));
  }
};

class SettleTest : public ::testing::Test {
 protected:
  // Each test gets a database of its own with this one refund pending, so the refund line is
  // expected from every SettleLastNight call here, whatever the journals hold.
  void SetUp() override {
    auto opened = store::DB::Open(dir_.File("store.db"));
    ASSERT_TRUE(opened) << opened.error().Message();
    db_ = std::move(*opened);
    // A refund begun and never finished.
    ASSERT_TRUE(db_->BeginRefund({.request_id = "F-1-refund-1",
                                  .fiscal_id = "F-1",
                                  .lane_id = "lane-1",
                                  .by = "manager-1",
                                  .started_at = base::Time::FromCivil(2026, 12, 18, 21, 30, 0, 500000000, 5 * 3600),
                                  .amount = money::Amount(50050),
                                  .lines = {0}}));
  }

  // The journal an earlier run left: a basket with milk, carried as far as the steps say.
  void Leave(const std::string& id, bool paying, bool receipt) {
    basket::Basket b = basket::Basket::New(At(0), id, "lane-1", "rules-1");
    auto added = b.AddItem(At(1), Milk());
    ASSERT_TRUE(added.has_value()) << added.error().Message();
    // Each flag carries the basket one stage further. The receipt stage needs the paying stage as
    // well, because ResolvePayment answers the payment begun here and must name the same id. For
    // lane-1-2 that id is lane-1-2-pay-1, which the expected log text repeats.
    if (paying) {
      ASSERT_TRUE(b.BeginPayment(At(2), id + "-pay-1", payment::Method::kCard).has_value());
    }
    if (receipt) {
      ASSERT_TRUE(b.ResolvePayment(At(3), id + "-pay-1",
                                   {.outcome = payment::Outcome::kApproved,
                                    .process_id = "kaspi-p-1",
                                    .amount = money::Amount(50000),
                                    .method = payment::Method::kCard,
                                    .rrn = "000000000001"})
                      .has_value());
      ASSERT_TRUE(b.RecordFiscalReceipt(At(4), {.fiscal_id = "F-2", .shift_doc_number = 2}).has_value());
    }
    // The event log is stored in one go after the last step, so the journal ends exactly where the
    // earlier run is meant to have stopped.
    ASSERT_TRUE(db_->Append(id, b.Log()));
  }

  // Builds a fresh service over the journal passed in, as a restart would. The ledger is db_ in
  // either case, which is why a broken journal still leaves the refunds readable.
  std::unique_ptr<lane::Service> Service(std::shared_ptr<lane::Store> journal) {
    auto clock = [] { return At(59); };
    products::Categories categories;
    for (const auto& [name, bit] : config::Default().CategoryBits()) categories.emplace(name, policy::Restriction(bit));
    auto catalog = products::New(products::Sample(), categories, clock);
    EXPECT_TRUE(catalog.has_value());
    auto service =
        lane::Service::New("lane-1", {}, lanestore::Catalog::New(*catalog), simulator::NewTerminal(clock, "kaspi"),
                           simulator::NewFiscal(clock), std::move(journal), clock);
    // The service's own messages are discarded: the tests compare the sink's lines as a complete
    // list, so it must hold just what SettleLastNight writes to the logger it was given.
    service->UseLog(base::DiscardLogger());
    service->UseLedger(db_);
    return service;
  }

  // Declared before db_ so that it is destroyed after it: the fixture lets go of the database
  // before the directory goes.
  base::TempDir dir_{"settle-test"};
  std::shared_ptr<store::DB> db_;
};

// Worked from the refund in SetUp: 50050 prints as 500.50, and 21:30:00.5 at +05:00 becomes
// 16:30:00Z with the half second dropped.
const char kRefundLine[] =
    "level=ERROR msg=\"a refund never finished and needs a person\" receipt=F-1 amount=500.50 by=manager-1 "
    "started=2026-12-18T16:30:00Z";

TEST_F(SettleTest, EachKindOfOutcomeAndTheUnfinishedRefund) {
  Leave("lane-1-1", false, false);  // scanning: discarded
  Leave("lane-1-2", true, false);   // a payment intent with no answer: a person must look
  Leave("lane-1-3", true, true);    // a receipt registered, not shown: reprinted
  auto sink = std::make_shared<base::MemorySink>();
  base::Logger log({sink});
  SettleLastNight(base::Context::Background(), *Service(lanestore::Journal::New(db_)), log);
  EXPECT_EQ(Lines(*sink),
            (std::vector<std::string>{
                "level=INFO msg=\"recovered an interrupted transaction\" transaction=lane-1-1 kind=discard "
                "detail=\"no live payment was authorized\"",
                "level=ERROR msg=\"an interrupted transaction needs a person\" transaction=lane-1-2 detail=\"payment "
                "lane-1-2-pay-1 for 500.00 was attempted with no recorded outcome; no ProcessID was captured, so this "
                "needs manual reconciliation\" err=\"no ProcessID; the acquirer cannot be queried\"",
                "level=INFO msg=\"recovered an interrupted transaction\" transaction=lane-1-3 kind=reprint "
                "detail=\"receipt F-2 is registered but was not printed\"",
                kRefundLine,
            }));
  // Settled journals are not settled again; the refund is reported at every start until done.
  sink = std::make_shared<base::MemorySink>();
  // A new sink and logger, so that the lines read below belong to the second run alone.
  base::Logger again({sink});
  SettleLastNight(base::Context::Background(), *Service(lanestore::Journal::New(db_)), again);
  std::vector<std::string> lines = Lines(*sink);
  ASSERT_FALSE(lines.empty());
  // Comparing just the last line leaves open what the second run says before it, and still proves
  // that the refund is reported again and comes after everything else.
  EXPECT_EQ(lines.back(), kRefundLine);
}

TEST_F(SettleTest, UnreadableJournalsStillListTheRefunds) {
  auto sink = std::make_shared<base::MemorySink>();
  base::Logger log({sink});
  SettleLastNight(base::Context::Background(), *Service(std::make_shared<BrokenJournal>()), log);
  EXPECT_EQ(Lines(*sink), (std::vector<std::string>{"level=ERROR msg=\"could not read the transaction logs\" "
                                                    "err=\"store: reading journals: database disk image is "
                                                    "malformed (11)\"",
                                                    kRefundLine}));
}

TEST(AddressWaitTest, WaitsInStepsAndGivesUpAfterTheLimit) {
  struct Case {
    std::string name;
    int failures;  // before the address frees; -1: never
    std::vector<std::string> lines;
    std::string err;
  } cases[] = {
      {"free at once", 0, {}, ""},
      {"busy three times",
       3,
       {"level=INFO msg=\"the address is busy; waiting for the previous lane to let go\" addr=127.0.0.1:8080",
        "level=INFO msg=\"the address was busy and is now free\" addr=127.0.0.1:8080 waited=30ms"},
       ""},
      {"never free",
       -1,
       {"level=INFO msg=\"the address is busy; waiting for the previous lane to let go\" addr=127.0.0.1:8080"},
       "could not listen on 127.0.0.1:8080 after 100ms: server: listen tcp 127.0.0.1:8080: address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<base::MemorySink>();
    base::Logger log({sink});
    int tries = 0;
    base::Status waited = WaitForAddress(
        "127.0.0.1:8080", log,
        [&]() -> base::Status {
          // tries counts failures, not calls. With failures = 3 the first three calls fail and the
          // fourth succeeds, so three pauses of 10 ms are reported as waited=30ms. With -1 the
          // first condition is false on every call and the wait can end only by its limit.
          if (c.failures >= 0 && tries >= c.failures) return base::Ok();
          ++tries;
          return base::Fail(base::Error::New("server: listen tcp 127.0.0.1:8080: address already in use"));
        },
        {.limit = base::milliseconds(100), .step = base::milliseconds(10)});
    // An exact match is possible although the pauses use the real clock, because the reported wait
    // is failures times step rather than measured time.
    EXPECT_EQ(Lines(*sink), c.lines);
    EXPECT_EQ(waited ? std::string() : waited.error().Message(), c.err);
  }
}

// The last two cases do not split into host and port: fe80::1 has colons but no brackets to set a
// port apart, and kiosk has no port. Both keep their text and gain just the scheme.
TEST(BrowsableURLTest, Addresses) {
  struct Case {
    std::string listen, want;
  } cases[] = {
      {"0.0.0.0:8080", "http://127.0.0.1:8080"},
      {"[::]:8080", "http://127.0.0.1:8080"},
      {":8080", "http://127.0.0.1:8080"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"[fe80::1]:8080", "http://[fe80::1]:8080"},
      {"192.168.1.20:80", "http://192.168.1.20:80"},
      {"localhost:9000", "http://localhost:9000"},
      {"fe80::1", "http://fe80::1"},
      {"kiosk", "http://kiosk"},
  };
  for (const Case& c : cases) EXPECT_EQ(BrowsableURL(c.listen), c.want) << c.listen;
}

TEST(BannerTest, Lines) {
  config::Config cfg = config::Default();
  // A name other than the default, so the title line proves that the banner takes it from the
  // configuration.
  cfg.store.name = "Дәмді";
  const std::string version = "  Версия " + release::ThisBuild().String();
  const base::Time now = base::Time::FromCivil(2026, 3, 7, 9, 5, 0, 0, 5 * 3600);
  struct Case {
    std::string name;
    BannerFacts facts;
    // A loopback address gives one hint line even though the machine has a network address. A
    // wildcard gives one line per machine address, each with the listening port, and so none when
    // the list is empty.
    std::vector<std::string> network;  // the lines between the consoles and the counts
    std::string state;
  } cases[] = {
      {"loopback only",
       {.url = "http://127.0.0.1:8080",
        .articles = 14,
        .photos = 2,
        .online = true,
        .now = now,
        .listen = "127.0.0.1:8080",
        .addresses = {"192.168.1.20"}},
       {"  Только эта машина. Для планшета: адрес 0.0.0.0:8080"},
       "  Состояние: готова к работе"},
      {"every interface",
       {.url = "http://127.0.0.1:8080",
        .articles = 14,
        .photos = 2,
        .online = false,
        .now = now,
        .listen = "0.0.0.0:8080",
        .addresses = {"192.168.1.20", "10.0.0.3"}},
       {"  С планшета в магазине http://192.168.1.20:8080/attendant",
        "  С планшета в магазине http://10.0.0.3:8080/attendant"},
       "  Состояние: НЕТ СВЯЗИ — продажа остановлена"},
      {"every interface, no network",
       {.url = "http://127.0.0.1:8080",
        .articles = 14,
        .photos = 2,
        .online = true,
        .now = now,
        .listen = ":8080",
        .addresses = {}},
       {},
       "  Состояние: готова к работе"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want = {"",
                                     "  Дәмді — касса самообслуживания",
                                     "",
                                     "  Экран покупателя   http://127.0.0.1:8080",
                                     "  Консоль сотрудника http://127.0.0.1:8080/attendant",
                                     "  Экран менеджера    http://127.0.0.1:8080/manager",
                                     ""};
    want.insert(want.end(), c.network.begin(), c.network.end());
    for (std::string line :
         {std::string(), std::string("  Товаров: 14   Фото: 2   Время кассы: 09:05, 07.03.2026"), c.state,
          std::string(), version, std::string(), std::string("  Ctrl+C — остановить"), std::string()}) {
      want.push_back(line);
    }
    std::string text;
    // Line breaks go between the elements, so the empty last element turns into a blank line once
    // the final break is added: the text ends with the Ctrl+C line and two breaks.
    for (size_t i = 0; i < want.size(); ++i) text += (i > 0 ? "\n" : "") + want[i];
    EXPECT_EQ(Banner(c.facts, cfg), text + "\n");
  }
}

TEST(BannerTest, LocalTime) {
  // 04:05 at offset zero is 09:05 five hours ahead. A default-made Zone stands for UTC,
  // abbreviation included.
  const base::Time t = base::Time::FromCivil(2026, 3, 7, 4, 5, 0, 0, 0);
  EXPECT_EQ(LocalTime(t, base::Zone::Fixed("+05", 5 * 3600)), "09:05 +05");
  EXPECT_EQ(LocalTime(t, base::Zone()), "04:05 UTC");
}

}  // namespace
}  // namespace cmd
