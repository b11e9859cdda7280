/*
 * Runs feeds through the import against a small catalogue in a temporary database and checks the
 * returned account, the stored rows and the import history. The fixture keeps two connections to
 * one file: the DB under test, and a raw one that sets up what the tests need and looks at the
 * tables directly. The table of cases applies each feed twice on a fresh database, once through
 * staged tables and once with the default write path, and compares the outcomes. Other tests cover
 * truncation, preview, injected faults, leftovers of a stopped import, a large import and the
 * decoding of feed documents. The write path is chosen by the global detail::direct_changes, so a
 * test that changes it must put it back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/store/catalog_image.h"
#include "core/store/db.h"
#include "core/store/schema.h"
#include "core/store/test_util.h"

namespace store {
namespace {

using testing::Column;
using testing::OpenDB;
using testing::Raw;
using testing::TempDir;
using testing::Value;

// A valid EAN-13 numbered n.
std::string Ean(int n) {
  // Nine fixed digits and three of n make the twelve that the check digit is worked out from. For
  // n = 1 the body is 487000000001, its weighted sum 4 + 24 + 7 + 3 = 38, and the check digit 2.
  // An n above 999 would make the body too long.
  std::string body = base::Sprintf("487000000%03d", n);
  return body + *catalog::CheckDigit(body);
}

// There is no "wine" here, although the fixture maps a group to it; that is how a row gets refused
// for an unknown category. The ids and bits must agree with the categories the Cases test builds
// its catalogue with.
constexpr std::string_view kConfig =
    R"({"rules":{"categories":[{"id":"alcohol-strong","bit":1},{"id":"alcohol-light","bit":2},{"id":"tobacco","bit":4}]}})";

products::Product Stored(std::string sku, std::vector<std::string> barcodes = {}) {
  products::Product p;
  p.sku = std::move(sku);
  // Built from p.sku, because the parameter has already been moved from.
  p.names = {{"ru", "Товар " + p.sku}};
  p.price = "500";
  p.vat = "16";
  p.unit = "piece";
  p.barcodes = std::move(barcodes);
  return p;
}

// Ten active articles A01..A10 and two delisted D11, D12: A01 and A02 carry back-office ids,
// A03 is loose goods with a PLU, A04 has a scale item code, A05 belongs to a decided group;
// A01, A02 and A06 have photo records.
std::vector<products::Product> Fixture() {
  // The order of this vector becomes the stored positions, which several cases rely on: A01 is at
  // 0, A05 at 4, D12 at 11, and the first article an import creates gets 12.
  std::vector<products::Product> out;
  for (int i = 1; i <= 10; ++i) {
    products::Product p = Stored(base::Sprintf("A%02d", i));
    // A03 and A05 go without a barcode, so a feed row can match A03 by its PLU alone.
    if (i != 3 && i != 5) p.barcodes = {Ean(i)};
    out.push_back(p);
  }
  // These ids decide what an update-known-only full feed may delist: articles without one are
  // spared, so only A01 and A02 are at stake.
  out[0].pos_id = "P1";
  out[1].pos_id = "P2";
  out[2].plu = "101";
  out[2].unit = "kg";
  out[2].in_picker = true;
  out[3].item_code = "2001";
  out[4].source_group = "Пиво";
  out[4].categories = {"alcohol-light"};
  for (const char* sku : {"D11", "D12"}) {
    products::Product d = Stored(sku);
    // Delisted articles are left out of the truncation count, so the share is taken of 10 and not
    // 12. They still take up positions.
    d.disabled = true;
    out.push_back(d);
  }
  return out;
}

Item Row(std::string sku, std::string price = "500") {
  Item item;
  // The name has to be made before the SKU is moved away on the next line. It is never blank, even
  // for a blank SKU, so such a row is refused for its SKU alone.
  item.name = "Товар " + sku;
  item.sku = std::move(sku);
  item.price = std::move(price);
  return item;
}
Item With(Item item, const std::function<void(Item&)>& change) {
  change(item);
  return item;
}
// An empty pos gives a row without a back-office id. Such a row is not matched by its barcodes
// either, so a code that another article holds gets it refused and does not rename that article.
Item Pos(std::string sku, std::string pos, std::vector<std::string> barcodes = {}) {
  return With(Row(std::move(sku)), [&](Item& i) {
    i.pos_id = pos;
    i.barcodes = barcodes;
  });
}
// Both ends are included. The rows carry no ids, barcodes, PLUs or scale item codes, so writing
// them strips these from the stored articles; a later row of a full feed can then take a code such
// as "2001".
std::vector<Item> Rows(int from, int to) {
  std::vector<Item> out;
  for (int i = from; i <= to; ++i) out.push_back(Row(base::Sprintf("A%02d", i)));
  return out;
}
std::vector<Item> Join(std::vector<Item> a, const std::vector<Item>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The source text ends up in the import history, where the history tests look for it.
Feed Full(std::vector<Item> items) { return Feed{"full", "back office", std::move(items)}; }
Feed Partial(std::vector<Item> items) { return Feed{"partial", "back office", std::move(items)}; }
// Sets all three flags, so a flag that is not passed is cleared even if the feed had it set.
Feed Flags(Feed feed, bool confirm, bool hold = false, bool known_only = false) {
  feed.confirm_truncation = confirm;
  feed.hold_without_price = hold;
  feed.update_known_only = known_only;
  return feed;
}

// The catalogue after an import, by SKU, with positions and photo paths.
struct After {
  std::map<std::string, products::Product> products;
  std::map<std::string, int64_t> position;
  std::map<std::string, std::string> photo;

  // An SKU that is not stored reads as a default article, which keeps a failed case from crashing
  // the run. Where it matters whether the article exists, use Has, or at() on the position.
  const products::Product& operator[](const std::string& sku) const {
    static const products::Product none;
    auto it = products.find(sku);
    return it == products.end() ? none : it->second;
  }
  bool Has(const std::string& sku) const { return products.contains(sku); }
};

// Gives each test its own database file with the fixture catalogue, three decided groups, three
// photo records and a stored configuration. Open can be called again within a test to start over
// from the same state.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    // Both connections are closed before dir_ is replaced, since the database file lies in the
    // folder that the old TempDir owns.
    raw_.reset();
    db_.reset();
    dir_ = std::make_unique<TempDir>();
    path_ = dir_->Path("store.db");
    db_ = OpenDB(path_, clock_.Func());
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(db_->ReplaceAll(Fixture(), std::nullopt));
    ASSERT_TRUE(db_->SetMapping("Пиво", {"alcohol-light"}, "manager-1"));
    // An empty list decides the group as needing no category, unlike a group without any mapping,
    // whose articles are held for review.
    ASSERT_TRUE(db_->SetMapping("Хлеб", {}, "manager-1"));
    ASSERT_TRUE(db_->SetMapping("Вино", {"wine"}, "manager-1"));  // a category the shop has since removed
    for (const char* sku : {"A01", "A02", "A06"}) {
      ASSERT_TRUE(db_->RecordPhoto({sku, base::Sprintf("photos/%s.jpg", sku), "", "", ""}));
    }
    // Opened only after OpenDB has created the schema. The configuration goes in through this
    // connection; without it the import would know no categories, and the trial build would refuse
    // A05 for "alcohol-light".
    raw_ = Raw(path_);
    auto stmt = raw_->Prepare("INSERT INTO configuration (id, document, updated_at) VALUES (1, ?, 'now')");
    stmt->Bind(1, kConfig);
    ASSERT_TRUE(stmt->Run());
  }
  After Now() {
    After out;
    auto all = db_->Products();
    EXPECT_TRUE(all) << all.error().Message();
    for (const products::Product& p : *all) out.products[p.sku] = p;
    auto stmt = raw_->Prepare("SELECT sku, position FROM products");
    // Step gives true for a row and false at the end; an error ends the loop as well, leaving the
    // map with what was read so far.
    for (auto row = stmt->Step(); row && *row; row = stmt->Step()) out.position[stmt->Text(0)] = stmt->Int(1);
    auto photos = raw_->Prepare("SELECT sku, path FROM product_photos");
    for (auto row = photos->Step(); row && *row; row = photos->Step()) out.photo[photos->Text(0)] = photos->Text(1);
    return out;
  }

  // Every row of the catalogue tables and the import history, in key order.
  std::vector<std::string> Dump() {
    std::vector<std::string> out;
    for (const char* t : {"products", "barcodes", "product_photos", "imports", "category_map", "embedded_barcodes"}) {
      for (std::string& row :
           Column(*raw_, base::Sprintf("SELECT json_array(*) FROM (SELECT * FROM %s ORDER BY 1)", t))) {
        out.push_back(std::string(t) + " " + row);
      }
    }
    return out;
  }
  // What a staged import may leave: its tables, and the barcodes' index anywhere but on barcodes.
  std::string Leftovers() {
    // Two empty answers mean that nothing is left over. The first query lists staged or retired
    // names and an index sitting on the wrong table; the second notices when the index is gone
    // altogether. GLOB takes the underscore literally, where LIKE would let it match any
    // character.
    return Value(*raw_,
                 "SELECT group_concat(name) FROM sqlite_schema WHERE name GLOB '*_next' OR name GLOB '*_retired' OR "
                 "(name = 'barcodes_sku' AND tbl_name <> 'barcodes')") +
           Value(*raw_,
                 "SELECT CASE WHEN count(*) = 1 THEN '' ELSE 'no barcodes_sku' END FROM sqlite_schema "
                 "WHERE name = 'barcodes_sku'");
  }

  // Each test gets a new fixture object, so this holds the global's value from before the test
  // changed it. It is what the tests write back, which must happen before an ASSERT can leave the
  // test early.
  const size_t kDirectChanges = detail::direct_changes;
  // 03:15:16 at five hours ahead of UTC is 22:15:16Z on the day before, the stamp the history
  // tests expect. The clock moves only when a test advances it, so two runs of one import write
  // equal stamps.
  base::SettableClock clock_{base::Time::FromCivil(2026, 12, 17, 3, 15, 16, 0, 5 * 3600)};
  // Members are destroyed in reverse order, so the connections declared below close before the
  // folder goes.
  std::unique_ptr<TempDir> dir_;
  std::string path_;
  std::unique_ptr<DB> db_;
  std::unique_ptr<sqlite::Connection> raw_;
};

// Must equal the reason ConvertRow gives for a missing price, word for word, as the cases compare
// the whole text.
const std::string kHeld = "цена не указана — товар не продаётся, пока менеджер её не поставит";
// Repeats ConvertRow's wording. The group is passed trimmed, as the reason names source_group and
// not the row's own text.
std::string GroupReason(std::string_view group) {
  return base::Sprintf("группа «%s» не сопоставлена ни с одной категорией — решите, есть ли возрастное ограничение",
                       group);
}
// This wording answers a code that is stored in exactly the same form. A code that only normalizes
// to the same GTIN, or a clashing PLU or scale item code, is refused with the catalogue's "belongs
// to both" message.
std::string Taken(const std::string& code, std::string_view owner) {
  return base::Sprintf("barcode %s already belongs to %s; free it there first", code, owner);
}
// The arguments follow the order of the message, with the incoming count first, while the
// ErrTruncated initializer takes have first.
std::string Truncated(int incoming, int have, int would) { return ErrTruncated{have, incoming, would}.Message(); }

// One feed and its expected outcome. With an error set, want and check are not looked at; the test
// then requires that message and an empty import history.
struct Case {
  std::string name;
  Feed feed;
  std::string error{};  // the whole message; empty: the import succeeds with want
  Result want{};        // mode and items are filled in from the feed
  std::function<void(const After&)> check{};
};

TEST_F(FeedTest, Cases) {
  const std::vector<Case> cases = {
      {"a mode is case-sensitive", Feed{"Full", "bo", Rows(1, 10)},
       R"(store: mode must be "full" or "partial", got "Full")"},
      {"an empty full feed", Full({}), "store: an empty full feed would delist the whole catalogue"},
      {"an empty full feed, confirmed",
       Flags(Full({}), true),
       "",
       {.delisted = 10},
       [](const After& a) { EXPECT_TRUE(a["A03"].disabled); }},
      {"an empty full feed, confirmed, known only",
       Flags(Full({}), true, false, true),
       "",
       {.delisted = 2},
       [](const After& a) {
         // Confirmation is still needed to get an empty full feed past the mode check. After that
         // only the articles with a back-office id are delisted: A01 and A02, two of ten.
         EXPECT_TRUE(a["A01"].disabled);
         EXPECT_TRUE(a["A02"].disabled);
         EXPECT_FALSE(a["A03"].disabled);
       }},
      {"a full feed leaving out 4 of 10",
       Full(Rows(1, 6)),
       "",
       {.updated = 6, .delisted = 4},
       [](const After& a) {
         // Four of ten is exactly the limit of 0.4, and only a larger share is refused.
         EXPECT_TRUE(a["A07"].disabled);
         EXPECT_FALSE(a["A06"].disabled);
       }},
      {"a full feed leaving out 5 of 10", Full(Rows(1, 5)), Truncated(5, 10, 5)},
      {"a full feed leaving out 5 of 10, confirmed", Flags(Full(Rows(1, 5)), true), "", {.updated = 5, .delisted = 5}},
      {"a rename counts as left out before writing", Full(Join(Rows(2, 6), {Pos("B01", "P1")})), Truncated(6, 10, 5)},
      {"a rename counts as present after writing",
       Full(Join(Rows(2, 7), {Pos("B01", "P1")})),
       "",
       {.updated = 7, .delisted = 3, .renamed = {{"A01", "B01"}}},
       [](const After& a) {
         // Before writing, A01 and A08 to A10 look missing, four of ten, which passes. The rename
         // then puts B01 in A01's place, so three are delisted. In the case above, one row fewer
         // makes it five of ten at the first guard, and nothing is written.
         EXPECT_FALSE(a["B01"].disabled);
         EXPECT_TRUE(a["A08"].disabled);
       }},
      {"a partial feed delists nothing; a delisted row is written",
       Partial({With(Row("A01"), [](Item& i) { i.delisted = true; })}),
       "",
       {.updated = 1},
       [](const After& a) {
         // The row's own delisted flag does this, so it counts as an update and not in delisted.
         EXPECT_TRUE(a["A01"].disabled);
         EXPECT_FALSE(a["A02"].disabled);
       }},
      {"no price",
       Partial({Row("N1", " ")}),
       "",
       {.rejected = {{"N1", "no price"}}},
       [](const After& a) { EXPECT_FALSE(a.Has("N1")); }},
      {"no price, held",
       Flags(Partial({Row("N1", "")}), false, true),
       "",
       {.created = 1, .review = 1},
       [](const After& a) {
         // Compare the case above, where the same lack of a price refuses the row:
         // holdWithoutPrice turns the refusal into an article kept for review.
         EXPECT_EQ(a["N1"].price, "0");
         EXPECT_TRUE(a["N1"].needs_review);
         EXPECT_EQ(a["N1"].review_reason, kHeld);
       }},
      {"no sku, no name",
       Partial({Row(" "), With(Row("N2"), [](Item& i) { i.name = "\t"; })}),
       "",
       {.rejected = {{" ", "no sku"}, {"N2", "no name"}}}},
      {"an undecided group, alone and with no price",
       Flags(Partial({With(Row("N1"), [](Item& i) { i.group = " Напитки "; }),
                      With(Row("N2", ""), [](Item& i) { i.group = "Табак"; })}),
             false, true),
       "",
       {.created = 2, .review = 2, .new_groups = {"Напитки", "Табак"}},
       [](const After& a) {
         EXPECT_TRUE(a["N1"].categories.empty());
         EXPECT_EQ(a["N1"].review_reason, GroupReason("Напитки"));
         EXPECT_EQ(a["N1"].group, " Напитки ");  // the picker group, untrimmed
         // Both reasons are kept in the order ConvertRow finds them, the price before the group,
         // joined by "; ".
         EXPECT_EQ(a["N2"].review_reason, kHeld + "; " + GroupReason("Табак"));
       }},
      {"decided groups",
       Partial(
           {With(Row("N1"), [](Item& i) { i.group = "Пиво"; }), With(Row("N2"), [](Item& i) { i.group = "Хлеб"; })}),
       "",
       {.created = 2},
       [](const After& a) {
         // Пиво is mapped to a category and Хлеб to none. Both are decided, so neither article is
         // held and neither group is reported as new.
         EXPECT_EQ(a["N1"].categories, std::vector<std::string>{"alcohol-light"});
         EXPECT_FALSE(a["N1"].needs_review);
         EXPECT_TRUE(a["N2"].categories.empty());
         EXPECT_FALSE(a["N2"].needs_review);
       }},
      {"picker, defaults and the shelf",
       Partial({With(Row("N1"), [](Item& i) { i.unit = "kg"; }), With(Row("N2"), [](Item& i) { i.plu = "7"; }),
                With(Row("N3"),
                     [](Item& i) {
                       // A piece article without a PLU stays out of the picker, and the shelf
                       // beats the group as its picker group. N1 gets into the picker by its unit,
                       // N2 by its PLU.
                       i.unit = "piece";
                       i.shelf = "Полка";
                       i.group = "Хлеб";
                     }),
                With(Row("N4"), [](Item& i) { i.vat = " "; })}),
       "",
       {.created = 4},
       [](const After& a) {
         EXPECT_TRUE(a["N1"].in_picker);
         EXPECT_TRUE(a["N2"].in_picker);
         EXPECT_FALSE(a["N3"].in_picker);
         EXPECT_EQ(a["N3"].group, "Полка");
         // A VAT of blanks counts as not given and takes the default, just like the unit that the
         // row leaves out.
         EXPECT_EQ(a["N4"].vat, "16");
         EXPECT_EQ(a["N4"].unit, "piece");
       }},
      {"a barcode of another article",
       Partial({Pos("N1", "", {Ean(2)})}),
       "",
       {.rejected = {{"N1", Taken(Ean(2), "A02")}}},
       [](const After& a) { EXPECT_EQ(a["A02"].barcodes, std::vector<std::string>{Ean(2)}); }},
      {"positions",
       Partial({Row("N1"), Row("A05"), Row("N2"), Row("N3")}),
       "",
       {.created = 3, .updated = 1},
       [](const After& a) {
         // A stored row keeps its position and uses up no new number. The twelve fixture articles
         // take 0 to 11, so N1, N2 and N3 get 12, 13 and 14 although A05 comes between them.
         EXPECT_EQ(a.position.at("A05"), 4);
         EXPECT_EQ(a.position.at("N1"), 12);
         EXPECT_EQ(a.position.at("N3"), 14);
       }},
      {"known only skips the unknown silently",
       Flags(Partial({Row("N1", ""), With(Row("N2"), [](Item& i) { i.group = "Табак"; }), Row("A03")}), false, false,
             true),
       "",
       {.updated = 1},
       [](const After& a) { EXPECT_FALSE(a.Has("N2")); }},
      {"a new SKU twice",
       Partial({Row("N1", "100"), Row("N1", "200")}),
       "",
       {.created = 2},
       [](const After& a) { EXPECT_EQ(a["N1"].price, "200"); }},
      {"a refused row of a full feed is delisted",
       Full(Join(Rows(1, 9), {Row("A10", "")})),
       "",
       {.updated = 9, .delisted = 1, .rejected = {{"A10", "no price"}}},
       [](const After& a) { EXPECT_TRUE(a["A10"].disabled); }},

      // Identity matching.
      {"a rename by back-office id",
       Partial({Pos("B01", "P1", {Ean(1)})}),
       "",
       {.updated = 1, .renamed = {{"A01", "B01"}}},
       [](const After& a) {
         // The article moves as a whole: it keeps position 0 and its photo record. The record's
         // path still says A01, because a rename changes the SKU of the record and not the path.
         EXPECT_FALSE(a.Has("A01"));
         EXPECT_EQ(a["B01"].barcodes, std::vector<std::string>{Ean(1)});
         EXPECT_EQ(a["B01"].pos_id, "P1");
         EXPECT_EQ(a.position.at("B01"), 0);
         EXPECT_EQ(a.photo.at("B01"), "photos/A01.jpg");
         EXPECT_FALSE(a.photo.contains("A01"));
       }},
      {"a match by a barcode written with a leading zero",
       Partial({Pos("B02", "P9", {"0" + Ean(2)})}),
       "",
       {.updated = 1, .renamed = {{"A02", "B02"}}}},
      {"a match by the trimmed PLU",
       Partial({With(Pos("B03", "P9"),
                     [](Item& i) {
                       // P9 belongs to no stored article, so the match falls to the PLU, which is
                       // trimmed before it is looked up.
                       i.plu = " 101 ";
                       i.unit = "kg";
                     })}),
       "",
       {.updated = 1, .renamed = {{"A03", "B03"}}},
       [](const After& a) { EXPECT_EQ(a.position.at("B03"), 2); }},
      {"no back-office id, no match",
       Partial({Pos("B02", "", {Ean(2)})}),
       "",
       {.rejected = {{"B02", Taken(Ean(2), "A02")}}}},
      {"a match on its own SKU", Partial({Pos("A01", "P1")}), "", {.updated = 1}},
      {"a rename onto a stored SKU replaces that article and its photo record",
       Partial({Pos("A06", "P1", {Ean(1)})}),
       "",
       {.updated = 1, .renamed = {{"A01", "A06"}}},
       [](const After& a) {
         // The old A06 is parked by the rename, and no later row claims it, so it is deleted at
         // the end: 12 articles become 11. Its photo record goes with it, leaving those of A01,
         // now under A06, and A02.
         EXPECT_EQ(a.products.size(), 11u);
         EXPECT_EQ(a["A06"].barcodes, std::vector<std::string>{Ean(1)});
         EXPECT_EQ(a.position.at("A06"), 0);
         EXPECT_EQ(a.photo.at("A06"), "photos/A01.jpg");
         EXPECT_EQ(a.photo.size(), 2u);
       }},
      {"two rows with one back-office id",
       Partial({Pos("N1", "P7"), Pos("N2", "P7")}),
       "",
       {.created = 1, .updated = 1, .renamed = {{"N1", "N2"}}},
       [](const After& a) {
         // The second row finds the article that the first one has just created, since identities
         // are remembered as rows are written. N1 is therefore renamed to N2 and keeps the
         // position 12 it was given a moment before.
         EXPECT_FALSE(a.Has("N1"));
         EXPECT_EQ(a.position.at("N2"), 12);
       }},
      {"an SKU swap keeps both articles",
       Partial({Pos("A02", "P1", {Ean(1)}), Pos("A01", "P2", {Ean(2)})}),
       "",
       {.updated = 2, .renamed = {{"A01", "A02"}, {"A02", "A01"}}},
       [](const After& a) {
         // The first row parks the stored A02 to free its SKU; the second finds the parked article
         // by P2 and moves it to A01. The account names the SKU it had, A02, and not the parking
         // name. Positions and photo records follow the articles, so they end up exchanged.
         EXPECT_EQ(a.products.size(), 12u);
         EXPECT_EQ(a.position.at("A02"), 0);
         EXPECT_EQ(a.position.at("A01"), 1);
         EXPECT_EQ(a.photo.at("A02"), "photos/A01.jpg");
         EXPECT_EQ(a.photo.at("A01"), "photos/A02.jpg");
         EXPECT_EQ(a["A01"].pos_id, "P2");
       }},
      {"a rename from an SKU never stored deletes nothing",
       Partial({With(Pos("N1", "P8"), [](Item& i) { i.item_code = "2001"; }), Pos("A05", "P8")}),
       "",
       {.updated = 1, .rejected = {{"N1", "products: scale item code \"2001\" belongs to both \"A04\" and \"N1\""}}},
       [](const After& a) {
         // N1 is refused for its item code after its id P8 has been remembered. The second row
         // then resolves P8 to N1, which was never stored, so the match is dropped and A05 is
         // written under its own SKU.
         EXPECT_EQ(a.products.size(), 12u);
         EXPECT_EQ(a.position.at("A05"), 4);
       }},
      {"an article pushed aside by a rename follows its own identity",
       Partial({Pos("A06", "P1", {Ean(1)}), Pos("X6", "PX", {Ean(6)})}),
       "",
       {.updated = 2, .renamed = {{"A01", "A06"}, {"A06", "X6"}}},
       [](const After& a) {
         // The first row pushes A06 aside; the second claims it from there by its barcode, so it
         // survives as X6 with position 5 and its own photo record.
         EXPECT_EQ(a.products.size(), 12u);
         EXPECT_EQ(a.position.at("X6"), 5);
         EXPECT_EQ(a.photo.at("X6"), "photos/A06.jpg");
       }},

      // What the product catalogue would refuse.
      {"rows the catalogue refuses",
       Flags(Partial({
                 Row("N1", "12,5"),
                 With(Row("N2"), [](Item& i) { i.vat = "18"; }),
                 With(Row("N3"), [](Item& i) { i.unit = "litre"; }),
                 With(Row("N4"), [](Item& i) { i.marking = "wine"; }),
                 With(Row("N5"),
                      [](Item& i) {
                        // Each value is acceptable alone; it is the pair that the catalogue
                        // refuses.
                        i.min_weight = 500;
                        i.max_weight = 100;
                      }),
                 With(Row("N6"), [](Item& i) { i.max_qty = -1; }),
                 With(Row("N7"),
                      [](Item& i) {
                        i.promo_price = "400";
                        // The date must be written year first, as in 2026-08-12.
                        i.promo_from = "12.08.2026";
                      }),
                 Pos("N8", "", {"4870000000018"}),
                 With(Row("N9"), [](Item& i) { i.group = "Вино"; }),
                 With(Row("N10"), [](Item& i) { i.item_code = "2001"; }),
                 With(Row("N11"), [](Item& i) { i.plu = "101"; }),
                 Pos("N12", "", {"0" + Ean(4)}),
                 Pos("N13", "", {Ean(20), Ean(20)}),
                 With(Row("N14", ""),
                      [](Item& i) {
                        // N14 has no price and is held, so it is not sellable and its barcodes go
                        // unchecked. The same wrong check digit gets the sellable N8 refused.
                        i.barcodes = {"4870000000018", "x", "x"};
                      }),
             }),
             false, true),
       "",
       {.created = 1,
        .review = 1,
        .rejected =
            {
                {"N1",
                 "products: N1: price: money: bad amount \"12,5\": strconv.ParseInt: parsing \"12,5\": invalid "
                 "syntax"},
                {"N2", "products: N2: unknown VAT rate \"18\" (16, 10, 5, 0, exempt)"},
                {"N3", "products: N3: unknown unit \"litre\" (piece, kg)"},
                {"N4", "products: N4: unknown marking \"wine\" (none, tobacco, beer, motor-oil, textile)"},
                {"N5", "products: N5: minWeight 500 is above maxWeight 100"},
                {"N6", "products: N6: negative maxQty"},
                {"N7",
                 "products: N7: promoFrom must be a date like 2026-08-12: parsing time \"12.08.2026\" as "
                 "\"2006-01-02\": cannot parse "
                 "\"12.08.2026\" as \"2006\""},
                {"N8",
                 "products: N8: barcode \"4870000000018\": catalog: barcode \"4870000000018\" has check digit "
                 "8, want 2"},
                {"N9", "products: N9: unknown category \"wine\" — add it to config.json or fix the spelling"},
                {"N10", "products: scale item code \"2001\" belongs to both \"A04\" and \"N10\""},
                {"N11", "products: PLU \"101\" belongs to both \"A03\" and \"N11\""},
                {"N12", "products: barcode \"0" + Ean(4) + "\" belongs to both \"A04\" and \"N12\""},
                {"N13", "products: barcode \"" + Ean(20) + "\" belongs to both \"N13\" and \"N13\""},
            }},
       [](const After& a) {
         // The repeated "x" is stored once. For the sellable N13 a repeated barcode is a refusal
         // instead.
         EXPECT_EQ(a["N14"].barcodes, (std::vector<std::string>{"4870000000018", "x"}));
       }},
      {"a code freed by an earlier row of a full feed",
       Full(Join(Rows(1, 10), {With(Row("N10"), [](Item& i) { i.item_code = "2001"; })})),
       "",
       {.created = 1, .updated = 10},
       [](const After& a) { EXPECT_EQ(a["N10"].item_code, "2001"); }},
      {"a code kept by a stored article a full feed cannot delist",
       Flags(Full({Row("A01"), Row("A02"), With(Row("A04"), [](Item& i) { i.plu = "101"; })}), false, false, true),
       "",
       {.updated = 2, .rejected = {{"A04", "products: PLU \"101\" belongs to both \"A03\" and \"A04\""}}}},
  };

  // Each case starts from a fresh fixture, so the cases do not depend on their order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same import written back through the staged tables leaves the same tables.
    Open();
    // Set after Open, so that only the import under test takes the staged path and the fixture is
    // loaded the usual way. The global is put back right after the call.
    detail::direct_changes = 0;
    auto staged = db_->Apply(c.feed);
    detail::direct_changes = kDirectChanges;
    const std::vector<std::string> staged_tables = Dump();
    // Checked for failing cases as well: the path taken for writing must not change whether an
    // import succeeds.
    EXPECT_EQ(staged.has_value(), c.error.empty());
    EXPECT_EQ(Leftovers(), "");

    // The first run's file is gone by now, which is why its dump was taken beforehand. The clock
    // has not moved, so the history rows of both runs can be equal.
    Open();
    auto got = db_->Apply(c.feed);
    EXPECT_EQ(Dump(), staged_tables);
    if (staged && got) {
      EXPECT_EQ(*staged, *got);
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_EQ(Value(*raw_, "SELECT count(*) FROM imports"), "0");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    Result want = c.want;
    // The mode and the item count always repeat the feed, so the cases leave them out of want.
    want.mode = c.feed.mode;
    want.items = static_cast<int64_t>(c.feed.items.size());
    // Compared as JSON so that a mismatch shows both accounts in readable form.
    EXPECT_EQ(base::MustEncodeJSON(ResultJSON(*got)), base::MustEncodeJSON(ResultJSON(want)));
    After after = Now();
    if (c.check) c.check(after);
    // Whatever the feed, the lane can build the catalogue it stored.
    products::Categories categories = {{"alcohol-strong", policy::Restriction(1)},
                                       {"alcohol-light", policy::Restriction(2)},
                                       {"tobacco", policy::Restriction(4)}};
    auto built = products::FromRows(*db_->Products(), {}, categories, clock_.Func());
    EXPECT_TRUE(built) << built.error().Message();
  }
}

TEST_F(FeedTest, TruncationIsATypedRefusal) {
  // Leaves out A06 to A10, five of ten, which is over the limit.
  auto got = db_->Apply(Full(Rows(1, 5)));
  ASSERT_FALSE(got);
  // Callers can get at the counts through the type and need not parse the message, so the error
  // must keep its type all the way through Apply.
  const ErrTruncated* t = base::As<ErrTruncated>(got.error());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->have, 10);
  EXPECT_EQ(t->incoming, 5);
  EXPECT_EQ(t->would_delist, 5);
  EXPECT_EQ(got.error().Message(),
            "store: this full feed lists 5 articles against 10 in the catalogue and would delist 5 of them; that "
            "usually means the export was cut short. Send it again, or set confirmTruncation if the assortment really "
            "did shrink");
  // With update-known-only the first guard is skipped and only articles with a back-office id
  // are delisted; refused rows count as missing.
  got = db_->Apply(Flags(Full({Row("A01", ""), Row("A02", ""), Row("A03")}), false, false, true));
  // The guard before delisting still applies, but two of ten is within the limit. A04 to A10 are
  // missing too and stay active, as they have no back-office id.
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->delisted, 2);  // A01 and A02 were refused, and they carry back-office ids
}

TEST_F(FeedTest, ACatalogueThatWouldNotBuildIsRolledBack) {
  // A stored article whose category the shop has since removed: no row of the feed is at fault,
  // but the catalogue the lane would load afterwards does not build.
  std::vector<products::Product> stored = Fixture();
  // Index 5 is A06, which the partial feed below does not touch.
  stored[5].categories = {"wine"};
  ASSERT_TRUE(db_->ReplaceAll(stored, std::nullopt));
  const std::string want = "products: A06: unknown category \"wine\" — add it to config.json or fix the spelling";
  for (bool preview : {true, false}) {
    Feed feed = Partial({Row("N1"), Pos("B01", "P1")});
    // The trial build belongs to the part of the run that a preview shares, so a preview fails
    // with the same message as the import itself.
    auto got = preview ? db_->Preview(feed) : db_->Apply(feed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), want);
  }
  After after = Now();
  // The failure comes while the import is still working on its copy in memory, so neither the new
  // row nor the rename has reached the database.
  EXPECT_FALSE(after.Has("N1"));
  EXPECT_TRUE(after.Has("A01"));
  EXPECT_EQ(Value(*raw_, "SELECT count(*) FROM imports"), "0");
}

TEST_F(FeedTest, PreviewTellsWhatApplyDoesAndChangesNothing) {
  // Twelve rows. A03 to A09 and B01 are updates, and the second A06 row, which renames A02 onto
  // that SKU, is the ninth. N2 is created and held for its group, N1 and N3 are refused, and A10,
  // which no row names, is delisted.
  const Feed feed =
      Flags(Full(Join(Rows(3, 9), {Pos("B01", "P1", {Ean(1)}), Pos("A06", "P2"), Row("N1", ""),
                                   With(Row("N2"), [](Item& i) { i.group = "Напитки"; }), Pos("N3", "", {Ean(1)})})),
            false, false);
  const std::vector<std::string> tables = {"products", "barcodes", "product_photos", "imports", "category_map"};
  auto dump = [&] {
    std::vector<std::string> out;
    for (const std::string& t : tables) {
      for (std::string& row : Column(*raw_, "SELECT json_array(*) FROM (SELECT * FROM " + t + " ORDER BY 1)")) {
        out.push_back(t + " " + row);
      }
    }
    return out;
  };
  const std::vector<std::string> before = dump();
  auto previewed = db_->Preview(feed);
  ASSERT_TRUE(previewed) << previewed.error().Message();
  // The import history is among these tables, so a preview must not leave a record there either.
  EXPECT_EQ(dump(), before);

  // Moving the clock shows that the account does not depend on the time, and lets the history
  // below prove that it is stamped by the import and not by the preview.
  clock_.Advance(base::minutes(5));
  auto applied = db_->Apply(feed);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(*applied, *previewed);
  EXPECT_EQ(base::MustEncodeJSON(ResultJSON(*applied)),
            R"({"mode":"full","items":12,"created":1,"updated":9,"delisted":1,"review":1,"newGroups":["Напитки"],)"
            R"("rejected":[{"sku":"N1","reason":"no price"},{"sku":"N3","reason":"barcode )" +
                Ean(1) +
                R"( already belongs to B01; free it there first"}],"renamed":[{"from":"A01","to":"B01"},)"
                R"({"from":"A02","to":"A06"}]})");
  auto history = db_->Imports(20);
  ASSERT_TRUE(history);
  EXPECT_EQ(*history, (std::vector<ImportRecord>{{"2026-12-16T22:20:16Z", "back office", "full", 12, 1, 9, 1, 1,
                                                  "2 rows rejected; new groups: Напитки"}}));
}

TEST_F(FeedTest, HistoryNoteIsEmptyWithoutRejectionsOrNewGroups) {
  ASSERT_TRUE(db_->Apply(Partial({Row("A01")})));
  auto history = db_->Imports(0);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].note, "");
  // An empty note is left out of the JSON altogether.
  EXPECT_EQ(base::MustEncodeJSON(ImportRecordJSON((*history)[0])),
            R"({"at":"2026-12-16T22:15:16Z","source":"back office","mode":"partial","items":1,"created":0,)"
            R"("updated":1,"delisted":0,"review":0})");
}

TEST_F(FeedTest, AFaultMidwayRollsBackTheWholeImport) {
  // A trigger is part of the database's schema, so one created on the raw connection also fires
  // for the writes of the DB under test.
  ASSERT_TRUE(raw_->Exec(
      "CREATE TRIGGER fault BEFORE INSERT ON products WHEN NEW.sku = 'N2' BEGIN SELECT RAISE(ABORT, 'injected'); END"));
  const std::vector<std::string> before = Column(*raw_, "SELECT sku || ' ' || disabled FROM products ORDER BY sku");
  auto got = db_->Apply(Full(Join(Rows(3, 10), {Pos("B01", "P1"), Row("N1"), Row("N2")})));
  ASSERT_FALSE(got);
  // Only the beginning is compared, because SQLite's result code follows the injected text.
  EXPECT_TRUE(got.error().Message().starts_with("store: writing \"N2\": injected")) << got.error().Message();
  EXPECT_EQ(Column(*raw_, "SELECT sku || ' ' || disabled FROM products ORDER BY sku"), before);
  // The rename of A01 to B01 moves the photo record as well, so finding it under A01 shows that
  // this was undone too.
  EXPECT_EQ(Value(*raw_, "SELECT sku FROM product_photos WHERE path = 'photos/A01.jpg'"), "A01");
  EXPECT_EQ(Value(*raw_, "SELECT count(*) FROM imports"), "0");
}

TEST_F(FeedTest, AFaultAtTheLastStepLeavesTheOldCatalogueWhole) {
  ASSERT_TRUE(raw_->Exec("CREATE TRIGGER fault BEFORE INSERT ON imports BEGIN SELECT RAISE(ABORT, 'injected'); END"));
  const std::vector<std::string> before = Dump();
  // The fault is tried on both write paths, as each has to undo its work in its own way. The
  // history row is the last thing written, so everything else is already done when the trigger
  // fires.
  for (size_t direct : {kDirectChanges, size_t{0}}) {
    SCOPED_TRACE(direct);
    detail::direct_changes = direct;
    auto got = db_->Apply(Full(Join(Rows(3, 10), {Pos("B01", "P1"), Row("N1")})));
    detail::direct_changes = kDirectChanges;
    ASSERT_FALSE(got);
    // 1811 is SQLite's extended result code for a constraint raised by a trigger: 19 + 7 * 256.
    EXPECT_EQ(got.error().Message(), "store: recording the import: injected (1811)");
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(Leftovers(), "");
  }
}

TEST_F(FeedTest, WhatAStoppedImportLeftIsClearedAtOpening) {
  const std::vector<std::string> before = Dump();
  // As a staged import leaves the file when the process dies midway: its tables partly filled,
  // the barcodes' index moved onto them.
  ASSERT_TRUE(raw_->Exec(schema::CreateStaged()));
  ASSERT_TRUE(
      raw_->Exec("INSERT INTO products_next SELECT * FROM products; "
                 "INSERT INTO barcodes_next SELECT * FROM barcodes; "
                 "CREATE TABLE products_retired (sku TEXT PRIMARY KEY)"));
  // Makes sure the setup really left something behind; otherwise the check after reopening would
  // prove nothing.
  ASSERT_NE(Leftovers(), "");
  // The old DB has to be closed first, because the clearing happens when the file is opened. The
  // raw connection stays open throughout.
  db_.reset();
  db_ = OpenDB(path_, clock_.Func());
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(Leftovers(), "");
  EXPECT_EQ(Dump(), before);
  auto got = db_->Apply(Partial({Row("N1")}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->created, 1);
}

TEST_F(FeedTest, AnImportOfManyRowsIsSwitchedInWhole) {
  // Many more rows than go back in one transaction: the new catalogue is staged and switched
  // in, and a second such import replaces it again.
  for (const std::string price : {"600", "700"}) {
    SCOPED_TRACE(price);
    std::vector<Item> rows = {Pos("B01", "P1")};
    for (int i = 2; i <= 10; ++i) rows.push_back(Row(base::Sprintf("A%02d", i), price));
    for (int i = 1; i <= 600; ++i) {
      // These barcodes are numbered 101 to 700, which keeps them clear of the fixture's 1 to 10
      // and within the three digits Ean has room for.
      rows.push_back(With(Row(base::Sprintf("N%04d", i), price), [&](Item& item) { item.barcodes = {Ean(100 + i)}; }));
    }
    auto got = db_->Apply(Full(rows));
    ASSERT_TRUE(got) << got.error().Message();
    // B01, A02 to A10 and the 600 new articles: 1 + 9 + 600.
    EXPECT_EQ(got->created + got->updated, 610);
    EXPECT_EQ(Leftovers(), "");
    EXPECT_EQ(Value(*raw_, "PRAGMA integrity_check"), "ok");
    // The switch replaces whole tables, so the references between them are checked again after it.
    EXPECT_EQ(Value(*raw_, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
    // One fewer than the rows sent, because B01 is made by Pos and keeps the default price of 500.
    EXPECT_EQ(Value(*raw_, "SELECT count(*) FROM products WHERE price = '" + price + "'"), "609");
    EXPECT_EQ(Value(*raw_, "SELECT count(*) FROM barcodes"), "600");  // the rows bring no others
    After after = Now();
    EXPECT_EQ(after.photo["B01"], "photos/A01.jpg");
    EXPECT_EQ(after.position["B01"], 0);
    EXPECT_EQ(after["N0600"].barcodes, std::vector<std::string>{Ean(700)});
  }
  EXPECT_EQ(Value(*raw_, "SELECT count(*) FROM imports"), "2");
}

TEST(DecodeFeed, Documents) {
  struct {
    // The first document shows that text after the closing brace is ignored. The others fail on an
    // unknown field, on a key in the wrong case, on a string where a number belongs and on a
    // document that breaks off after its 14 characters.
    std::string text;
    std::string error;  // empty: decodes
  } cases[] = {
      {R"({"mode":"full","source":"1C","items":[{"sku":"A","name":"Н","price":"1","barcodes":["1"],"maxQty":2}],)"
       R"("confirmTruncation":true,"holdWithoutPrice":true} trailing words)",
       ""},
      {R"({"mode":"full","items":[],"updateKnownOnly":true})",
       "store: could not read the feed: json: unknown field \"updateKnownOnly\""},
      {R"({"mode":"full","items":[{"sku":"A","Name":"x"}]})",
       "store: could not read the feed: json: unknown field \"Name\""},
      {R"({"mode":"full","items":[{"sku":"A","maxQty":"2"}]})",
       "store: could not read the feed: json: cannot unmarshal string into field items[0].maxQty of type int64"},
      {R"({"mode":"full")", "store: could not read the feed: json: incomplete JSON at offset 14"},
  };
  for (const auto& c : cases) {
    auto feed = DecodeFeed(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(feed) << feed.error().Message();
      // Only the first case decodes, so its flags can be checked here. updateKnownOnly stays false
      // because a document may not contain it; the tests set that flag in code.
      EXPECT_TRUE(feed->confirm_truncation && feed->hold_without_price && !feed->update_known_only);
      EXPECT_EQ(feed->items.at(0).max_qty, 2);
      // Encoding the feed and decoding it again must give an equal one, so the two must agree on
      // field names and on how values left out are read.
      auto again = DecodeFeed(base::MustEncodeJSON(FeedJSON(*feed)));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *feed);
      continue;
    }
    ASSERT_FALSE(feed) << c.text;
    EXPECT_EQ(feed.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace store
