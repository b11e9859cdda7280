/*
 * Builds a whole lane for a test, from the database up to the shop link, and sells through it. The
 * constructor works in dependency order: the catalogue is read back from the database rows, the
 * service is built on it, and the console store, client and ledger are attached afterwards. Sell
 * drives scan, payment and finish as one sale.
 */
#include "apps/lane/internal/shoptest/shoptest.h"

namespace shoptest {

Rig::Rig(const std::string& lane_id, bool with_articles) {
  cfg = LinkedConfig(shop.URL(), lane_id);
  auto opened = store::DB::Open(dir.File("store.db"), clock.Func());
  // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor.
  EXPECT_TRUE(opened.has_value()) << opened.error().Message();
  db = std::move(*opened);
  db->UseProtector(config::NewKeyFileProtector(dir.File("secret.key")));
  products::File sample = products::Sample();
  if (!with_articles) sample.products.clear();
  EXPECT_TRUE(db->ReplaceAll(sample.products, sample.embedded_barcodes).has_value());
  auto built = products::FromRows(*db->Products(), *db->EmbeddedBarcodes(), CategoriesOf(cfg), clock.Func());
  EXPECT_TRUE(built.has_value()) << built.error().Message();
  cat = *built;
  auto rules = cfg.RuleSet();
  EXPECT_TRUE(rules.has_value());
  terminal = simulator::NewTerminal(clock.Func(), "Kaspi Bank");
  fiscal = simulator::NewFiscal(clock.Func());
  svc = lane::Service::New(cfg.lane.id, *rules, lanestore::Catalog::New(cat), terminal, fiscal,
                           lanestore::Journal::New(db), clock.Func());
  svc->UseLog(log);
  svc->UseResponses(lanestore::Responses::New(db));
  admin = admin::Store::New(dir.File("config.json"), dir.File("products.json"), cfg, cat, svc, nullptr);
  admin->UseDatabase(db);
  admin->UseLog(log);
  // Set after construction because each needs the other: the store takes the service when it is
  // made.
  svc->UseStaffBarcodes(admin);
  auto made = hub::Client::New(shop.URL(), "lane-key", cfg.lane.id, log.get());
  EXPECT_TRUE(made.has_value());
  client = *made;
  ledger = std::make_shared<hub::Ledger>(db, db, client, log);
  svc->UseLedger(ledger);
  hubtest::ServeLedger(shop, shop_ledger);
}

std::string Rig::Sell(const std::vector<std::string>& skus) {
  for (const std::string& sku : skus) Scan(sku);
  base::Status paid = svc->Pay(base::Context::Background(), payment::Method::kCard);
  EXPECT_TRUE(paid.has_value()) << paid.error().Message();
  lane::Snapshot snap = svc->Snapshot();
  EXPECT_TRUE(snap.receipt.has_value());
  // A failed EXPECT does not stop the function, so a missing receipt must give an empty id here.
  std::string id = snap.receipt ? snap.receipt->fiscal_id : "";
  EXPECT_TRUE(svc->FinishTransaction().has_value());
  return id;
}

}  // namespace shoptest
