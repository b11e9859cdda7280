/*
 * Builds catalogues from small documents and checks what they refuse, what they find and what they
 * give back. Most tests start from the Article and Document fixtures, change a few fields, pass
 * the result to New with a fixed clock and then query the catalogue. The refusals are compared as
 * whole messages, and many cases plant two faults at once to pin which check runs first. The
 * look-up tests compare items and rows with values written out by hand. The rest cover storage of
 * large and odd values, name fallback, photos and the need for a clock.
 */
#include "core/products/catalog.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/text.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"
#include "core/products/test_fixtures.h"

namespace products {
namespace {

using testing::Article;
using testing::DefaultCategories;
using testing::Document;

// Gives the message of a failed result and an empty string for a successful one, so an empty cause
// shows that the input was accepted.
template <typename T>
std::string CauseOf(const base::Result<T>& result) {
  return result ? "" : result.error().Message();
}

TEST(CatalogTest, BuildChecksInOrder) {
  // The causes are taken from the functions that produce them, so the cases below pin only the
  // text the catalogue adds in front. The asserts make sure both inputs really fail; an empty
  // cause would leave the expected messages cut short.
  const std::string bad_money = CauseOf(money::ParseTenge("1,50"));
  const std::string bad_barcode = CauseOf(catalog::Normalize("123"));
  ASSERT_FALSE(bad_money.empty());
  ASSERT_FALSE(bad_barcode.empty());

  struct Case {
    const char* name;
    std::function<void(File&)> change;  // applied to two valid articles "a" and "b"
    std::string want;                   // empty: builds
  } cases[] = {
      {"unknown value kind",
       [](File& f) {
         // The message quotes both the template's name and the value that matched no kind.
         f.embedded_barcodes = {{"w", "22IIIIIVVVVVC", "weight"}};
       },
       R"(products: embedded barcode "w": unknown value kind "weight" (weight-grams, price-tenge, price-tiyn))"},
      {"value kind read lower-cased and trimmed",
       [](File& f) {
         // Outer spaces and capitals are dropped before the comparison, so this reads as
         // "weight-grams".
         f.embedded_barcodes = {{"w", "22IIIIIVVVVVC", " Weight-Grams "}};
       },
       ""},
      {"every kind is read before the set is checked",
       [](File& f) {
         // The first pattern lacks the final C and has 12 characters instead of 13, yet the
         // unknown kind of the second template is what gets reported.
         f.embedded_barcodes = {{"w", "22IIIIIVVVVV", "weight-grams"}, {"p", "21IIIIIVVVVVC", "?"}};
       },
       R"(products: embedded barcode "p": unknown value kind "?" (weight-grams, price-tenge, price-tiyn))"},
      {"template set error unwrapped",
       [](File& f) {
         // The prefix "2X" also covers "22", so the first template would take the second one's
         // barcodes. The message comes through without a "products:" prefix.
         f.embedded_barcodes = {{"a", "2XIIIIIVVVVVC", "weight-grams"}, {"b", "22IIIIIVVVVVC", "price-tenge"}};
       },
       R"(catalog: template "a" shadows "b"; order the more specific prefix first)"},
      {"templates before products",
       [](File& f) {
         // The empty sku would be refused too, but the templates are read first.
         f.embedded_barcodes = {{"w", "22IIIIIVVVVVC", "x"}};
         f.products[0].sku = "";
       },
       R"(products: embedded barcode "w": unknown value kind "x" (weight-grams, price-tenge, price-tiyn))"},
      {"no sku", [](File& f) { f.products[1].sku = ""; }, "products: entry 1 has no sku"},
      {"no sku before promotion",
       [](File& f) {
         // Without a sku the article is named by its zero-based position, 1 for the second. The
         // date without a price is a fault as well and must not be reported first.
         f.products[1].sku = "";
         f.products[1].promo_from = "2026-08-12";
       },
       "products: entry 1 has no sku"},
      {"promotion dates without price", [](File& f) { f.products[0].promo_to = "2026-08-18"; },
       "products: a: promotion dates without a promotional price"},
      {"bad promotional price", [](File& f) { f.products[0].promo_price = "1,50"; },
       "products: a: promoPrice: " + bad_money},
      {"negative promotional price", [](File& f) { f.products[0].promo_price = "-1"; },
       "products: a: negative promotional price"},
      {"first day not a date",
       [](File& f) {
         // The price is set so that the date is the only fault; a date alone is refused for having
         // no promotional price.
         f.products[0].promo_price = "90";
         f.products[0].promo_from = "12.08.2026";
       },
       R"(products: a: promoFrom must be a date like 2026-08-12: parsing time "12.08.2026" as "2006-01-02": cannot parse "12.08.2026" as "2006")"},
      {"last day does not exist",
       [](File& f) {
         // Well formed, but February has no 30th day, so the message differs from that of a text
         // that is no date at all.
         f.products[0].promo_price = "90";
         f.products[0].promo_to = "2026-02-30";
       },
       R"(products: a: promoTo must be a date like 2026-08-18: parsing time "2026-02-30": day out of range)"},
      {"ends before it starts",
       [](File& f) {
         // The range is reversed by a single day, the smallest one to be refused.
         f.products[0].promo_price = "90";
         f.products[0].promo_from = "2026-08-12";
         f.products[0].promo_to = "2026-08-11";
       },
       "products: a: the promotion ends (2026-08-11) before it starts (2026-08-12)"},
      {"one-day promotion",
       [](File& f) {
         // Equal first and last days are accepted, as opposed to the case above.
         f.products[0].promo_price = "90";
         f.products[0].promo_from = "2026-08-12";
         f.products[0].promo_to = "2026-08-12";
       },
       ""},
      {"duplicate sku", [](File& f) { f.products[1].sku = "a"; }, R"(products: duplicate sku "a")"},
      {"promotion before duplicate sku",
       [](File& f) {
         // The second article now carries the sku "a", so the "a" in the expected message is the
         // second one, whose promotion is checked before its sku is compared.
         f.products[1].sku = "a";
         f.products[1].promo_price = "-1";
       },
       "products: a: negative promotional price"},
      {"duplicate sku before conversion",
       [](File& f) {
         // The unreadable price would fail in Check, which therefore must run after the duplicate
         // test.
         f.products[1].sku = "a";
         f.products[1].price = "x";
       },
       R"(products: duplicate sku "a")"},
      {"bad price", [](File& f) { f.products[0].price = "1,50"; }, "products: a: price: " + bad_money},
      {"negative price", [](File& f) { f.products[0].price = "-5"; }, "products: a: negative price -5.00"},
      {"price before VAT",
       [](File& f) {
         // "-5" parses as money and fails only on its sign, still ahead of the VAT name.
         f.products[0].price = "-5";
         f.products[0].vat = "12";
       },
       "products: a: negative price -5.00"},
      {"unknown VAT", [](File& f) { f.products[0].vat = "12"; },
       R"(products: a: unknown VAT rate "12" (16, 10, 5, 0, exempt))"},
      {"empty VAT", [](File& f) { f.products[0].vat = ""; },
       R"(products: a: unknown VAT rate "" (16, 10, 5, 0, exempt))"},
      {"VAT before unit",
       [](File& f) {
         f.products[0].vat = "12";
         f.products[0].unit = "";
       },
       R"(products: a: unknown VAT rate "12" (16, 10, 5, 0, exempt))"},
      {"no unit", [](File& f) { f.products[0].unit = ""; }, "products: a: unit is required (piece, kg)"},
      {"unit is case-sensitive", [](File& f) { f.products[0].unit = "KG"; },
       R"(products: a: unknown unit "KG" (piece, kg))"},
      {"unit before names",
       [](File& f) {
         f.products[0].unit = "l";
         f.products[0].names.clear();
       },
       R"(products: a: unknown unit "l" (piece, kg))"},
      {"no names", [](File& f) { f.products[0].names.clear(); }, "products: a: has no names"},
      {"only empty names still build",
       [](File& f) {
         // The map has an entry, which is all that the check asks for; the name shown later falls
         // back to the sku.
         f.products[0].names = {{"ru", ""}};
       },
       ""},
      {"names before categories",
       [](File& f) {
         f.products[0].names.clear();
         f.products[0].categories = {"nope"};
       },
       "products: a: has no names"},
      {"unknown category",
       [](File& f) {
         // The first id is known and the second differs only in its capital, so category ids are
         // compared exactly.
         f.products[0].categories = {"tobacco", "Tobacco"};
       },
       R"(products: a: unknown category "Tobacco" — add it to config.json or fix the spelling)"},
      {"category before marking",
       [](File& f) {
         f.products[0].categories = {"nope"};
         f.products[0].marking = "snus";
       },
       R"(products: a: unknown category "nope" — add it to config.json or fix the spelling)"},
      {"unknown marking", [](File& f) { f.products[0].marking = "snus"; },
       R"(products: a: unknown marking "snus" (none, tobacco, beer, motor-oil, textile))"},
      {"marking before maxQty",
       [](File& f) {
         // Marking is looked up before the numeric bounds are tested.
         f.products[0].marking = "snus";
         f.products[0].max_qty = -1;
       },
       R"(products: a: unknown marking "snus" (none, tobacco, beer, motor-oil, textile))"},
      {"negative maxQty", [](File& f) { f.products[0].max_qty = -1; }, "products: a: negative maxQty"},
      {"maxQty before weights",
       [](File& f) {
         f.products[0].max_qty = -1;
         f.products[0].min_weight = -1;
       },
       "products: a: negative maxQty"},
      {"negative minWeight", [](File& f) { f.products[0].min_weight = -1; }, "products: a: negative weight bound"},
      {"negative maxWeight", [](File& f) { f.products[0].max_weight = -1; }, "products: a: negative weight bound"},
      {"min above max",
       [](File& f) {
         // Both bounds are valid alone; only the pair is refused, since 200 is above zero and
         // below 500.
         f.products[0].min_weight = 500;
         f.products[0].max_weight = 200;
       },
       "products: a: minWeight 500 is above maxWeight 200"},
      {"no upper bound", [](File& f) { f.products[0].min_weight = 500; }, ""},
      {"conversion before barcodes",
       [](File& f) {
         // Every check of the article's own fields comes before its barcodes are read.
         f.products[0].max_qty = -1;
         f.products[0].barcodes = {"123"};
       },
       "products: a: negative maxQty"},
      {"bad barcode", [](File& f) { f.products[0].barcodes = {"123"}; },
       R"(products: a: barcode "123": )" + bad_barcode},
      {"same barcode, another form",
       [](File& f) {
         // Both spellings normalize to the same 14 digits, so they collide. The message quotes the
         // later one as it was written.
         f.products[0].barcodes = {"4006381333931"};
         f.products[1].barcodes = {"04006381333931"};
       },
       R"(products: barcode "04006381333931" belongs to both "a" and "b")"},
      {"same barcode twice in one article",
       [](File& f) {
         // A repeated barcode is refused even within one article, which is then named as both
         // owners.
         f.products[0].barcodes = {"4006381333931", "4006381333931"};
       },
       R"(products: barcode "4006381333931" belongs to both "a" and "a")"},
      {"same barcode, one disabled",
       [](File& f) {
         // A disabled article does not claim its barcodes, so the other one may use them.
         f.products[0].barcodes = {"4006381333931"};
         f.products[0].disabled = true;
         f.products[1].barcodes = {"4006381333931"};
       },
       ""},
      {"same barcode, one held",
       [](File& f) {
         f.products[0].barcodes = {"4006381333931"};
         f.products[1].barcodes = {"4006381333931"};
         f.products[1].needs_review = true;
       },
       ""},
      {"held article's codes are not checked",
       [](File& f) {
         // "123" would be refused on an article that is on sale.
         f.products[0].barcodes = {"123"};
         f.products[0].needs_review = true;
       },
       ""},
      {"held article's price is checked",
       [](File& f) {
         // Being held spares an article the code checks only; its price still has to be valid.
         f.products[0].price = "-1";
         f.products[0].needs_review = true;
       },
       "products: a: negative price -1.00"},
      {"disabled article's category is checked",
       [](File& f) {
         // "beer" is a marking name but not a known category here, and disabling the article does
         // not hide that.
         f.products[1].categories = {"beer"};
         f.products[1].disabled = true;
       },
       R"(products: b: unknown category "beer" — add it to config.json or fix the spelling)"},
      {"barcode before item code",
       [](File& f) {
         // The second article has a bad barcode and a taken item code; the barcode is reported.
         f.products[0].item_code = "01234";
         f.products[1].item_code = "01234";
         f.products[1].barcodes = {"123"};
       },
       R"(products: b: barcode "123": )" + bad_barcode},
      {"duplicate item code",
       [](File& f) {
         f.products[0].item_code = "01234";
         f.products[1].item_code = "01234";
       },
       R"(products: scale item code "01234" belongs to both "a" and "b")"},
      {"item codes are exact",
       [](File& f) {
         // The leading zero counts, so these are two different codes.
         f.products[0].item_code = "01234";
         f.products[1].item_code = "1234";
       },
       ""},
      {"item code before PLU",
       [](File& f) {
         // Both codes clash, and the item code is compared first.
         f.products[0].item_code = "7";
         f.products[0].plu = "4011";
         f.products[1].item_code = "7";
         f.products[1].plu = "4011";
       },
       R"(products: scale item code "7" belongs to both "a" and "b")"},
      {"duplicate PLU",
       [](File& f) {
         f.products[0].plu = "4011";
         f.products[1].plu = "4011";
       },
       R"(products: PLU "4011" belongs to both "a" and "b")"},
      {"PLUs are exact",
       [](File& f) {
         // The trailing space makes a different PLU; the document's text is not trimmed.
         f.products[0].plu = "4011";
         f.products[1].plu = "4011 ";
       },
       ""},
      {"earlier article's fault first",
       [](File& f) {
         // Articles are converted one after another: the first one's VAT is reported although
         // price comes before VAT within a single article.
         f.products[0].vat = "x";
         f.products[1].price = "x";
       },
       R"(products: a: unknown VAT rate "x" (16, 10, 5, 0, exempt))"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh document, so no change leaks into the next.
    File doc = Document({Article("a"), Article("b")});
    c.change(doc);
    auto built = New(doc, DefaultCategories(), testing::FixedClock());
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(built.has_value()) << c.name << ": " << built.error().Message();
    } else {
      // The assert has to come first, because the next line reads the error. It ends the whole
      // test, so later cases do not run after it fails.
      ASSERT_FALSE(built.has_value()) << c.name;
      EXPECT_EQ(built.error().Message(), c.want) << c.name;
    }
  }
}

TEST(CatalogTest, WrappedCausesStayReachable) {
  File doc = Document({Article("a", "A", "1,50")});
  auto built = New(doc, DefaultCategories(), testing::FixedClock());
  ASSERT_FALSE(built.has_value());
  // The syntax error must stay reachable through the "%w" wrapping, not just appear in the text.
  EXPECT_TRUE(base::Is(built.error(), base::ErrSyntax()));
}

TEST(CatalogTest, EmptyCatalogFindsNothing) {
  auto built = New(File{}, {}, testing::FixedClock());
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  // The first star opens the result and the second the pointer inside; the reference is good only
  // while built lives.
  const Catalog& c = **built;
  EXPECT_EQ(c.Count(), 0u);
  EXPECT_TRUE(c.All().empty());
  EXPECT_FALSE(c.ByGTIN(catalog::GTIN("04006381333931")).has_value());
  EXPECT_FALSE(c.ByItemCode("01234").has_value());
  EXPECT_FALSE(c.BySKU("a").has_value());
  EXPECT_FALSE(c.ByPLU("4011").has_value());
  EXPECT_FALSE(c.NameIn("a", "ru").has_value());
  EXPECT_TRUE(c.Barcodes("ru").empty());
  EXPECT_TRUE(c.Picker("ru", testing::DefaultRules()).empty());
  EXPECT_TRUE(c.Search("a", "ru", testing::DefaultRules(), 0).empty());
  EXPECT_EQ(c.File().version, 1);
  EXPECT_TRUE(c.EmbeddedTemplates().Templates.empty());
}

// Articles: a counted beer with two barcodes, a weighed cheese by item code, bananas by PLU,
// a disabled and a held article sharing the beer's codes.
File LookupDocument() {
  Product beer = Article("beer", "Пиво", "700");
  beer.ntin = "KZ-1";
  beer.names["en"] = "Beer";
  beer.barcodes = {"4006381333931", "96385074"};
  // Spaces and capitals here and in the marking exercise the lenient reading of table names in a
  // full build.
  beer.vat = " Exempt ";
  beer.categories = {"alcohol-light", "tobacco"};
  beer.marking = "Beer";
  beer.max_qty = 24;

  Product cheese = Article("cheese", "Сыр", "3200.50");
  cheese.unit = "kg";
  cheese.item_code = "01234";
  cheese.min_weight = 50;
  cheese.max_weight = 5000;
  cheese.vat = "10";

  Product banana = Article("banana", "Бананы", "990");
  banana.unit = "kg";
  banana.plu = "4011";

  Product trailing = Article("trailing", "Пробел", "10");
  // Kept with its space, while a look-up trims what it is asked for, so neither "4012" nor "4012 "
  // finds this article.
  trailing.plu = "4012 ";

  Product off = Article("off", "Выключен", "5");
  // Takes over the codes of three articles on sale; the build must accept that and the look-ups
  // must ignore it.
  off.disabled = true;
  off.barcodes = {"4006381333931"};
  off.item_code = "01234";
  off.plu = "4011";

  Product held = Article("held", "Задержан", "5");
  held.needs_review = true;
  held.review_reason = "unmapped group";
  held.barcodes = {"4006381333931"};

  File f = Document({beer, cheese, banana, trailing, off, held});
  // Set to 0 so that LookUps can see it come back as 1.
  f.version = 0;
  return f;
}

TEST(CatalogTest, LookUps) {
  auto built = New(LookupDocument(), DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  const Catalog& c = **built;
  // Six articles are given, but the disabled and the held one are not counted.
  EXPECT_EQ(c.Count(), 4u);

  basket::ItemToAdd beer;
  beer.sku = "beer";
  beer.ntin = "KZ-1";
  beer.name = "Пиво";
  beer.unit = "796";
  // Quantities are in thousandths, so one piece is 1000 and the limit of 24 below becomes 24000.
  // Money is in hundredths: "700" is 70000.
  beer.qty = money::Qty(1000);
  beer.unit_price = money::Amount(70000);
  beer.vat_rate = money::VATRate(-1);
  // The union of the bits of the two categories, alcohol-light and tobacco.
  beer.restrictions = policy::Restriction(2 | 4);
  beer.marking = policy::MarkingType::kBeer;
  beer.max_qty = money::Qty(24000);

  // The 8-digit barcode is found under its 14-digit form, padded with zeros, and the item carries
  // the barcode it was asked by.
  auto by_gtin = c.ByGTIN(catalog::GTIN("00000096385074"));
  ASSERT_TRUE(by_gtin.has_value());
  basket::ItemToAdd want = beer;
  want.gtin = catalog::GTIN("00000096385074");
  EXPECT_EQ(*by_gtin, want);
  EXPECT_FALSE(c.ByGTIN(catalog::GTIN("4006381333931")).has_value()) << "the look-up is exact";

  auto by_sku = c.BySKU("beer");
  ASSERT_TRUE(by_sku.has_value());
  want.gtin = catalog::GTIN("04006381333931");  // the first barcode
  EXPECT_EQ(*by_sku, want);
  EXPECT_FALSE(c.BySKU("Beer").has_value());

  auto cheese = c.ByItemCode("01234");
  ASSERT_TRUE(cheese.has_value());
  EXPECT_EQ(cheese->sku, "cheese");
  // The cheese has no barcode, so its item has an empty GTIN.
  EXPECT_TRUE(cheese->gtin.Empty());
  EXPECT_EQ(cheese->unit, "166");
  EXPECT_TRUE(cheese->weighed);
  EXPECT_EQ(cheese->unit_price, money::Amount(320050));
  EXPECT_EQ(cheese->vat_rate, money::VATRate(1000));
  EXPECT_EQ(cheese->min_weight, money::Qty(50));
  EXPECT_EQ(cheese->max_weight, money::Qty(5000));
  EXPECT_EQ(cheese->marking, policy::MarkingType::kNone);
  EXPECT_FALSE(c.ByItemCode("1234").has_value());

  struct PLUCase {
    const char* plu;
    // An empty string stands for a miss, which the comparison below relies on.
    const char* want;  // empty: not found
  } plus[] = {{"4011", "banana"}, {" 4011\t", "banana"}, {"4012", ""}, {"4012 ", ""}, {"", ""}};
  for (const PLUCase& p : plus) {
    auto got = c.ByPLU(p.plu);
    EXPECT_EQ(got ? got->sku : "", p.want) << base::Quote(p.plu);
  }
  EXPECT_TRUE(c.ByPLU("4011")->gtin.Empty());

  // Disabled and held articles are known by name only.
  for (const char* sku : {"off", "held"}) {
    EXPECT_FALSE(c.BySKU(sku).has_value()) << sku;
    EXPECT_TRUE(c.NameIn(sku, "ru").has_value()) << sku;
  }
  // The codes shared with the disabled and held articles lead to the ones on sale.
  EXPECT_EQ(c.ByGTIN(catalog::GTIN("04006381333931"))->sku, "beer");
  EXPECT_EQ(c.ByItemCode("01234")->sku, "cheese");
  EXPECT_EQ(c.ByPLU("4011")->sku, "banana");
  // It has no English name, so the Russian one is given.
  EXPECT_EQ(c.NameIn("off", "en"), "Выключен");
  EXPECT_EQ(c.NameIn("beer", "en"), "Beer");
  EXPECT_FALSE(c.NameIn("none", "ru").has_value());

  ASSERT_EQ(c.NeedsReview().size(), 1u);
  EXPECT_EQ(c.NeedsReview()[0].sku, "held");

  std::vector<BarcodeRow> rows = c.Barcodes("en");
  // The held article is listed but the disabled one is not, and the barcodes appear as written,
  // not padded to 14 digits.
  std::vector<BarcodeRow> want_rows = {
      {"beer", "Beer", "4006381333931"}, {"beer", "Beer", "96385074"}, {"held", "Задержан", "4006381333931"}};
  EXPECT_EQ(rows, want_rows);

  // A second call builds an equal document to compare with; only the version is expected to
  // differ.
  File doc = LookupDocument();
  File back = c.File();
  EXPECT_EQ(back.version, 1) << "version 0 reads as 1";
  back.version = 0;
  EXPECT_EQ(back, doc);
  EXPECT_EQ(c.All(), doc.products);
}

// The catalogue keeps its articles packed; every field comes back as it was given, whatever
// its size or sign, and so does the order of the articles and of their lists.
TEST(CatalogTest, KeepsEveryArticleWhole) {
  Product full = testing::Article("full", std::string(70000, 'x'));  // larger than a storage block
  full.ntin = "KZ-NTIN-1";
  full.pos_id = "pos-1";
  // Stored as an empty name and returned so by All(), though NameIn falls back to the Russian one.
  full.names["kk"] = "";
  // The explicit length of 10 keeps the part after the NUL; a plain literal would end at "nul".
  full.names["en"] = std::string("nul\0inside", 10);
  full.barcodes = {"4006381333931", "96385074"};
  full.item_code = "01234";
  full.plu = "4011";
  full.promo_price = "90";
  full.promo_from = "2026-08-01";
  full.promo_to = "2026-08-31";
  // Deliberately not in alphabetical order, so a sorted list would be noticed.
  full.categories = {"tobacco", "alcohol-light"};
  full.marking = "tobacco";
  // Too large for 32 bits, so a narrowed field would lose it.
  full.max_qty = 1LL << 40;
  full.min_weight = 0;
  full.max_weight = INT64_MAX;
  full.group = "Группа";
  full.in_picker = true;
  full.source_group = "src";
  Product held = testing::Article("held");
  held.needs_review = true;
  held.review_reason = "why";
  held.max_qty = 3;
  Product off = testing::Article("off");
  off.disabled = true;
  off.unit = "kg";
  // With no usable name at all, NameIn gives the sku.
  off.names = {{"ru", ""}};
  std::vector<Product> products = {full, held, off};
  // The skus run from n0 to n2999, which makes n3000 below the first one that must not be found.
  for (int i = 0; i < 3000; ++i)
    products.push_back(testing::Article("n" + std::to_string(i), "Имя " + std::to_string(i)));
  auto built = New(Document(products), testing::DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  const Catalog& c = **built;
  EXPECT_EQ(c.All(), products);
  EXPECT_EQ(c.NeedsReview(), std::vector<Product>{held});
  EXPECT_EQ(c.NameIn("full", "kk"), std::string(70000, 'x')) << "an empty name falls back";
  EXPECT_EQ(c.NameIn("full", "en"), std::string("nul\0inside", 10));
  EXPECT_EQ(c.NameIn("off", "ru"), "off");
  EXPECT_EQ(c.NameIn("n2999", "ru"), "Имя 2999");
  ASSERT_TRUE(c.BySKU("n1234"));
  EXPECT_EQ(c.BySKU("n1234")->name, "Имя 1234");
  EXPECT_EQ(c.ByPLU("4011")->sku, "full");
  EXPECT_EQ(c.ByItemCode("01234")->sku, "full");
  EXPECT_FALSE(c.BySKU("held"));
  EXPECT_FALSE(c.BySKU("n3000"));
}

TEST(CatalogTest, Photos) {
  auto built = New(Document({Article("a")}), {}, testing::FixedClock());
  ASSERT_TRUE(built.has_value());
  Catalog& c = **built;
  // Before a photo source is set, the URL is empty rather than an error.
  EXPECT_EQ(c.PhotoURL("a"), "");
  c.UsePhotos([](std::string_view sku) { return "/photos/" + std::string(sku) + ".jpg?v=3"; });
  EXPECT_EQ(c.PhotoURL("a"), "/photos/a.jpg?v=3");
}

TEST(CatalogTest, RefusesNoClock) {
  // Without a clock the promotions would be judged by a time nobody chose.
  auto built = New(Document({Article("a")}), {}, nullptr);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().Message(), "products: no clock");
  // An empty base::Clock must be refused just like nullptr, and through this second way of
  // building too.
  auto rows = FromRows({Article("a")}, {}, {}, base::Clock());
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().Message(), "products: no clock");
}

TEST(ProductTest, NameFallsBack) {
  // The order is the asked language, Russian, another name that is there, then the sku. Empty
  // names count as absent at each step: an empty "en" gives the Russian name, and two empty names
  // give "sku-1".
  struct Case {
    std::map<std::string, std::string> names;
    const char* language;
    const char* want;
  } cases[] = {
      {{{"kk", "Сүт"}, {"ru", "Молоко"}, {"en", "Milk"}}, "kk", "Сүт"},
      {{{"kk", "Сүт"}, {"ru", "Молоко"}, {"en", ""}}, "en", "Молоко"},
      {{{"kk", "Сүт"}}, "en", "Сүт"},
      {{{"kk", ""}, {"ru", ""}}, "en", "sku-1"},
      {{}, "ru", "sku-1"},
  };
  for (const Case& c : cases) {
    Product p;
    p.sku = "sku-1";
    p.names = c.names;
    EXPECT_EQ(p.Name(c.language), c.want) << c.language;
  }
  Product kg;
  kg.unit = "kg";
  EXPECT_TRUE(kg.ByWeight());
  // The unit is compared exactly, in line with Check, which refuses "KG".
  kg.unit = "KG";
  EXPECT_FALSE(kg.ByWeight());
}

// The order is part of what is checked: the table's own, not a sorted one.
TEST(CatalogTest, VATNames) { EXPECT_EQ(VATNames(), (std::vector<std::string>{"16", "10", "5", "0", "exempt"})); }

TEST(CatalogTest, FromRowsIsVersionOne) {
  auto built = FromRows({Article("a")}, {{"w", "22IIIIIVVVVVC", "weight-grams"}}, {}, testing::FixedClock());
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  // FromRows takes no version, so the document it gives back must carry 1.
  EXPECT_EQ((*built)->File().version, 1);
  ASSERT_EQ((*built)->EmbeddedTemplates().Templates.size(), 1u);
  // The template holds the kind itself, already converted from its name.
  EXPECT_EQ((*built)->EmbeddedTemplates().Templates[0].Value, catalog::ValueKind::kWeightGrams);
}

}  // namespace
}  // namespace products
