/*
 * Checks the catalogue tables through a real DB on a new file per test, with a clock that is set
 * by hand so that stored times can be compared as text. Most tests write with ReplaceAll,
 * SetMapping or RecordPhoto and read back through the public calls. Where a column has no public
 * reader, or rows must be planted directly, a second raw connection to the same file is used. The
 * last test needs no database: it sends random records through JSON and back.
 */
#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"
#include "core/store/db.h"
#include "core/store/records_json.h"
#include "core/store/test_util.h"

namespace store {
namespace {

using testing::OpenDB;
using testing::Raw;
using testing::TempDir;
using testing::Value;

// The name is built from p.sku and not from the parameter, which has been moved from by then; the
// sku must be set first.
products::Product Article(std::string sku, std::string price = "450", std::vector<std::string> barcodes = {}) {
  products::Product p;
  p.sku = std::move(sku);
  p.names = {{"ru", "Товар " + p.sku}};
  p.price = std::move(price);
  p.vat = "16";
  p.unit = "piece";
  p.barcodes = std::move(barcodes);
  return p;
}

// Member order matters: path_ is built from dir_, and db_ comes last so that it is destroyed
// first, before the clock and the directory it works with.
class CatalogTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenDB(path_, clock_.Func());
    ASSERT_NE(db_, nullptr);
  }
  // An ASSERT cannot be used in a function that returns a value, so a failed read is reported with
  // EXPECT and yields an empty list.
  std::vector<products::Product> Stored() {
    auto all = db_->Products();
    EXPECT_TRUE(all) << all.error().Message();
    return all ? *all : std::vector<products::Product>{};
  }

  TempDir dir_;
  std::string path_ = dir_.Path("store.db");
  // The clock stands at 03:15:16.5, five hours ahead of UTC, so stored stamps read 22:15:16.5 of
  // the day before. A stamp written in local time would show at once.
  base::SettableClock clock_{base::Time::FromCivil(2026, 12, 17, 3, 15, 16, 500000000, 5 * 3600)};
  std::unique_ptr<DB> db_;
};

TEST_F(CatalogTablesTest, EmptyDatabase) {
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(db_->EmbeddedBarcodes()->empty());
  EXPECT_EQ(*db_->Count(), 0);
  EXPECT_TRUE(*db_->Empty());
  EXPECT_TRUE(db_->Mappings()->empty());
  // A limit of 0 means the default, so this is empty for lack of records and not because none were
  // asked for.
  EXPECT_TRUE(db_->Imports(0)->empty());
}

TEST_F(CatalogTablesTest, EveryFieldReadsBackInCatalogueOrder) {
  // "B" is written ahead of "A", so reading in sku order instead of catalogue order would fail the
  // test.
  products::Product full = Article("B", "1 250,50");
  full.ntin = "0123";
  full.pos_id = "P-1";
  full.names = {{"ru", "Сыр"}, {"kk", "Ірімшік"}, {"en", "Cheese"}};
  full.barcodes = {"4870000000024", "0000000000017"};
  full.item_code = "2001";
  // The blanks are deliberate: text fields must come back untrimmed.
  full.plu = " 12 ";
  full.promo_price = "900";
  full.promo_from = "2026-12-01";
  full.promo_to = "2026-12-31";
  full.vat = "exempt";
  full.unit = "kg";
  full.categories = {"tobacco", "alcohol-light"};
  full.marking = "beer";
  full.max_qty = 3;
  full.min_weight = 100;
  full.max_weight = 5000;
  full.group = "Сыры";
  full.in_picker = true;
  full.disabled = true;
  full.source_group = "Молочка";
  full.needs_review = true;
  full.review_reason = "почему";
  products::Product bare = Article("A");
  ASSERT_TRUE(db_->ReplaceAll({full, bare}, std::nullopt));

  std::vector<products::Product> got = Stored();
  ASSERT_EQ(got.size(), 2u);
  products::Product want = full;
  want.barcodes = {"0000000000017", "4870000000024"};  // ascending text
  want.categories = {"alcohol-light", "tobacco"};      // sorted when written
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], bare);
  // The position and the time of writing are not part of Product, so they are read straight from
  // the table. "A" came second and has position 1.
  auto raw = Raw(path_);
  EXPECT_EQ(Value(*raw, "SELECT position || ' ' || updated_at FROM products WHERE sku = 'A'"),
            "1 2026-12-16T22:15:16.5Z");
  EXPECT_EQ(Value(*raw, "SELECT names FROM products WHERE sku = 'A'"), R"({"ru":"Товар A"})");
}

TEST_F(CatalogTablesTest, ReplaceAll) {
  const std::vector<products::EmbeddedBarcode> templates = {{"weight", "2X#####WWWWWC", "weight-grams"},
                                                            {"price", "21#####PPPPPC", "price-tenge"}};
  // This article is gone after the next ReplaceAll, while the two templates must outlast it.
  ASSERT_TRUE(db_->ReplaceAll({Article("OLD", "1", {"4870000000017"})}, templates));

  // Templates absent keep the stored ones; one SKU twice keeps one row, the second's fields and
  // the first one's place, and the first one's back-office id when the second brings none.
  products::Product first = Article("X", "100");
  first.pos_id = "P-9";
  // The places passed are Y 0, X 1, X 2; the rewritten X stays at 1.
  ASSERT_TRUE(db_->ReplaceAll({Article("Y"), first, Article("X", "300")}, std::nullopt));
  std::vector<products::Product> got = Stored();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sku, "Y");
  EXPECT_EQ(got[1].sku, "X");
  EXPECT_EQ(got[1].price, "300");
  EXPECT_EQ(got[1].pos_id, "P-9");
  EXPECT_EQ(*db_->EmbeddedBarcodes(), templates);
  // An empty list, unlike an absent one, clears the stored templates.
  ASSERT_TRUE(db_->ReplaceAll({Article("X")}, std::vector<products::EmbeddedBarcode>{}));
  EXPECT_TRUE(db_->EmbeddedBarcodes()->empty());

  // Two articles with one barcode: refused whole.
  ASSERT_TRUE(db_->ReplaceAll({Article("K", "1", {"4870000000024"})}, templates));
  // M is written before N runs into its barcode, so by then K has been deleted and M inserted. The
  // checks below show that both steps were undone.
  auto clash = db_->ReplaceAll({Article("M", "1", {"4870000000017"}), Article("N", "1", {"4870000000017"})},
                               std::vector<products::EmbeddedBarcode>{});
  ASSERT_FALSE(clash);
  EXPECT_TRUE(
      clash.error().Message().starts_with("store: barcode \"4870000000017\" on \"N\": UNIQUE constraint failed"))
      << clash.error().Message();
  got = Stored();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sku, "K");
  EXPECT_EQ(got[0].barcodes, std::vector<std::string>{"4870000000024"});
  EXPECT_EQ(db_->EmbeddedBarcodes()->size(), 2u);
}

TEST_F(CatalogTablesTest, UpsertKeepsAKnownBackOfficeId) {
  products::Product a = Article("A");
  a.pos_id = "P-1";
  ASSERT_TRUE(db_->ReplaceAll({a}, std::nullopt));
  // The feed row sets no back-office id, which must not blank the stored one.
  Item row;
  row.sku = "A";
  row.name = "Товар";
  row.price = "100";
  Feed feed{"partial", "test", {row}};
  ASSERT_TRUE(db_->Apply(feed));
  EXPECT_EQ(Stored()[0].pos_id, "P-1");
}

TEST_F(CatalogTablesTest, SetMapping) {
  std::vector<products::Product> group;
  for (auto [sku, price] : {std::pair{"A", "0"}, {"B", "450"}, {"C", " 450 "}, {"D", "450"}}) {
    products::Product p = Article(sku, price);
    // The sku is a plain character pointer here; turning one side into a string makes this a
    // comparison of text and not of addresses.
    p.source_group = sku == std::string("D") ? "Хлеб" : "Пиво";
    p.needs_review = true;
    p.review_reason = "группа";
    group.push_back(p);
  }
  ASSERT_TRUE(db_->ReplaceAll(group, std::nullopt));
  EXPECT_EQ(*db_->UnmappedGroups(), (std::vector<GroupWaiting>{{"Пиво", 3}, {"Хлеб", 1}}));

  // The padded name must find the group "Пиво". A costs "0" and stays held, B and C are released,
  // which makes 2; C also shows that blanks around a price do no harm.
  auto released = db_->SetMapping("  Пиво ", {"tobacco", "alcohol-light"}, "manager-1");
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_EQ(*released, 2);
  std::vector<products::Product> got = Stored();
  EXPECT_TRUE(got[0].needs_review);
  EXPECT_EQ(got[0].review_reason, "цена не указана — товар не продаётся, пока менеджер её не поставит");
  EXPECT_FALSE(got[1].needs_review);
  EXPECT_EQ(got[1].review_reason, "");
  EXPECT_EQ(got[2].categories, (std::vector<std::string>{"alcohol-light", "tobacco"}));
  EXPECT_TRUE(got[3].needs_review);  // another group

  // No restriction is a decision too.
  EXPECT_EQ(*db_->SetMapping("Хлеб", {}, ""), 1);
  EXPECT_TRUE(db_->UnmappedGroups()->empty());
  EXPECT_EQ(*db_->Mappings(),
            (std::vector<Mapping>{{"Пиво", {"alcohol-light", "tobacco"}, "manager-1", "2026-12-16T22:15:16.5Z"},
                                  {"Хлеб", {}, "", "2026-12-16T22:15:16.5Z"}}));
  // An empty decidedBy is left out of the JSON, but an empty category list is still written as [],
  // so "no restriction" stays visible.
  EXPECT_EQ(base::MustEncodeJSON(MappingJSON((*db_->Mappings())[1])),
            R"({"sourceGroup":"Хлеб","categories":[],"decidedAt":"2026-12-16T22:15:16.5Z"})");

  auto blank = db_->SetMapping(" \t", {}, "manager-1");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "store: a mapping needs a group name");
}

// ApplyMapping decides in memory exactly what SetMapping stores, for prices the catalogue
// would refuse too.
TEST_F(CatalogTablesTest, ApplyMappingIsWhatSetMappingStores) {
  std::vector<products::Product> before;
  // Eleven spellings of a price, of which three are usable. Each article starts out held with a
  // reason of its own, so a release and a new reason both show up as changes.
  for (const char* price : {"0", "0.00", "", "  ", " 450 ", "-5", "0.01", "1 250,50", "12abc", "+.5", "abc"}) {
    products::Product p = Article("P" + std::to_string(before.size()), price);
    p.source_group = "Пиво";
    p.needs_review = true;
    p.review_reason = "группа";
    before.push_back(p);
  }
  // This article has an unusable price and an empty reason. If the mapping reached beyond its
  // group, the reason would be filled in, which the check on applied.back() would catch.
  products::Product other = Article("other", "0");
  other.source_group = "Хлеб";
  other.needs_review = true;
  before.push_back(other);
  ASSERT_TRUE(db_->ReplaceAll(before, std::nullopt));
  // Starting from what the database returns puts both sides in stored form, so the later
  // comparison sees nothing but the effect of the mapping.
  before = Stored();

  std::vector<products::Product> applied = before;
  auto released = ApplyMapping(applied, " Пиво ", {"tobacco", "alcohol-light"});
  ASSERT_TRUE(released) << released.error().Message();
  auto stored = db_->SetMapping(" Пиво ", {"tobacco", "alcohol-light"}, "manager-1");
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(*stored, *released);
  EXPECT_EQ(*released, 3);  // " 450 ", "0.01", "+.5"
  EXPECT_EQ(Stored(), applied);
  EXPECT_TRUE(applied.back().needs_review);  // another group
  EXPECT_EQ(applied.back().review_reason, "");

  std::vector<products::Product> untouched = applied;
  // A refused call must leave the list as it was.
  auto blank = ApplyMapping(untouched, " \t", {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "store: a mapping needs a group name");
  EXPECT_EQ(untouched, applied);
}

TEST_F(CatalogTablesTest, ImportsNewestFirstWithinTheLimit) {
  auto raw = Raw(path_);
  // Sixty rows lie between the default of 50 and the maximum of 200, so a fallback and an accepted
  // limit give different sizes.
  for (int i = 1; i <= 60; ++i) {
    auto stmt = raw->Prepare("INSERT INTO imports (at, source, mode, items) VALUES (?, 'bo', 'full', ?)");
    stmt->BindAll("t", i);
    ASSERT_TRUE(stmt->Run());
  }
  for (int limit : {0, -1, 500}) {
    auto got = db_->Imports(limit);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 50u) << limit;
    EXPECT_EQ(got->front().items, 60);
  }
  EXPECT_EQ(db_->Imports(200)->size(), 60u);
  // Newest first with a limit of 3 gives items 60, 59 and 58.
  EXPECT_EQ(db_->Imports(3)->back().items, 58);
}

TEST_F(CatalogTablesTest, PhotoRecords) {
  // A brings a path but no time and gets the clock's, in whole seconds; C brings its own time.
  ASSERT_TRUE(db_->RecordPhoto({"A", "photos/A.jpg", "https://example.kz/a.jpg", "", ""}));
  ASSERT_TRUE(db_->RecordPhoto({"B", "", "https://example.kz/b.jpg", "", "status 404"}));  // failed fetch
  ASSERT_TRUE(db_->RecordPhoto({"C", "photos/C.jpg", "https://example.kz/c.jpg", "2026-01-02T03:04:05Z", ""}));
  auto raw = Raw(path_);
  EXPECT_EQ(Value(*raw, "SELECT fetched_at FROM product_photos WHERE sku = 'A'"), "2026-12-16T22:15:16Z");
  EXPECT_EQ(Value(*raw, "SELECT fetched_at FROM product_photos WHERE sku = 'B'"), "");
  EXPECT_EQ(*db_->FetchedPhotoSources(),
            (std::map<std::string, std::string>{{"A", "https://example.kz/a.jpg"}, {"C", "https://example.kz/c.jpg"}}));
  // A record without a path replaces the stored one whole.
  ASSERT_TRUE(db_->RecordPhoto({"A", "", "https://example.kz/a.jpg", "", "too large"}));
  // The source address is still stored, but without a path it no longer counts as fetched.
  EXPECT_EQ(db_->FetchedPhotoSources()->count("A"), 0u);

  auto empty = db_->RecordPhoto({"", "p", "", "", ""});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "store: a photo record needs an article code");
}

// Random feeds and catalogue records read back as written; a feed through DecodeFeed too.
TEST(CatalogRecordsJSON, RandomRecordsReadBackAsWritten) {
  for (auto check :
       {base::CheckJSONRoundTrip(kFeedJSON, 200, 61), base::CheckJSONRoundTrip(kResultJSON, 100, 62),
        base::CheckJSONRoundTrip(kMappingJSON, 100, 63), base::CheckJSONRoundTrip(kGroupWaitingJSON, 50, 64),
        base::CheckJSONRoundTrip(kImportRecordJSON, 50, 65), base::CheckJSONRoundTrip(kPhotoRecordJSON, 50, 66)}) {
    EXPECT_TRUE(check) << check.error().Message();
  }
  base::JSONSampler<> sampler(67);
  // The generic check above does not go through DecodeFeed, so random feeds are also encoded and
  // read back by it.
  for (int round = 0; round < 20; ++round) {
    const Feed feed = sampler.Make(kFeedJSON);
    const std::string text = base::MustEncodeJSON(FeedJSON(feed));
    auto back = DecodeFeed(text);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_TRUE(*back == feed) << text;
  }
}

}  // namespace
}  // namespace store
