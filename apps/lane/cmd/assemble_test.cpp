// The assembly: the fiscal register from the settings, the update and console addresses, and
// the lane service built over a real base directory.
#include "apps/lane/cmd/assemble.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/test_console.h"
#include "apps/lane/cmd/test_lane.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/fiscal/webkassa/webkassa.h"
#include "core/hub/hubtest/fake_shop.h"
#include "core/hub/receipt_email.h"
#include "core/release/release.h"

namespace cmd {
namespace {

// Passed by name as the clock, so the register under test reads a fixed noon, five hours (5 * 3600
// seconds) ahead of UTC, and not the machine's time.
base::Time Noon() { return base::Time::FromCivil(2026, 12, 19, 12, 0, 0, 0, 5 * 3600); }

// The log's lines without their time stamps.
std::vector<std::string> Lines(const base::MemorySink& sink) {
  std::vector<std::string> lines;
  for (const std::string& line : sink.Lines()) {
    // The search includes the space before "level=", and the + 1 steps over it. For a line without
    // that text, find gives npos, npos + 1 wraps to 0, and the whole line is kept.
    std::string rest = line.substr(line.find(" level=") + 1);
    // The trailing newline goes too, so the expected lines in the table can be written without
    // one.
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    lines.push_back(std::move(rest));
  }
  return lines;
}

// Runs BuildFiscal over a table of settings and checks three results together: the real flag, the
// concrete class behind the pointer, and the exact log lines. The log matters as much as the
// choice, because it is how staff learn why receipts are simulated.
TEST(BuildFiscalTest, ChoosesTheRegisterAndSaysWhy) {
  struct Case {
    std::string name;
    std::string kind, cashbox, addr;
    bool ofd_offline;
    bool real;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing configured", "", "", "", false, false, {}},
      {"the simulator by name", " Simulator ", "", "", false, false, {}},
      {"webkassa written loosely",
       " WebKassa ",
       "SWK00012345",
       "",
       false,
       true,
       {"level=INFO msg=\"cash register configured\" kind=webkassa cashbox=SWK00012345 addr=https://kkm.webkassa.kz "
        "taxType=100"}},
      {"webkassa at its own address",
       "webkassa",
       "SWK1",
       "https://test.webkassa.kz/",
       false,
       true,
       {"level=INFO msg=\"cash register configured\" kind=webkassa cashbox=SWK1 addr=https://test.webkassa.kz/ "
        "taxType=100"}},
      {"webkassa without a cash register number",
       "webkassa",
       "   ",
       "",
       false,
       false,
       {"level=ERROR msg=\"this lane names Webkassa but no cash register number; receipts are simulated\" "
        "lane=lane-7"}},
      {"webkassa over plain http off loopback",
       "webkassa",
       "SWK1",
       "http://10.0.0.9:8080",
       false,
       false,
       {"level=ERROR msg=\"this lane's Webkassa address is refused; receipts are simulated\" err=\"webkassa: "
        "\\\"http://10.0.0.9:8080\\\": plain http is allowed only for a loopback address\""}},
      {"a kind nobody knows",
       "webcassa",
       "SWK1",
       "",
       false,
       false,
       {"level=ERROR msg=\"this lane names a cash register nobody knows about; receipts are simulated\" "
        "kind=webcassa known=webkassa"}},
      {"the simulator offline",
       "",
       "",
       "",
       true,
       false,
       {"level=WARN msg=\"demo: OFD is simulated as unavailable; the lane will block sales\""}},
      {"an offline demonstration leaves a real register alone",
       "webkassa",
       "SWK1",
       "",
       true,
       true,
       {"level=INFO msg=\"cash register configured\" kind=webkassa cashbox=SWK1 addr=https://kkm.webkassa.kz "
        "taxType=100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each case, so the lines compared below come from this one call.
    auto sink = std::make_shared<base::MemorySink>();
    base::Logger log({sink});
    // Tax type and VAT are the same in all cases, which is why each "cash register configured"
    // line ends in taxType=100.
    config::KKM kkm{.kind = c.kind, .addr = c.addr, .cashbox = c.cashbox, .tax_type = 100, .vat_percent = 12};
    FiscalChoice chosen = BuildFiscal(kkm, "lane-7", c.ofd_offline, Noon, log);
    ASSERT_TRUE(chosen.fiscal);
    EXPECT_EQ(chosen.real, c.real);
    // Compares the full list, so an unexpected extra line fails the case just as a missing one
    // does. The first two cases expect an empty list: choosing the simulator on purpose logs
    // nothing here.
    EXPECT_EQ(Lines(*sink), c.lines);
    if (c.real) {
      EXPECT_NE(dynamic_cast<webkassa::Fiscal*>(chosen.fiscal.get()), nullptr);
      // The online check below is for the simulator; no status is asked of a real operator.
      continue;
    }
    ASSERT_NE(dynamic_cast<simulator::Fiscal*>(chosen.fiscal.get()), nullptr);
    auto status = chosen.fiscal->Status(base::Context::Background());
    ASSERT_TRUE(status.has_value());
    // The offline option must reach the simulator. The last case also sets it, but with a real
    // register, and leaves the loop body above.
    EXPECT_EQ(status->online, !c.ofd_offline);
  }
}

// The VAT percentage is multiplied by 100: 12 becomes 1200 and 16 becomes 1600. The third case has
// tax type 0 with a rate of 16 and still expects 1600, so the rate is carried over whatever the
// tax type is.
TEST(BuildFiscalTest, TaxSettings) {
  struct Case {
    int tax_type, vat_percent;
    int64_t want_type;
    int32_t want_vat;
  } cases[] = {{100, 12, 100, 1200}, {0, 0, 0, 0}, {0, 16, 0, 1600}};
  for (const Case& c : cases) {
    const webkassa::TaxSettings tax = TaxOf({.tax_type = c.tax_type, .vat_percent = c.vat_percent});
    EXPECT_EQ(tax.tax_type, c.want_type);
    EXPECT_EQ(tax.default_vat, money::VATRate(c.want_vat)) << c.vat_percent;
  }
}

// Shows the different treatment of the two sources. The stored value is trimmed before it is
// compared, so " off " gives no address, while the option is compared as written, so " off " comes
// back unchanged as an address. The comparison is case-sensitive: a stored "OFF" is returned as
// text. A non-empty option wins either way, even over a stored "off".
TEST(AddressesTest, UpdateManifest) {
  struct Case {
    std::string option, stored, want;
  } cases[] = {
      {"", "", kDefaultUpdateURL},
      {"", "   ", kDefaultUpdateURL},
      {"", "off", ""},
      {"", " off ", ""},
      {"", "OFF", "OFF"},
      {"", " https://shop.example/m.json ", "https://shop.example/m.json"},
      {"off", "https://shop.example/m.json", ""},
      {" off ", "", " off "},
      {"https://mirror.example/m.json", "off", "https://mirror.example/m.json"},
  };
  for (const Case& c : cases) {
    Options options;
    options.update_url = c.option;
    config::Lane lane;
    lane.update_url = c.stored;
    EXPECT_EQ(UpdateURL(options, lane), c.want) << "option " << c.option << ", stored " << c.stored;
  }
}

TEST(AddressesTest, AttendantConsole) {
  struct Case {
    std::string listen;
    std::vector<std::string> addresses;
    std::string want;
  } cases[] = {
      {"127.0.0.1:8080", {"192.168.1.20"}, ""},
      {"localhost:8080", {"192.168.1.20"}, ""},
      {"0.0.0.0:8080", {"192.168.1.20", "10.0.0.3"}, "http://192.168.1.20:8080/attendant"},
      {":8080", {"10.0.0.3"}, "http://10.0.0.3:8080/attendant"},
      {"0.0.0.0:8080", {}, ""},
      {"192.168.1.20:9000", {}, "http://192.168.1.20:9000/attendant"},
      {"no-port", {"10.0.0.3"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleURL(c.listen, c.addresses), c.want) << c.listen;
}

using testing::Assembled;
using testing::NoSetup;

// Follows a lane with no shop server through both assembly steps. The lambda edits the
// configuration before the service is built, and the edits are then read back from the service's
// settings.
TEST(BuildServiceTest, AStandaloneLaneOnItsSimulators) {
  base::TempDir dir("assemble-test");
  Assembled lane(NoSetup(dir.Path()), [](config::Config& c) {
    c.store.name = "Дәмді";
    c.lane.bag_skus = {"bag-small"};
  });
  ASSERT_TRUE(lane.status) << lane.status.error().Message();
  Process& p = lane.process;
  ASSERT_TRUE(p.svc);
  {
    // BuildService fills the terminal table under the exclusive side of this lock, so the test
    // reads it under the shared side.
    std::shared_lock read(p.term_mu);
    ASSERT_EQ(p.terminals.size(), 1u);
    EXPECT_EQ(p.terminals.begin()->first, "simulator");
    // Compares pointers: the default terminal must be the very object in the table, not a second
    // simulator.
    EXPECT_EQ(p.terminal, p.terminals.begin()->second);
  }
  const lane::Settings settings = p.svc->Settings();
  EXPECT_EQ(settings.store_name, "Дәмді");
  EXPECT_EQ(settings.bag_skus, std::vector<std::string>{"bag-small"});
  EXPECT_EQ(settings.languages, (std::vector<std::string>{"kk", "ru", "en"}));
  // Demonstration mode needs the scanner bar on in the settings and not switched off by the
  // option. Without it BuildService sets no demo codes, so the snapshot shows none.
  EXPECT_FALSE(settings.demo);
  EXPECT_TRUE(p.svc->Snapshot().demo_codes.empty());
  // ConnectShop assigns the sender only after it has a client; without a server it hands the local
  // database to the service as the ledger and returns before that.
  EXPECT_FALSE(p.email_send) << "a lane of no shop server e-mails no receipts";
  // The log also goes to the test console's error stream, so both start-up notices can be searched
  // for there.
  EXPECT_NE(lane.console.err.find("demo: payments are simulated; configure a terminal in the manager screen"),
            std::string::npos);
  EXPECT_NE(lane.console.err.find("demo: receipts are simulated; set a cash register in the manager screen"),
            std::string::npos);
  // The sample shop is there to look up, and the database keeps the sales.
  EXPECT_TRUE(p.svc->SearchProducts("а", "ru", 5).size() > 0);
  // Checks only that the read succeeds, which shows that a ledger is connected; the number of
  // sales is not checked.
  auto recent = p.svc->RecentSales(1);
  ASSERT_TRUE(recent.has_value()) << recent.error().Message();
  // The update checker looks at the download site and keeps its files in the data directory.
  ASSERT_TRUE(p.updates);
  EXPECT_TRUE(p.updates->Enabled());
  EXPECT_EQ(p.updates->State().current, release::ThisBuild().version);
}

// The manager console store is the badge directory and works on the configuration as stored:
// the -addr override belongs to the run alone, so no save of the store can keep it.
TEST(BuildServiceTest, TheManagerConsoleStore) {
  base::TempDir dir("assemble-test");
  Options options = NoSetup(dir.Path());
  // Differs from the stored address, so the two configurations can be told apart below.
  options.addr = "127.0.0.1:18099";
  Assembled lane(options);
  ASSERT_TRUE(lane.status) << lane.status.error().Message();
  Process& p = lane.process;
  ASSERT_TRUE(p.admin_store);
  EXPECT_EQ(p.cfg.lane.addr, "127.0.0.1:18099");
  // The running configuration has the override, while the store's copy had its address put back to
  // the stored one before it was handed over. If the copy kept the override, the next save would
  // make a one-run option permanent.
  EXPECT_EQ(p.admin_store->Config().lane.addr, config::Default().lane.addr);
  // Both checks compare identity: the service must ask this same store about badges, and the store
  // must edit the same catalogue the lane sells from. A copy of either would let manager changes
  // go unseen.
  EXPECT_EQ(p.svc->BadgeDirectory(), p.admin_store);
  EXPECT_EQ(p.admin_store->Catalog(), p.cat);
}

// A lane that has never been set up asks for it on its screen, with the store as its runner.
TEST(BuildServiceTest, FirstRunOnlyWhenNeverSetUp) {
  for (bool no_setup : {false, true}) {
    // A new directory for each pass, so nothing written by the first can count as an earlier setup
    // in the second.
    base::TempDir dir("assemble-test");
    Options options = NoSetup(dir.Path());
    options.no_setup = no_setup;
    Assembled lane(options);
    ASSERT_TRUE(lane.status) << lane.status.error().Message();
    // These four results move together because BuildService installs the setup runner and logs the
    // warning in one first-run branch. With no_setup true, none of them may appear.
    EXPECT_EQ(lane.process.svc->SetupNeeded(), !no_setup);
    EXPECT_EQ(lane.process.svc->Snapshot().setup, !no_setup);
    EXPECT_EQ(lane.process.svc->Setup() != nullptr, !no_setup);
    EXPECT_EQ(lane.console.err.find("level=WARN msg=\"this till has never been set up; the screen is asking for the "
                                    "shop's name\"") != std::string::npos,
              !no_setup);
  }
}

// Covers the condition scanner_bar && !no_scanner_bar: on and not suppressed gives true, on but
// suppressed gives false, off gives false.
TEST(BuildServiceTest, DemonstrationCodesOnlyWithTheScannerBarOn) {
  struct Case {
    bool scanner_bar, no_scanner_bar, demo;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    base::TempDir dir("assemble-test");
    Options options = NoSetup(dir.Path());
    options.no_scanner_bar = c.no_scanner_bar;
    Assembled lane(options, [&](config::Config& cfg) { cfg.lane.scanner_bar = c.scanner_bar; });
    ASSERT_TRUE(lane.status) << lane.status.error().Message();
    EXPECT_EQ(lane.process.svc->Settings().demo, c.demo);
    const lane::Snapshot shown = lane.process.svc->Snapshot();
    EXPECT_EQ(shown.demo, c.demo);
    // The customer screen offers whatever codes the service holds, so outside demonstration mode
    // the list itself must be empty; a false flag alone would not be enough.
    EXPECT_EQ(shown.demo_codes.empty(), !c.demo) << c.scanner_bar << c.no_scanner_bar;
  }
}

// The hub client refuses the address and ConnectShop passes its error on, so the start fails
// instead of falling back to a standalone lane. The message quotes the address without its outer
// spaces.
TEST(BuildServiceTest, AServerAddressWithoutASchemeEndsTheStart) {
  base::TempDir dir("assemble-test");
  Assembled lane(NoSetup(dir.Path()), [](config::Config& c) { c.server.url = " shop.example:8080 "; });
  ASSERT_FALSE(lane.status);
  EXPECT_EQ(lane.status.error().Message(),
            "hub: \"shop.example:8080\" is not a server address; expected http://host:port");
}

// Follows a lane with a shop server: catalogue, sales, backlog, receipt e-mails and updates must
// all go through the one client that ConnectShop makes.
TEST(BuildServiceTest, ALinkedLaneAsksTheShopServer) {
  hubtest::FakeShop shop;
  shop.Route("GET /api/v1/catalog/picker", httptest::JSON(R"([{"name":"Fruit","entries":[{"sku":"apple"}]}])"));
  shop.Route("GET /api/v1/sales", httptest::JSON(R"({"sales":[{"fiscalId":"SHOP-1"}]})"));
  base::TempDir dir("assemble-test");
  Assembled lane(NoSetup(dir.Path()), [&](config::Config& c) {
    // The added slash must be dropped again; otherwise the Base check and the photo address below
    // would not match.
    c.server.url = shop.URL() + "/";
    c.server.token = config::Secret("lane-key");
  });
  ASSERT_TRUE(lane.status) << lane.status.error().Message();
  ASSERT_NE(lane.process.shop, nullptr);
  EXPECT_EQ(lane.process.shop->Base(), shop.URL());
  // BuildService first sets the logo from the local gallery, and ConnectShop then replaces it with
  // the server's photo, so this also checks the order of the two steps.
  EXPECT_EQ(lane.process.svc->Settings().logo_url, shop.URL() + "/photos/store-logo.jpg");
  auto groups = lane.process.svc->Picker("ru");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "Fruit");
  auto recent = lane.process.svc->RecentSales(5);
  ASSERT_TRUE(recent.has_value()) << recent.error().Message();
  ASSERT_EQ(recent->size(), 1u);
  // This receipt exists only in the fake server's answer, so the sales list was read from the
  // server and not from the lane's own database.
  EXPECT_EQ((*recent)[0].fiscal_id, "SHOP-1");
  // The outbox is the service's backlog.
  hub::OutboxItem item;
  item.kind = "sale";
  item.ref = "F-1";
  item.payload = "{}";
  // Goes straight into the database the shop ledger was built on; the service must then count one
  // waiting item through that ledger's Queued.
  ASSERT_TRUE(lane.process.db->Enqueue(item));
  EXPECT_EQ(lane.process.svc->Backlog().first, 1);
  // Receipt e-mails go to the shop server.
  shop.Route("POST /api/v1/receipts/email", httptest::JSON("{}"));
  ASSERT_TRUE(lane.process.email_send);
  const hub::ReceiptEmail email{.to = "a@b.kz", .receipt = {.fiscal_id = "F-1", .total = "250.00"}};
  base::Status sent = lane.process.email_send(base::Context::Background(), email);
  ASSERT_TRUE(sent) << sent.error().Message();
  ASSERT_EQ(shop.Requests("POST /api/v1/receipts/email").size(), 1u);
  // The expected body is built with the same encoder, so this shows that the message arrives
  // unchanged, not that the field names are right.
  EXPECT_EQ(shop.Requests("POST /api/v1/receipts/email")[0].body, base::MustEncodeJSON(hub::ReceiptEmailJSON(email)));
  // The update checker asks the shop server for its release.
  shop.Route("GET /api/v1/update", httptest::JSON("{}"));
  base::Status checked = lane.process.updates->CheckAndDownload(base::Context::Background());
  // The empty JSON object stands for a server without a release, and the checker reports that as
  // an error. The request count then proves that the question went to the shop server.
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(), "update: the shop server is holding no release");
  EXPECT_EQ(shop.Requests("GET /api/v1/update").size(), 1u);
  // Goes through all requests recorded so far, whichever component sent them, so a call made
  // without the lane's token fails here with its target named.
  for (const httptest::Request& r : shop.Requests()) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer lane-key") << r.target;
  }
}

}  // namespace
}  // namespace cmd
