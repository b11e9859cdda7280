// Raw bytes as a connection would bring them (heads, bodies, several requests), through the
// engine's parsing and the lane server's whole route table, without a socket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/fuzz.h"
#include "core/base/temp_dir.h"

namespace {

// A first-run runner that refuses every set-up, so that the lane stays in first run whatever
// the inputs were.
class RefusingRunner : public lane::SetupRunner {
 public:
  base::Result<Credentials> FirstRun(std::string_view, std::string_view) override {
    return base::Fail(base::Error::New("config: у магазина должно быть название"));
  }
  base::Status JoinServer(std::string_view, std::string_view, std::string_view) override {
    return base::Fail(base::Error::New("нужен адрес сервера"));
  }
};

// The lane that the inputs run against: a real service and server over a fake catalog, badges and
// store and a simulated terminal and fiscal device. The photo directory and the clock have default
// initialisers, so they exist before the constructor body uses them. Members are destroyed in
// reverse order, so the server goes before the service it was built on.
struct Lane {
  Lane() {
    // The same catalog is handed over twice, to the service's constructor and to UseBrowser, so
    // both work on the one item added here.
    auto catalog = std::make_shared<lanetest::FakeCatalog>();
    catalog->Add({.item = basket::ItemToAdd{.sku = "bread",
                                            .gtin = catalog::GTIN("04870000000012"),
                                            .name = "Хлеб",
                                            .unit = "796",
                                            .qty = money::Qty(1000),
                                            .unit_price = money::Amount(25000),
                                            .vat_rate = money::VATRate(1600)},
                  .in_picker = true});
    auto badges = std::make_shared<lanetest::FakeBadges>();
    badges->Add("BADGE-1", lane::Staff{.id = "a-1", .role = "attendant"});
    service = lane::Service::New(
        "lane-1", policy::RuleSet{.version = "r", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18}, catalog,
        simulator::NewTerminal(clock.Func(), "kaspi"), simulator::NewFiscal(clock.Func()),
        std::make_shared<lanetest::FakeStore>(), clock.Func());
    service->UseLog(base::DiscardLogger());
    service->UseBrowser(catalog);
    service->UseStaffBarcodes(badges);
    service->SetConnectivity(true, true, "");
    (void)service->OpenShift(base::Context::Background(), "fuzz");
    (void)service->StartTransaction();
    service->UseSetup(std::make_shared<RefusingRunner>());
    (void)std::filesystem::create_directory(photos.File("sub"));
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the server is given the directory. With "sub" beside it, a photo request can meet a
    // file, a directory or a missing name.
    std::ofstream(photos.File("1.jpg")) << "jpeg";
    lane_server = server::Server::New(
        *service,
        ui::TableFS({{"vue-assets/index.html", "<customer>"}, {"attendant.html", "<a>"}, {"app.css", "0123456789"}}),
        base::DiscardLogger());
    lane_server->ServePhotos(photos.Path());
    // With a sender set, EmailReceipt gets past its 501 answer and can reach the code behind it.
    // This one reports success and sends nothing.
    lane_server->OnEmailReceipt([](const base::Context&, const hub::ReceiptEmail&) { return base::Ok(); });
    handler = lane_server->Handler();
  }
  base::TempDir photos{"server-fuzz"};
  // Noon at the shop: every input meets the same lane.
  base::SettableClock clock{base::Time::FromCivil(2026, 12, 18, 12, 0, 0, 0, 5 * 3600)};
  std::unique_ptr<lane::Service> service;
  std::unique_ptr<server::Server> lane_server;
  std::shared_ptr<server::Handler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and then kept for the whole run, so whatever one input changes in the
  // lane is there for the next. It is never deleted, so no destructor runs at exit.
  static Lane* lane = new Lane();
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // All replies to the input come back in one string. The check below lets an empty one pass and
  // looks only at the beginning of the first reply.
  std::string out = server::ServeBytes(*lane->handler, raw, 4096);
  // Every reply begins with a status line.
  if (!out.empty() && !out.starts_with("HTTP/1.1 ")) std::abort();
  return 0;
}
