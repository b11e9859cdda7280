// The back-office feed and the spreadsheet import against a real database, audit journal and
// photo store, with the photographs downloaded from a loopback site posing as a public one.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "apps/lane/internal/admin/manager.h"
#include "apps/lane/internal/admin/test_util.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/manager.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/signin.h"
#include "core/base/file.h"
#include "core/base/json.h"
#include "core/httpclient/httpclient.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/photos/phototest/phototest.h"
#include "core/xlsx/xlsxtest/xlsxtest.h"

namespace admin {
namespace {

using testing::Lane;
namespace json = base::json;
using namespace std::chrono_literals;

// Passed straight to ImportSheet where a test skips the HTTP layer; its id is what the audit entry
// of a real run must carry. ServedStore signs in with the same uid.
const lane::Staff kManager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};

// The public address the photo site poses at.
constexpr std::string_view kSiteIP = "93.184.216.34";

// Knows one host and gives it the posed public address. Any other host is an error, so a mistyped
// link in a test fails here and never reaches real name resolution.
class OneNameResolver : public photofetch::Resolver {
 public:
  base::Result<std::vector<std::string>> LookupIP(const base::Context&, const std::string& host) override {
    if (host != "photos.test") return base::Fail(base::Error::New("no such host"));
    return std::vector<std::string>{std::string(kSiteIP)};
  }
};

// A photo site: every path under /p/ answers a picture, unless the test holds the answers.
class PhotoSite {
 public:
  // The picture is made before the server starts, because the handler reads it without taking the
  // lock.
  PhotoSite() {
    picture_ = phototest::JPEG(phototest::Pixels::Filled(32, 24, {200, 40, 40, 255}));
    server_ = httptest::Server::Start([this](const httptest::Request& r, const base::Context& stop) {
      {
        std::unique_lock lock(mu_);
        // The count goes up and the waiters are told before the request blocks. When nothing is
        // held, the wait returns without giving up the lock and the count drops again in the same
        // locked stretch, so AwaitWaiting sees held requests only.
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_ || stop.Done(); });
        --waiting_;
      }
      if (!r.path.starts_with("/p/")) return httptest::Answer(404, "");
      return httptest::Answer(200, picture_, {{"Content-Type", "image/jpeg"}});
    });
  }
  // Release comes first because a held request rechecks its condition only when notified. The
  // server is then dropped by hand: the mutex and the condition variable are declared after it, so
  // by member order they would be destroyed while its handler could still use them.
  ~PhotoSite() {
    Release();
    server_.reset();
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  // Returns false if fewer than n requests are held after ten seconds, so a download that never
  // starts fails the test instead of hanging it.
  bool AwaitWaiting(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
  }
  size_t Requests() const { return server_->Requests().size(); }

  // The fetcher works with the public address from the resolver throughout; only the connector, at
  // the last step, swaps it for the loopback port. A target with another address is refused. The
  // port is copied into the connector, which therefore keeps no reference to the site.
  photofetch::Options Options() const {
    photofetch::Options options;
    options.resolver = std::make_shared<OneNameResolver>();
    uint16_t port = server_->Port();
    options.connector = [port](const httpclient::Endpoint& target) -> base::Result<httpclient::Endpoint> {
      if (target.ip != kSiteIP) return base::Fail(base::Error::New("no site at " + target.ip));
      return httpclient::Endpoint{"127.0.0.1", port};
    };
    return options;
  }

 private:
  std::string picture_;
  std::unique_ptr<httptest::Server> server_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

// The lane's stored barcode of an article.
std::string BarcodeOf(Lane& lane, const std::string& sku) {
  auto rows = lane.db->Products();
  for (const products::Product& p : *rows) {
    if (p.sku == sku && !p.barcodes.empty()) return p.barcodes[0];
  }
  ADD_FAILURE() << "no barcode for " << sku;
  return "";
}

// Reads the database, not the catalogue installed in the lane. Tests compare the two to tell an
// import that was stored from one that also took effect.
std::optional<products::Product> Stored(Lane& lane, const std::string& sku) {
  auto rows = lane.db->Products();
  for (const products::Product& p : *rows) {
    if (p.sku == sku) return p;
  }
  return std::nullopt;
}

// The database's feed import builds its trial catalogue under the stored configuration's
// categories, as on a lane that has run once.
struct ImportLane : Lane {
  ImportLane() {
    base::Status saved = db->SaveConfig(cfg);
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow. The message is built only on failure, so error() is not touched after a
    // successful save.
    EXPECT_TRUE(saved.has_value()) << saved.error().Message();
  }
  size_t skipped_entries = 0;  // the oldest entries, written by the set-up
};

// The journal's entries newest first, less those of the set-up.
std::vector<audit::AuditEntry> Entries(ImportLane& lane) {
  std::vector<audit::AuditEntry> entries = lane.trail->Recent(0);
  // Newest first puts the set-up's entries at the tail, which is what resize cuts. With one entry
  // from the set-up and two from the test, three are read and the first two stay. Without a set-up
  // feed the count is zero and nothing is cut.
  entries.resize(entries.size() - lane.skipped_entries);
  return entries;
}

// Builds one item by plain concatenation with no JSON escaping, so the arguments must not hold
// quotes or backslashes. An empty pos_id leaves the key out altogether instead of sending it
// blank.
std::string FeedItem(const std::string& sku, const std::string& name, const std::string& price,
                     const std::string& barcode, const std::string& pos_id = "") {
  std::string pos = pos_id.empty() ? "" : R"(,"posId":")" + pos_id + "\"";
  return R"({"sku":")" + sku + R"(","name":")" + name + R"(","price":")" + price + R"(","barcodes":[")" + barcode +
         "\"]" + pos + "}";
}

// Gives every stored article the back office's id "P-<sku>" through a feed, as a back office
// does on its first exchange; the journal entry it writes is left out of the test's view.
void GivePosIds(ImportLane& lane) {
  // Each item repeats the article's own sku and price, and its first barcode, plu and item code
  // where it has them, so that the feed agrees with the stored row on these. Empty values are left
  // out, not sent as empty strings.
  std::string items;
  std::vector<products::Product> stored = *lane.db->Products();
  for (const products::Product& p : stored) {
    if (!items.empty()) items += ",";
    std::string pos = R"(,"posId":"P-)" + p.sku + "\"";
    items += R"({"sku":")" + p.sku + R"(","name":"x","price":")" + p.price + "\"" +
             (p.barcodes.empty() ? "" : R"(,"barcodes":[")" + p.barcodes[0] + "\"]") +
             (p.plu.empty() ? "" : R"(,"plu":")" + p.plu + "\"") +
             (p.item_code.empty() ? "" : R"(,"itemCode":")" + p.item_code + "\"") + pos + "}";
  }
  auto given = lane.admin->Import(R"({"mode":"partial","source":"bo","items":[)" + items + "]}");
  ASSERT_TRUE(given.has_value()) << given.error().Message();
  // Counted after the import, so it takes in the entry this feed has just written. A test must
  // call this helper before the actions whose entries it checks, or Entries would hide those as
  // well.
  lane.skipped_entries = lane.trail->Recent(0).size();
}

// One item matches a stored article and one does not. The unknown one is neither created nor an
// error; it only goes uncounted, hence +0 ~1 -0 in the audit reason for created, updated and
// delisted.
TEST(Import, AFeedUpdatesTheArticlesTheLaneHasAndNothingElse) {
  ImportLane lane;
  std::string milk = BarcodeOf(lane, "milk-1l");
  std::string feed = R"({"mode":"partial","source":"1С:Розница","items":[)" +
                     FeedItem("milk-1l", "Молоко 2.5% 1 л", "575", milk) + "," +
                     FeedItem("new-1", "Новинка", "100", "4870000000012") + "]}";
  auto result = lane.admin->Import(feed);
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(result->updated, 1);
  EXPECT_EQ(result->created, 0);
  EXPECT_FALSE(Stored(lane, "new-1").has_value());
  EXPECT_EQ(Stored(lane, "milk-1l")->price, "575");
  // Installed in the lane at once.
  EXPECT_EQ(lane.admin->Catalog()->BySKU("milk-1l")->unit_price, money::Amount(57500));
  std::vector<audit::AuditEntry> entries = Entries(lane);
  ASSERT_EQ(entries.size(), 1u);
  // A feed has no signed-in person behind it, so the entry gets a fixed staff id and the feed's
  // source as the name.
  EXPECT_EQ(entries[0].staff_id, "integration");
  EXPECT_EQ(entries[0].staff_name, "1С:Розница");
  EXPECT_EQ(entries[0].action, "price_changed");
  EXPECT_EQ(entries[0].reason, "partial feed from 1С:Розница: +0 ~1 -0, 0 held for review");
}

TEST(Import, AFeedWithoutASourceIsAuditedAsUnknown) {
  ImportLane lane;
  // The source is given empty, left out and as blanks only. Each snippet brings its own trailing
  // comma, so the middle case drops the key and the JSON stays valid.
  for (std::string source : {R"("source":"",)", "", R"("source":"  ",)"}) {
    SCOPED_TRACE(source);
    auto result = lane.admin->Import(R"({"mode":"partial",)" + source + R"("items":[]})");
    ASSERT_TRUE(result.has_value()) << result.error().Message();
  }
  for (const audit::AuditEntry& entry : Entries(lane)) {
    EXPECT_EQ(entry.staff_name, "неизвестный источник");
    EXPECT_EQ(entry.reason, "partial feed from неизвестный источник: +0 ~0 -0, 0 held for review");
  }
  // A feed with no items that changes nothing still writes its entry: three feeds, three entries.
  EXPECT_EQ(Entries(lane).size(), 3u);
}

TEST(Import, RefusalsChangeNothing) {
  ImportLane lane;
  GivePosIds(lane);
  std::vector<products::Product> before = *lane.db->Products();
  std::string milk = BarcodeOf(lane, "milk-1l");
  struct Case {
    std::string name;
    std::string feed;
    std::string error;  // a prefix
  };
  // An empty expected error matches any message, so the unknown mode is only checked for being
  // refused. The last case depends on the lane's test catalogue: 14 articles, one of them listed,
  // leaves 13 to delist. Adding or removing an article there changes both numbers.
  const std::vector<Case> cases = {
      {"a key the feed does not define", R"({"mode":"partial","items":[],"extra":1})",
       "store: could not read the feed: "},
      {"not JSON", "mode=partial", "store: could not read the feed: "},
      {"a body cut short", R"({"mode":"partial","items":[{"sku":"milk-1l")", "store: could not read the feed: "},
      {"an empty body", "", "store: could not read the feed: "},
      {"an unknown mode", R"({"mode":"some","items":[]})", ""},
      {"an empty full feed", R"({"mode":"full","items":[]})",
       "store: an empty full feed would delist the whole catalogue"},
      {"a full feed that would delist most",
       R"({"mode":"full","items":[)" + FeedItem("milk-1l", "М", "560", milk, "P-milk-1l") + "]}",
       "store: this full feed lists 1 articles against 14 in the catalogue and would delist 13 of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = lane.admin->Import(c.feed);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Message().starts_with(c.error)) << result.error().Message();
  }
  // Compared once after all the cases, so a change made by any of them shows here. The snapshot
  // was taken after GivePosIds, whose own journal entry is hidden from the count below.
  EXPECT_EQ(*lane.db->Products(), before);
  EXPECT_EQ(Entries(lane).size(), 0u);

  // Last in the test, because from here on the store has no database to import into. The refusal
  // is then the store's own message, with the prefix "admin:" in place of "store:".
  lane.admin->UseDatabase(std::shared_ptr<Database>());
  auto none = lane.admin->Import(R"({"mode":"partial","items":[]})");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "admin: this lane has no catalogue database");
}

// A customer with lines in the basket keeps the catalogue the lane has: the import stays stored
// and audited, its error says so, and the next rebuild installs it.
TEST(Import, ACatalogueTheLaneRefusesIsTheImportsError) {
  ImportLane lane;
  lane.StartBasketWithLine();
  std::string feed = R"({"mode":"partial","source":"bo","items":[)" +
                     FeedItem("milk-1l", "Молоко", "600", BarcodeOf(lane, "milk-1l")) + "]}";
  auto result = lane.admin->Import(feed);
  ASSERT_FALSE(result.has_value());
  // The two prices part here: the database has the new 600 while the lane still sells at 560, held
  // as 56000. The returned error therefore does not mean that the import was undone.
  EXPECT_EQ(Stored(lane, "milk-1l")->price, "600");
  EXPECT_EQ(lane.admin->Catalog()->BySKU("milk-1l")->unit_price, money::Amount(56000));
  ASSERT_EQ(Entries(lane).size(), 1u);
  EXPECT_EQ(Entries(lane)[0].reason, "partial feed from bo: +0 ~1 -0, 0 held for review");
}

TEST(Import, PhotographsFollowRenamedArticles) {
  ImportLane lane;
  GivePosIds(lane);
  // GivePosIds has to run first: the feed below sends the same back-office ids under new codes,
  // and that is how the import knows a rename from a new article.
  lane.admin->UsePhotos(lane.gallery);
  std::string picture = phototest::JPEG(phototest::Pixels::Filled(16, 16, {10, 200, 10, 255}));
  ASSERT_TRUE(lane.gallery->Save("milk-1l", picture).has_value());
  ASSERT_TRUE(lane.gallery->Save("bread-500", picture).has_value());
  // milk-1l comes back as milk-2, bread-500 as a code the photo store cannot hold.
  std::string feed = R"({"mode":"partial","source":"bo","items":[)" +
                     FeedItem("milk-2", "Молоко", "560", BarcodeOf(lane, "milk-1l"), "P-milk-1l") + "," +
                     FeedItem("bread.500", "Хлеб", "250", BarcodeOf(lane, "bread-500"), "P-bread-500") + "]}";
  auto result = lane.admin->Import(feed);
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(result->renamed, (std::vector<store::Rename>{{"milk-1l", "milk-2"}, {"bread-500", "bread.500"}}));
  // An empty URL means no photograph. The first picture has moved to the new code; the second
  // stays under the old one because its new code contains a dot. The failed move does not fail the
  // import, it only leaves a journal entry of its own.
  EXPECT_EQ(lane.gallery->URL("milk-1l"), "");
  EXPECT_NE(lane.gallery->URL("milk-2"), "");
  EXPECT_NE(lane.gallery->URL("bread-500"), "");
  std::vector<audit::AuditEntry> entries = Entries(lane);
  ASSERT_EQ(entries.size(), 2u);
  // Newest first: the import's entry, after the failed move's.
  EXPECT_EQ(entries[1].staff_id, "integration");
  EXPECT_EQ(entries[1].staff_name, "каталог");
  EXPECT_EQ(entries[1].action, "price_changed");
  EXPECT_EQ(entries[1].reason,
            "фотография bread-500 не переехала в bread.500: photos: article code \"bread.500\" may only contain "
            "letters, digits, - and _");
  EXPECT_EQ(entries[0].reason, "partial feed from bo: +0 ~2 -0, 0 held for review");
  EXPECT_TRUE(lane.admin->Catalog()->BySKU("milk-2"));
}

// --- Spreadsheets ---

xlsxtest::Grid PriceList(Lane& lane, const std::string& site) {
  // The header row comes first, then one article the lane has and two it lacks, which gives the
  // created 2 and updated 1 seen in the reports. Only two rows carry a link, so two photographs
  // are linked; the cream row leaves both price and photo blank.
  return {
      {"Артикул", "Штрихкод", "Наименование", "Цена", "Фото"},
      {"milk-1l", BarcodeOf(lane, "milk-1l"), "Молоко 2.5% 1 л", "590", site + "/p/milk.jpg"},
      {"kefir-1", "4870000000012", "Кефир 1 л", "480", site + "/p/kefir.jpg"},
      {"cream-1", "4870000000029", "Сливки 10%", "", ""},
  };
}

// The default sheet name comes back in the report, in the audit reason and in the message about a
// missing header row, so those expectations change with it.
std::string Workbook(const xlsxtest::Grid& grid, std::string sheet = "Прайс") {
  return xlsxtest::Workbook().SheetGrid(std::move(sheet), grid).Bytes();
}

// The counts must be those a real run would reach, while the database, the import history, the
// journal and the gallery stay as they were. Links are counted from the rows without a single
// request to the site, and the count is the same with or without a photo store.
TEST(ImportSheet, ADryRunWritesNothing) {
  for (bool with_photos : {true, false}) {
    SCOPED_TRACE(with_photos ? "with a photo store" : "without one");
    ImportLane lane;
    PhotoSite site;
    if (with_photos) lane.admin->UsePhotos(lane.gallery);
    lane.admin->UsePhotoDownloads(site.Options());
    std::vector<products::Product> before = *lane.db->Products();
    auto report = lane.admin->ImportSheet(base::Context::Background(), Workbook(PriceList(lane, "http://photos.test")),
                                          true, kManager);
    ASSERT_TRUE(report.has_value()) << report.error().Message();
    EXPECT_TRUE(report->dry);
    EXPECT_EQ(report->sheet, "Прайс");
    EXPECT_EQ(report->created, 2);
    EXPECT_EQ(report->updated, 1);
    EXPECT_EQ(report->photos.linked, 2);
    EXPECT_EQ(*lane.db->Products(), before);
    EXPECT_EQ(*lane.db->Imports(10), std::vector<store::ImportRecord>{});
    EXPECT_EQ(Entries(lane).size(), 0u);
    EXPECT_EQ(site.Requests(), 0u);
    EXPECT_EQ(lane.gallery->Count(), 0u);
  }
}

TEST(ImportSheet, ARealRunAppliesFetchesRebuildsAndAudits) {
  ImportLane lane;
  PhotoSite site;
  lane.admin->UsePhotos(lane.gallery);
  lane.admin->UsePhotoDownloads(site.Options());
  auto report = lane.admin->ImportSheet(base::Context::Background(), Workbook(PriceList(lane, "http://photos.test")),
                                        false, kManager);
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_FALSE(report->dry);
  EXPECT_EQ(report->photos.fetched, 2);
  EXPECT_EQ(Stored(lane, "milk-1l")->price, "590");
  EXPECT_TRUE(Stored(lane, "kefir-1").has_value());
  EXPECT_NE(lane.gallery->URL("kefir-1"), "");
  EXPECT_EQ(lane.admin->Catalog()->BySKU("milk-1l")->unit_price, money::Amount(59000));
  // The database remembers which link each fetched photograph came from, keyed by article code.
  EXPECT_EQ((*lane.db->FetchedPhotoSources())["kefir-1"], "http://photos.test/p/kefir.jpg");
  std::vector<audit::AuditEntry> entries = Entries(lane);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].staff_id, "manager-1");
  EXPECT_EQ(entries[0].action, "price_changed");
  EXPECT_EQ(entries[0].reason, "загрузка из Excel, " + report->Summary());
  // Spells out the text that the line above only compares with Summary(). The number of rows held
  // for a decision is taken from the report; the other counts are fixed by PriceList.
  EXPECT_EQ(entries[0].reason,
            "загрузка из Excel, лист «Прайс»: +2 ~1, ждут решения " + std::to_string(report->held) + ", фото 2");
}

// A row that renames an article and links a photograph ends with the linked photograph, and
// the photo record describes it.
TEST(ImportSheet, ARenamedArticleKeepsTheLinkedPhotograph) {
  ImportLane lane;
  GivePosIds(lane);
  PhotoSite site;
  lane.admin->UsePhotos(lane.gallery);
  lane.admin->UsePhotoDownloads(site.Options());
  // Green, where the site serves red, so that the surviving file shows which picture won. It is
  // saved under the old code and would be carried to milk-2 by the rename, which must not replace
  // the downloaded one.
  std::string old_picture = phototest::JPEG(phototest::Pixels::Filled(16, 16, {10, 200, 10, 255}));
  ASSERT_TRUE(lane.gallery->Save("milk-1l", old_picture).has_value());
  xlsxtest::Grid grid = {
      {"Артикул", "Код 1С", "Штрихкод", "Наименование", "Цена", "Фото"},
      {"milk-2", "P-milk-1l", BarcodeOf(lane, "milk-1l"), "Молоко", "560", "http://photos.test/p/milk.jpg"}};
  auto report = lane.admin->ImportSheet(base::Context::Background(), Workbook(grid), false, kManager);
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_EQ(report->photos.fetched, 1);
  EXPECT_EQ(lane.gallery->URL("milk-1l"), "");
  std::string kept = lane.gallery->Dir() + "/milk-2.jpg";
  auto pixels = phototest::DecodeJPEG(base::file::ReadWhole(kept).value());
  // Red is about 200 in the site's picture and about 10 in the old one. A bound of 150 separates
  // them and leaves room for JPEG loss.
  EXPECT_GT(pixels.At(0, 0).r, 150) << "the linked (red) picture, not the old (green) one";
  EXPECT_EQ((*lane.db->FetchedPhotoSources())["milk-2"], "http://photos.test/p/milk.jpg");
}

TEST(ImportSheet, AWorkbookThatDoesNotParseIsRefusedBeforeTheLock) {
  ImportLane lane;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  std::thread holder([&] {
    // The holder signals from inside the lock, so the import below starts only once the lock is
    // really taken. It lets go only after ImportSheet has returned; an import that took the lock
    // before parsing would block here for good.
    StorePeer::WithWriteLock(*lane.admin, [&] {
      holding.set_value();
      released.wait();
    });
  });
  holding.get_future().wait();
  auto report = lane.admin->ImportSheet(base::Context::Background(), "not a workbook", false, kManager);
  release.set_value();
  holder.join();
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().Message().starts_with("xlsx: ")) << report.error().Message();

  // This workbook parses but has no row with the needed column titles. The refusal names the
  // sheets searched and the two columns, and like the one before it leaves no journal entry.
  xlsxtest::Grid no_header = {{"a", "b"}, {"1", "2"}};
  auto refused = lane.admin->ImportSheet(base::Context::Background(), Workbook(no_header), true, kManager);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "sheetimport: ни на одном листе (Прайс) не найдена строка заголовков — нужны столбцы «Штрихкод» и "
            "«Наименование»");
  EXPECT_EQ(Entries(lane).size(), 0u);
}

// While a real run waits for its downloads under the write lock, the kiosk scans and staff sign
// in; the manager's request ending stops the downloads at once, and the rows stay imported.
TEST(ImportSheet, ScansAndSignInsGoOnAndTheRequestEndStopsTheDownloads) {
  ImportLane lane;
  PhotoSite site;
  lane.admin->UsePhotos(lane.gallery);
  lane.admin->UsePhotoDownloads(site.Options());
  // Set before the import starts, so that neither download can be answered early.
  site.Hold();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::string workbook = Workbook(PriceList(lane, "http://photos.test"));
  // The import runs on a thread of its own with its own copy of the context, leaving this thread
  // free to act as the kiosk and the staff.
  auto running = std::async(std::launch::async,
                            [&, ctx = ctx] { return lane.admin->ImportSheet(ctx, workbook, false, kManager); });
  // Two held requests at once are the two links of the price list. It also shows that the
  // downloads overlap: fetched one after another, the second would never arrive while the first is
  // held.
  ASSERT_TRUE(site.AwaitWaiting(2));

  EXPECT_TRUE(lane.admin->ByCredentials("ABCDEF", testing::kCheapPIN).has_value());
  EXPECT_TRUE(lane.admin->ByBarcode("BADGE-A").has_value());
  lane.svc->SetConnectivity(true, true, "");
  ASSERT_TRUE(lane.svc->OpenShift(base::Context::Background(), "orvel").has_value());
  ASSERT_TRUE(lane.svc->StartTransaction().has_value());
  // This scan puts a line in the basket, which later makes the lane refuse the new catalogue.
  EXPECT_TRUE(lane.svc->Scan(lane.BreadCode(), "ean13", lane.clock.Now(), "test").has_value());
  // A zero wait only asks for the state. The import is still running, so the sign-ins and the scan
  // above did happen during it.
  ASSERT_EQ(running.wait_for(0s), std::future_status::timeout);

  auto asked = std::chrono::steady_clock::now();
  cancel();
  // The site is still holding its answers at this point, so only the cancelled context can have
  // ended the run. Calling Release any earlier would let finished downloads pass for a stopped
  // one.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  site.Release();
  auto report = running.get();
  // The basket holds a line, so the new catalogue waits for the next rebuild: that is the error,
  // but the rows are stored and audited.
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(Stored(lane, "kefir-1").has_value());
  // The article was imported but its picture was not, and the audit reason says so with a photo
  // count of 0.
  EXPECT_EQ(lane.gallery->URL("kefir-1"), "");
  ASSERT_EQ(Entries(lane).size(), 1u);
  EXPECT_TRUE(Entries(lane)[0].reason.ends_with(", фото 0")) << Entries(lane)[0].reason;
}

}  // namespace
}  // namespace admin

namespace admin {
namespace {

// A handler served on 127.0.0.1 in a thread of its own.
class Serving {
 public:
  // Port 0 lets the system pick a free port. The address is read before the listener moves into
  // the thread, since URL needs it afterwards.
  explicit Serving(std::shared_ptr<server::Handler> handler) {
    auto listener = server::Listen("127.0.0.1:0");
    EXPECT_TRUE(listener.has_value());
    address_ = listener->Address();
    engine_ = server::Engine::New(std::move(handler), {});
    thread_ = std::thread([this, l = std::move(*listener)]() mutable { (void)engine_->Serve(std::move(l)); });
  }
  // Shutdown makes Serve return, which the join waits for. A thread still joinable when destroyed
  // would end the whole process.
  ~Serving() {
    (void)engine_->Shutdown(base::seconds(10));
    thread_.join();
  }
  std::string URL(std::string_view path) const { return "http://" + address_ + std::string(path); }

 private:
  std::string address_;
  std::unique_ptr<server::Engine> engine_;
  std::thread thread_;
};

// The lane server over the store on loopback, the manager signed in through the sign-in route.
class ServedStore {
 public:
  explicit ServedStore(ImportLane& lane) : lane_(lane), client_(httpclient::Client::New()) {
    server_ = server::Server::New(*lane.svc, nullptr, lane.log);
    server_->UseSessions(server::Sessions::New(lane.admin, server::NewSessionStore(lane.clock.Func())));
    server_->UseAdmin(AdminOf(lane.admin));
    server_->UseImportToken(std::string(kToken));
    // Serving starts after the sessions, the admin and the token are set, so no request meets a
    // half-configured server. The sign-in that follows goes out without a cookie, as none is held
    // yet.
    serving_ = std::make_unique<Serving>(server_->Handler());
    httpclient::Response signed_in = Do("POST", "/api/login", R"({"uid":"ABCDEF","pin":"12345678"})");
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    std::string set = signed_in.Header("Set-Cookie");
    // Keeps the name=value part and drops the attributes after the first semicolon, which a client
    // does not send back.
    cookie_ = set.substr(0, set.find(';'));
  }
  // The server stops first, so that the log is complete when it is searched. Every test using this
  // class thus also checks that the import token appears in no log line.
  ~ServedStore() {
    serving_.reset();
    EXPECT_EQ(LinesHolding({std::string(kToken)}), std::vector<std::string>{});
  }

  // Adds the manager's cookie to each request once signed in, feeds included. A failed exchange is
  // recorded as a test failure and gives back a default response, so the caller's own checks still
  // run.
  httpclient::Response Do(const std::string& method, const std::string& path, std::string body = {},
                          httpclient::Headers headers = {}) {
    if (!cookie_.empty()) headers.push_back({"Cookie", cookie_});
    httpclient::Request request{
        .method = method, .url = serving_->URL(path), .headers = std::move(headers), .body = std::move(body)};
    auto response = client_->Do(base::Context::Background(), request);
    EXPECT_TRUE(response.has_value()) << method << " " << path << ": " << response.error().Message();
    return response ? *response : httpclient::Response{};
  }
  httpclient::Response Feed(std::string body) {
    return Do("POST", "/api/import/products", std::move(body), {{"Authorization", "Bearer " + std::string(kToken)}});
  }
  // Returns the matching log lines themselves, so that a failed comparison prints them. A line is
  // listed once for each text it contains.
  std::vector<std::string> LinesHolding(const std::vector<std::string>& texts) const {
    std::vector<std::string> out;
    for (const std::string& line : lane_.lines->Lines()) {
      for (const std::string& text : texts) {
        if (line.find(text) != std::string::npos) out.push_back(line);
      }
    }
    return out;
  }

  static constexpr std::string_view kToken = "feed-token-canary-5Qx";

 private:
  ImportLane& lane_;
  std::shared_ptr<httpclient::Client> client_;
  std::unique_ptr<server::Server> server_;
  std::unique_ptr<Serving> serving_;
  std::string cookie_;
};

TEST(ImportRoutes, TheFeedEndpointOverTheStore) {
  ImportLane lane;
  ServedStore served(lane);
  std::string feed = R"({"mode":"partial","items":[)" +
                     FeedItem("milk-1l", "Молоко 2.5% 1 л", "575", BarcodeOf(lane, "milk-1l")) + "," +
                     FeedItem("new-1", "Новинка", "100", "4870000000012") + "]}";
  httpclient::Response applied = served.Feed(feed);
  EXPECT_EQ(applied.status, 200);
  EXPECT_EQ(applied.body,
            "{\"mode\":\"partial\",\"items\":2,\"created\":0,\"updated\":1,\"delisted\":0,\"review\":0}\n");
  EXPECT_FALSE(Stored(lane, "new-1").has_value());
  ASSERT_EQ(Entries(lane).size(), 1u);
  EXPECT_EQ(Entries(lane)[0].staff_name, "неизвестный источник");

  // The undefined key makes the decoder refuse the whole feed. Its value is a marker that must not
  // turn up in the log.
  httpclient::Response refused = served.Feed(R"({"mode":"partial","items":[],"secret":"BODY-CANARY"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(refused.body.starts_with("{\"error\":\"store: could not read the feed: ")) << refused.body;
  EXPECT_EQ(served.LinesHolding({"BODY-CANARY"}), std::vector<std::string>{});
}

TEST(ImportRoutes, TheSpreadsheetRouteOverTheStore) {
  ImportLane lane;
  PhotoSite site;
  lane.admin->UsePhotos(lane.gallery);
  lane.admin->UsePhotoDownloads(site.Options());
  ServedStore served(lane);
  std::vector<products::Product> before = *lane.db->Products();
  std::string workbook = Workbook(PriceList(lane, "http://photos.test"));
  // The same workbook is sent twice, and dry=1 alone decides whether it is applied. Rows are
  // numbered from one in the reply: the header is the sheet's first row. The "sheet import
  // applied" log line belongs to the real run only.
  httpclient::Response dry = served.Do("POST", "/api/manager/import/sheet?dry=1", workbook);
  EXPECT_EQ(dry.status, 200);
  EXPECT_TRUE(dry.body.starts_with("{\"dry\":true,\"sheet\":\"Прайс\",\"headerRow\":1,\"created\":2,\"updated\":1,"))
      << dry.body;
  EXPECT_EQ(*lane.db->Products(), before);
  EXPECT_EQ(Entries(lane).size(), 0u);
  EXPECT_EQ(served.LinesHolding({"sheet import applied"}), std::vector<std::string>{});

  httpclient::Response real = served.Do("POST", "/api/manager/import/sheet", workbook);
  EXPECT_EQ(real.status, 200);
  EXPECT_TRUE(real.body.starts_with("{\"dry\":false,")) << real.body;
  ASSERT_EQ(Entries(lane).size(), 1u);
  EXPECT_TRUE(Entries(lane)[0].reason.starts_with("загрузка из Excel, лист «Прайс»: +2 ~1, ждут решения "))
      << Entries(lane)[0].reason;
  EXPECT_EQ(served.LinesHolding({"sheet import applied"}).size(), 1u);
}

TEST(ImportRoutes, SettingsShowANewTokenOnceAndEditsCutAtTheirLimit) {
  ImportLane lane;
  ServedStore served(lane);
  // Sends the current settings back as an editor would: the listed keys are copied unchanged, the
  // server token is left blank, and only newToken differs between the two calls.
  auto edit = [&](bool new_token) {
    json::value doc = SettingsJSON(lane.admin->Settings());
    json::object body;
    for (const char* key : {"storeName",    "timezone",  "languages", "opensAt",       "closesAt",  "maxBasketItems",
                            "manualWeight", "pickerAll", "bagSkus",   "scannerBar",    "lampPort",  "lampBaud",
                            "payButtons",   "terminals", "kkm",       "lampCommands",  "kiosk",     "lockKeys",
                            "openBrowser",  "addr",      "laneId",    "importEnabled", "serverUrl", "theme"}) {
      body[key] = doc.as_object().at(key);
    }
    body["serverToken"] = "";
    body["newToken"] = new_token;
    return served.Do("PUT", "/api/manager/settings", base::MustEncodeJSON(body));
  };
  httpclient::Response made = edit(true);
  ASSERT_EQ(made.status, 200) << made.body;
  auto reply = base::ParseJSON(made.body);
  ASSERT_TRUE(reply.has_value());
  std::string token(reply->as_object().at("importToken").as_string());
  // Long enough that the last four characters, which the settings page goes on showing, give away
  // only a small part.
  EXPECT_GE(token.size(), 16u);
  httpclient::Response shown = served.Do("GET", "/api/manager/settings");
  // The full token appears only in the reply that created it. Later reads show an ellipsis and its
  // last four characters, and a save without newToken answers with a bare ok.
  EXPECT_EQ(shown.body.find(token), std::string::npos);
  EXPECT_NE(shown.body.find("\"importToken\":\"…" + token.substr(token.size() - 4) + "\""), std::string::npos);
  httpclient::Response again = edit(false);
  EXPECT_EQ(again.body, "{\"ok\":true}\n");
  EXPECT_EQ(served.LinesHolding({token}), std::vector<std::string>{});

  // A product list one byte over the limit arrives cut and fails the store's decoder.
  std::vector<products::Product> before = *lane.db->Products();
  httpclient::Response cut = served.Do("PUT", "/api/manager/products", std::string(server::kEditBodyLimit + 1, ' '));
  EXPECT_EQ(cut.status, 422);
  EXPECT_TRUE(cut.body.starts_with("{\"error\":\"")) << cut.body;
  EXPECT_EQ(*lane.db->Products(), before);
}

}  // namespace
}  // namespace admin
