/*
 * Tests the mirrored ledger against real databases and a fake shop server reached over HTTP. Rig
 * joins the lane's database, the shop's own database behind the fake's routes, the client and the
 * ledger under test. A test scripts a route to refuse or fail, calls the ledger, then looks at the
 * two databases, the queue, the captured log lines and the requests the fake received.
 * BrokenOutbox stands in where reading the queue has to fail.
 */
#include "core/hub/ledger.h"

#include <gtest/gtest.h>

#include "core/base/temp_dir.h"
#include "core/hub/client.h"
#include "core/hub/hubtest/fake_shop.h"
#include "core/store/db.h"
#include "core/testsupport/ledger_contract.h"

namespace hub {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed opening
// is reported and gives null.
std::shared_ptr<store::DB> Open(const std::string& path) {
  auto db = store::DB::Open(path);
  EXPECT_TRUE(db.has_value()) << db.error().Message();
  return db ? std::shared_ptr<store::DB>(std::move(*db)) : nullptr;
}

sales::Sale SaleAt(std::string id, base::Time at) {
  sales::Sale sale;
  sale.fiscal_id = std::move(id);
  sale.lane_id = "lane-1";
  // Built from the stored id, because the parameter has been moved from by now. It gives each sale
  // a transaction of its own: "F-1" gets "t-F-1".
  sale.transaction_id = "t-" + sale.fiscal_id;
  sale.shift_id = "shift-1";
  sale.issued_at = at;
  sale.total = money::Amount(1000);
  return sale;
}

// The lane's database, the shop server (a fake over a database of its own) and the mirrored
// ledger between them.
struct Rig {
  // Declared first and so destroyed last: the directory outlives the databases opened in it.
  base::TempDir dir;
  std::shared_ptr<store::DB> local = Open(dir.Path() + "/lane.db");
  std::shared_ptr<store::DB> shop_db = Open(dir.Path() + "/shop.db");
  hubtest::FakeShop shop;
  // Kept apart from the logger so that Logged can read the lines back.
  std::shared_ptr<base::MemorySink> sink = std::make_shared<base::MemorySink>();
  std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});
  std::shared_ptr<Client> client;
  std::shared_ptr<Ledger> ledger;

  // Without an outbox the lane's database serves as both local ledger and queue, and Queue reads
  // that database. A test that passes its own outbox must look into that one instead.
  explicit Rig(std::shared_ptr<Outbox> outbox = nullptr) {
    // The shop has a separate database, so a record found there either came over HTTP or was put
    // there by the test itself.
    hubtest::ServeLedger(shop, shop_db);
    client = *Client::New(shop.URL(), "t", "lane-1");
    ledger = std::make_shared<Ledger>(local, outbox ? outbox : local, client, log);
  }

  bool Logged(const std::string& text) const {
    for (const std::string& line : sink->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Queue() const {
    std::vector<std::string> refs;
    // Held in a variable because the loop needs the list to outlive the call that returned it.
    const std::vector<OutboxItem> items = local->Pending(500).value();
    for (const OutboxItem& item : items) refs.push_back(item.kind + ":" + item.ref);
    return refs;
  }
  // Asks the shop's database directly, so the check adds nothing to the request log that other
  // tests count.
  bool OnShop(const std::string& id) const { return shop_db->Sale(id).value().has_value(); }
};

class MirroredLedgerContract : public ::testing::TestWithParam<testsupport::LedgerCase> {};

// Runs the shared ledger cases against the mirror, with a new Rig and so empty databases for each
// case. The mirror must behave like a plain ledger while the server answers.
TEST_P(MirroredLedgerContract, Holds) {
  Rig rig;
  GetParam().run(*rig.ledger);
}

INSTANTIATE_TEST_SUITE_P(Contract, MirroredLedgerContract, ::testing::ValuesIn(testsupport::LedgerContract()),
                         testsupport::LedgerCaseName);

TEST(Ledger, ServerDownQueuesAndReportsSuccess) {
  Rig rig;
  // Replaces only this route; the other sales routes still reach the shop's database.
  rig.shop.Route("POST /api/v1/sales", httptest::JSON(R"({"error":"maintenance"})", 503));
  const base::Time at = base::Time::FromUnix(1'700'000'000);
  // Success in spite of the 503: the local write decides, and the sale waits in the queue.
  ASSERT_TRUE(rig.ledger->RecordSale(SaleAt("F-1", at)));
  EXPECT_TRUE(rig.local->Sale("F-1").value().has_value());
  EXPECT_EQ(rig.Queue(), (std::vector<std::string>{"sale:F-1"}));
  auto [count, oldest] = rig.ledger->Queued();
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(oldest.IsZero());
  EXPECT_TRUE(rig.Logged("the shop server did not take it; queued for retry"));

  // A refund begun while the server answers, finished twice while it refuses.
  sales::Refund refund;
  refund.request_id = "R-1";
  refund.fiscal_id = "F-1";
  refund.lane_id = "lane-1";
  refund.by = "s1";
  refund.state = "pending";
  refund.started_at = at;
  refund.finished_at = at;
  // The sale was refused above and is only queued, so the receipt is put on the shop by hand
  // before its refund begins.
  rig.shop_db->RecordSale(SaleAt("F-1", at)).value();
  ASSERT_TRUE(rig.ledger->BeginRefund(refund));
  // From here on only the finishing of refunds fails; beginning one worked before.
  rig.shop.Route("PUT /api/v1/refunds/*", httptest::JSON(R"({"error":"maintenance"})", 503));
  refund.state = "failed";
  ASSERT_TRUE(rig.ledger->FinishRefund(refund));
  refund.state = "done";
  refund.note = "second";
  ASSERT_TRUE(rig.ledger->FinishRefund(refund));
  auto items = rig.local->Pending(10).value();
  // Two items after three refused writes: the second finish took the place of the first under the
  // same kind and ref, as the payload check below shows. The shop thus gets the last state,
  // "done", and not the earlier "failed".
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].kind, "refund");
  EXPECT_EQ(items[1].tries, 1);
  EXPECT_NE(items[1].payload.find(R"("note":"second")"), std::string::npos);
}

// A refund the server refuses must leave nothing pending on the lane, or the lane would later take
// it for one left unfinished.
TEST(Ledger, BeginRefundNeedsTheServer) {
  Rig rig;
  rig.shop.Route("POST /api/v1/refunds", httptest::JSON(R"({"error":"down"})", 503));
  // The receipt is known locally, so the server's refusal is what stops the refund.
  rig.local->RecordSale(SaleAt("F-1", base::Time::FromUnix(1'700'000'000))).value();
  sales::Refund refund;
  refund.request_id = "R-1";
  refund.fiscal_id = "F-1";
  refund.state = "pending";
  EXPECT_FALSE(rig.ledger->BeginRefund(refund));
  EXPECT_TRUE(rig.local->UnfinishedRefunds().value().empty());
}

TEST(Ledger, ASaleKeepsItsRegisterAndOfflineFlagWhenTheShopServerDropsThem) {
  struct Case {
    const char* name;
    bool on_lane;  // this lane recorded the sale, with lane's register and flag
    std::string lane_register;
    bool lane_flag;
    std::string shop_register;  // as the shop server answers it
    bool shop_flag;
    std::string want_register;
    bool want_flag;
  };
  // The first case fills both fields from the lane; the second has nothing to fill, and the flag
  // must stay false. In the last two the lane has no record, so the server's answer must come
  // through unchanged, even with an empty register.
  const Case cases[] = {
      {"the shop server's copy lacks both", true, "010101234567", true, "", false, "010101234567", true},
      {"registered online", true, "010101234567", false, "010101234567", false, "010101234567", false},
      {"another lane's offline sale", false, "", false, "020202345678", true, "020202345678", true},
      {"another lane's sale, its register not known", false, "", false, "", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Rig for each case, since they all use the receipt F-1.
    Rig rig;
    sales::Sale sale = SaleAt("F-1", base::Time::FromUnix(1'700'000'000));
    if (c.on_lane) {
      sale.registration_number = c.lane_register;
      sale.offline = c.lane_flag;
      ASSERT_TRUE(rig.local->RecordSale(sale));
    }
    // The same sale with the shop's two values, written straight to its database, so the copies
    // differ in nothing but the fields under test.
    sale.registration_number = c.shop_register;
    sale.offline = c.shop_flag;
    ASSERT_TRUE(rig.shop_db->RecordSale(sale));
    auto got = rig.ledger->Sale("F-1");
    ASSERT_TRUE(got && got->has_value()) << (got ? "no sale" : got.error().Message());
    EXPECT_EQ((*got)->registration_number, c.want_register);
    EXPECT_EQ((*got)->offline, c.want_flag);
  }
}

TEST(Ledger, DrainKeepsOrderStopsAtARefusalAndDropsTheUnsendable) {
  Rig rig;
  // The items go straight into the outbox, which also allows kinds and payloads that RecordSale
  // would not produce.
  auto queue = [&](std::string kind, std::string ref, std::string payload) {
    OutboxItem item;
    item.kind = std::move(kind);
    item.ref = std::move(ref);
    item.payload = std::move(payload);
    ASSERT_TRUE(rig.local->Enqueue(item));
  };
  const base::Time at = base::Time::FromUnix(1'700'000'000);
  queue("sale", "A", base::EncodeJSON(sales::SaleJSON(SaleAt("A", at))).value());
  // Two ways to be unsendable: a kind Send does not know, and a known kind whose payload cannot be
  // read. They stand between A and B to show that Drain goes on past them.
  queue("cheque", "X", "{}");
  queue("sale", "Y", "not json");
  queue("sale", "B", base::EncodeJSON(sales::SaleJSON(SaleAt("B", at))).value());
  queue("sale", "C", base::EncodeJSON(sales::SaleJSON(SaleAt("C", at))).value());
  // Takes everything but B. Being refused is not the same as being unsendable, so B must stay
  // queued.
  rig.shop.Route("POST /api/v1/sales", [&](const httptest::Request& r) {
    if (r.body.find(R"("fiscalId":"B")") != std::string::npos) return httptest::JSON(R"({"error":"no"})", 422);
    sales::Sale sale;
    EXPECT_TRUE(base::DecodeJSON(r.body, base::DecodeMode::kLenient, sale));
    EXPECT_TRUE(rig.shop_db->RecordSale(sale));
    return httptest::JSON("{}", 201);
  });
  rig.ledger->Drain();
  EXPECT_TRUE(rig.OnShop("A"));
  EXPECT_EQ(rig.Queue(), (std::vector<std::string>{"sale:B", "sale:C"}));
  // A and B make the two requests: X and Y fail before anything is sent.
  EXPECT_EQ(rig.shop.Requests("POST /api/v1/sales").size(), 2u);  // C waits behind B
  EXPECT_TRUE(rig.Logged("a queued record cannot be sent and was dropped from the queue"));
  EXPECT_TRUE(rig.Logged("the shop server is still not taking the queue"));

  // The server now takes B as well, and the next round picks up where the last one stopped, with B
  // before C.
  rig.shop.Route("POST /api/v1/sales", [&](const httptest::Request& r) {
    sales::Sale sale;
    EXPECT_TRUE(base::DecodeJSON(r.body, base::DecodeMode::kLenient, sale));
    EXPECT_TRUE(rig.shop_db->RecordSale(sale));
    return httptest::JSON("{}", 201);
  });
  rig.ledger->Drain();
  EXPECT_TRUE(rig.Queue().empty());
  EXPECT_TRUE(rig.OnShop("B"));
  EXPECT_TRUE(rig.OnShop("C"));
}

// An outbox whose reading fails.
class BrokenOutbox : public Outbox {
 public:
  // Passes everything on to a working outbox except Pending, so the items are there and can be
  // counted while Drain cannot read them.
  explicit BrokenOutbox(std::shared_ptr<Outbox> inner) : inner_(std::move(inner)) {}
  base::Status Enqueue(const OutboxItem& item) override { return inner_->Enqueue(item); }
  base::Result<base::Time> OldestQueued() override { return inner_->OldestQueued(); }
  base::Result<std::vector<OutboxItem>> Pending(int) override {
    return base::Fail(base::Error::New("store: reading the outbox: disk I/O error"));
  }
  base::Result<int64_t> Queued() override { return inner_->Queued(); }
  base::Status Sent(int64_t id) override { return inner_->Sent(id); }

 private:
  std::shared_ptr<Outbox> inner_;
};

TEST(Ledger, AnUnreadableOutboxStopsTheRound) {
  base::TempDir dir;
  auto db = Open(dir.Path() + "/lane.db");
  // This database is not the Rig's own: the ledger queues into db, while rig.local stays the local
  // ledger.
  Rig rig(std::make_shared<BrokenOutbox>(db));
  OutboxItem item;
  item.kind = "sale";
  item.ref = "A";
  item.payload = base::EncodeJSON(sales::SaleJSON(SaleAt("A", base::Time::FromUnix(1'700'000'000)))).value();
  ASSERT_TRUE(db->Enqueue(item));
  rig.ledger->Drain();
  EXPECT_TRUE(rig.Logged("could not read the outbox"));
  // No request at all: an outbox that cannot be read must not lead to a sending.
  EXPECT_TRUE(rig.shop.Requests().empty());
  // Counted on db, where the item was put; it must survive the failed round.
  EXPECT_EQ(db->Queued().value(), 1);
}

// Three receipts around the limit: one a second too old, one exactly at it, and one after it that
// the shop already has. Only EDGE is both in range and missing.
TEST(Ledger, RecoverComparesFromSince) {
  Rig rig;
  const base::Time since = base::Time::FromUnix(1'700'000'000);
  rig.local->RecordSale(SaleAt("OLD", since.Add(-std::chrono::seconds(1)))).value();
  rig.local->RecordSale(SaleAt("EDGE", since)).value();
  rig.local->RecordSale(SaleAt("THERE", since.Add(std::chrono::seconds(5)))).value();
  rig.shop_db->RecordSale(SaleAt("THERE", since.Add(std::chrono::seconds(5)))).value();
  ASSERT_TRUE(rig.ledger->Recover(since));
  // No look-up for OLD: the date is tested before the server is asked.
  EXPECT_EQ(rig.shop.Requests("GET /api/v1/sales/OLD").size(), 0u);
  EXPECT_TRUE(rig.OnShop("EDGE"));
  EXPECT_FALSE(rig.OnShop("OLD"));
  // Empty because Recover drains what it has queued before it returns.
  EXPECT_TRUE(rig.Queue().empty());
  EXPECT_TRUE(rig.Logged("receipts on this lane were missing from the shop server; sending them"));
}

TEST(Ledger, RecoverStopsOnALookUpError) {
  Rig rig;
  const base::Time since = base::Time::FromUnix(1'700'000'000);
  for (int i = 1; i <= 5; ++i) {
    rig.local->RecordSale(SaleAt("S" + std::to_string(i), since.Add(std::chrono::seconds(i)))).value();
  }
  // Newest first: S5, S4, then S3 fails.
  rig.shop.Route("GET /api/v1/sales/S3", httptest::JSON(R"({"error":"busy"})", 500));
  auto recovered = rig.ledger->Recover(since);
  ASSERT_FALSE(recovered);
  EXPECT_TRUE(
      recovered.error().Message().starts_with("hub: could not compare this lane's receipts with the shop server: "));
  // S5 and S4 were found missing before the error and stay queued for a later Drain. S2 and S1
  // were not reached.
  EXPECT_EQ(rig.Queue(), (std::vector<std::string>{"sale:S5", "sale:S4"}));
  // No sale was posted, because Recover returns the error before it comes to its Drain.
  EXPECT_TRUE(rig.shop.Requests("POST /api/v1/sales").empty());
}

TEST(Ledger, RecoverKeepsToItsBudget) {
  Rig rig;
  const base::Time since = base::Time::FromUnix(1'700'000'000);
  for (int i = 1; i <= 3; ++i) {
    rig.local->RecordSale(SaleAt("S" + std::to_string(i), since.Add(std::chrono::seconds(i)))).value();
  }
  // Each reading of the clock moves it on by 25 s: the budget of 60 s runs out before the third.
  auto now = std::chrono::steady_clock::time_point{};
  // The first reading, at 25 s, is the start. S3 is tested at 50 s (25 used) and S2 at 75 s (50
  // used); S1 comes at 100 s with 75 used, which is over 60, so the loop ends.
  rig.ledger->SetSteadyClock([&] { return now += std::chrono::seconds(25); });
  // Running out of budget is not an error.
  ASSERT_TRUE(rig.ledger->Recover(since));
  EXPECT_EQ(rig.shop.Requests("GET /api/v1/sales/S1").size(), 0u);
  // S3 and S2 did arrive, so the Drain still runs after the loop was cut short.
  EXPECT_TRUE(rig.OnShop("S3"));
  EXPECT_TRUE(rig.OnShop("S2"));
  EXPECT_FALSE(rig.OnShop("S1"));
}

}  // namespace
}  // namespace hub
