// Tests only: a linked lane in a fresh folder. The sample shop in a real database, the real lane
// service on the simulated terminal and register over it, the manager console store, a fake
// shop server on loopback with its sales ledger, and the production shop client and mirrored
// ledger pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/context.h"
#include "core/base/log.h"
#include "core/base/temp_dir.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/config/protect.h"
#include "core/hub/client.h"
#include "core/hub/hubtest/fake_shop.h"
#include "core/hub/ledger.h"
#include "core/products/catalog.h"
#include "core/store/db.h"
#include "core/testsupport/ledger.h"

namespace shoptest {

// A hash with far weaker parameters than the lane's (PIN "12345678"): quick to verify.
inline constexpr char kCheapHash[] = "argon2id$v=19$m=8,t=1,p=1$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA";

// 2026-03-10 12:00 in Almaty.
inline base::Time Noon() { return base::Time::FromUnix(1773126000); }

inline config::Config LinkedConfig(const std::string& server, const std::string& lane_id = "L1") {
  config::Config cfg = config::Default();
  cfg.lane.id = lane_id;
  cfg.store.name = "Магазин у дома";
  cfg.server = config::ShopServer{.url = server, .token = config::Secret("lane-key")};
  cfg.staff = {{.id = "manager-1",
                .uid = "ABCDEF",
                .name = "Айгуль",
                .barcode = "BADGE-M",
                .role = "manager",
                .pin_hash = kCheapHash}};
  // Beer's marking codes are not yet enforced: an attendant may let an unmarked package pass.
  for (config::MarkingRule& m : cfg.rules.marking) {
    if (m.type == "beer") m.enforce_from = "2099-01-01";
  }
  return cfg;
}

inline products::Categories CategoriesOf(const config::Config& cfg) {
  products::Categories categories;
  for (const auto& [id, bit] : cfg.CategoryBits()) categories.emplace(id, policy::Restriction(bit));
  return categories;
}

struct Rig {
  // A lane of this id; with_articles false leaves the database's catalogue empty.
  explicit Rig(const std::string& lane_id = "L1", bool with_articles = true);

  // Online with the shift open.
  void Open() {
    svc->SetConnectivity(true, true, "");
    base::Status opened = svc->OpenShift(base::Context::Background(), "orvel");
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  }
  // A basket with the sample article of this SKU scanned.
  void Scan(const std::string& sku) {
    if (svc->Snapshot().transaction_id.empty()) {
      base::Status started = svc->StartTransaction();
      ASSERT_TRUE(started.has_value()) << started.error().Message();
    }
    auto found = cat->BySKU(sku);
    ASSERT_TRUE(found) << sku;
    base::Status scanned = svc->Scan(found->gtin.String(), "ean13", clock.Now(), "test");
    ASSERT_TRUE(scanned.has_value()) << scanned.error().Message();
  }
  // Sells the sample articles of these SKUs by card and finishes the transaction; the receipt's
  // fiscal id.
  std::string Sell(const std::vector<std::string>& skus);

  // The requests whose method, blank and path begin with this text.
  std::vector<httptest::Request> Under(const std::string& start) const {
    std::vector<httptest::Request> out;
    for (httptest::Request& r : shop.Requests()) {
      if ((r.method + " " + r.path).starts_with(start)) out.push_back(std::move(r));
    }
    return out;
  }

  // The log lines holding this text.
  std::vector<std::string> Logged(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : lines->Lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  base::TempDir dir{"shop-test"};
  base::SettableClock clock{Noon()};
  hubtest::FakeShop shop;
  std::shared_ptr<testsupport::FakeLedger> shop_ledger = std::make_shared<testsupport::FakeLedger>();
  config::Config cfg;
  std::shared_ptr<base::MemorySink> lines = std::make_shared<base::MemorySink>();
  std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{lines},
                                                                     base::Level::kDebug, clock.Func());
  std::shared_ptr<store::DB> db;
  std::shared_ptr<const products::Catalog> cat;
  std::shared_ptr<simulator::Terminal> terminal;
  std::shared_ptr<simulator::Fiscal> fiscal;
  std::shared_ptr<lane::Service> svc;
  std::shared_ptr<admin::Store> admin;
  std::shared_ptr<hub::Client> client;
  std::shared_ptr<hub::Ledger> ledger;
};

}  // namespace shoptest
