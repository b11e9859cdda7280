/*
 * Checks the sample price file by building a catalogue from it, with the default categories and a
 * fixed clock, and querying the result. Most tests start from SampleCatalog and assert its pointer
 * before using it, since it is null when the build fails. The expected counts, names and prices
 * repeat rows of the table in Sample, so a change to that table usually needs a matching change
 * here.
 */
#include <gtest/gtest.h>

#include "core/catalog/embedded.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/products/test_fixtures.h"

namespace products {
namespace {

using testing::DefaultCategories;
using testing::DefaultRules;

std::shared_ptr<Catalog> SampleCatalog() {
  auto built = New(Sample(), DefaultCategories(), testing::FixedClock());
  // EXPECT is used because ASSERT cannot return from a function with a result; the null pointer
  // tells the caller instead. The streamed error is evaluated only when the check fails, so a
  // successful build never touches it.
  EXPECT_TRUE(built.has_value()) << built.error().Message();
  return built ? *built : nullptr;
}

TEST(SampleTest, BuildsUnderTheDefaultCategories) {
  auto c = SampleCatalog();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->All().size(), 14u);
  EXPECT_EQ(c->Count(), 14u);
  EXPECT_EQ(c->File().version, 1);
  ASSERT_EQ(c->EmbeddedTemplates().Templates.size(), 2u);
  EXPECT_TRUE(c->EmbeddedTemplates().Validate());
  for (const Product& p : c->All()) {
    EXPECT_FALSE(p.ntin.empty()) << p.sku;
    EXPECT_EQ(p.names.size(), 3u) << p.sku;
    // Sample prices are whole tenge, written without a decimal point.
    EXPECT_EQ(p.price.find('.'), std::string::npos) << p.sku;
    EXPECT_LE(p.barcodes.size(), 1u) << p.sku;
    // The two bags are the only articles kept out of the picker, recognised here by their SKU
    // prefix.
    EXPECT_EQ(p.in_picker, !p.sku.starts_with("bag-")) << p.sku;
    for (const std::string& code : p.barcodes) {
      EXPECT_TRUE(c->ByGTIN(*catalog::Normalize(code)).has_value()) << code;
    }
  }
  // Pins the computed check digit. The body 400638133390, weighted 1, 3, 1, 3 and so on, sums to
  // 80, already a multiple of ten, so the digit is 0.
  EXPECT_EQ(c->All()[0].barcodes, std::vector<std::string>{"4006381333900"}) << "bread";
}

TEST(SampleTest, FreshDocumentOnEveryCall) {
  File first = Sample();
  // Emptying one document would show up in the next call if Sample handed out shared data.
  first.products.clear();
  EXPECT_EQ(Sample().products.size(), 14u);
  EXPECT_EQ(Sample(), Sample());
}

TEST(SampleTest, ScansAndLooksUps) {
  auto c = SampleCatalog();
  ASSERT_TRUE(c);
  auto beer = c->ByGTIN(*catalog::Normalize("4006381333931"));
  ASSERT_TRUE(beer.has_value());
  EXPECT_EQ(beer->sku, "beer-500");
  EXPECT_EQ(beer->restrictions, policy::Restriction(2));
  EXPECT_EQ(beer->marking, policy::MarkingType::kBeer);

  // A weight label: 22, item code 01234, weight 00040 grams, check digit.
  const std::string body =
      "2201234"
      "00040";
  // The body 220123400040 has the weighted sum 30, so the check digit is 0 and the full code is
  // 2201234000400.
  std::string code = body + *catalog::CheckDigit(body);
  auto label = c->EmbeddedTemplates().Decode(code);
  ASSERT_TRUE(label.has_value()) << label.error().Message();
  // Decoding without an error is not enough: Matched must also be true before the fields of Code
  // are read.
  ASSERT_TRUE(label->Matched);
  EXPECT_EQ(label->Code.Template, "weight-22");
  auto cheese = c->ByItemCode(label->Code.ItemCode);
  ASSERT_TRUE(cheese.has_value());
  EXPECT_EQ(cheese->sku, "cheese-loose");
  EXPECT_EQ(cheese->min_weight, money::Qty(50));
  EXPECT_EQ(cheese->max_weight, money::Qty(5000));
  // The look-up by item code succeeds although the label's 40 grams lie below the minimum of 50;
  // it receives only the code, so comparing the weight is a separate step.
  EXPECT_LT(label->Code.Weight, cheese->min_weight) << "0.040 kg is implausible";

  auto banana = c->ByPLU("4011");
  ASSERT_TRUE(banana.has_value());
  EXPECT_EQ(banana->sku, "banana");
  EXPECT_TRUE(banana->weighed);
  EXPECT_EQ(banana->unit, "166");

  auto water = c->BySKU("water-05");
  ASSERT_TRUE(water.has_value());
  // Quantities count thousandths, so 24 pieces become 24000, just as 50 grams of a kilogram
  // article are 50.
  EXPECT_EQ(water->max_qty, money::Qty(24000));
  // Rates count hundredths of a percent: "5" becomes 500 and "16" becomes 1600.
  EXPECT_EQ(c->BySKU("aspirin")->vat_rate, money::VATRate(500));
}

// Whole items as the look-ups hand them to the basket.
TEST(SampleTest, LookedUpItemsWhole) {
  auto c = SampleCatalog();
  ASSERT_TRUE(c);
  basket::ItemToAdd cheese;
  cheese.sku = "cheese-loose";
  cheese.ntin = "KZ-NTIN-0006";
  cheese.name = "Сыр (весовой)";
  cheese.unit = "166";
  cheese.qty = money::Qty(1000);
  // Amounts count hundredths of a tenge, so the text "3200" becomes 320000. The quantity of 1000
  // above is one whole unit, here one kilogram.
  cheese.unit_price = money::Amount(320000);
  cheese.vat_rate = money::VATRate(1600);
  cheese.min_weight = money::Qty(50);
  cheese.max_weight = money::Qty(5000);
  cheese.weighed = true;

  // Starts as a copy of cheese, so unit, quantity, VAT rate and the weighed flag are expected to
  // be equal. A field newly set on cheese reaches this expectation too.
  basket::ItemToAdd banana = cheese;
  banana.sku = "banana";
  banana.ntin = "KZ-NTIN-0010";
  banana.name = "Бананы";
  banana.unit_price = money::Amount(99000);
  banana.min_weight = money::Qty(100);
  banana.max_weight = money::Qty(8000);

  basket::ItemToAdd cigarettes;
  cigarettes.sku = "cigarettes-20";
  cigarettes.ntin = "KZ-NTIN-0008";
  // The 13-digit barcode 4870201122339 with a leading zero, which is the 14-digit form the
  // catalogue stores.
  cigarettes.gtin = catalog::GTIN("04870201122339");
  cigarettes.name = "Сигареты №20";
  cigarettes.unit = "796";
  cigarettes.qty = money::Qty(1000);
  cigarettes.unit_price = money::Amount(110000);
  cigarettes.vat_rate = money::VATRate(1600);
  cigarettes.restrictions = policy::Restriction(4);
  cigarettes.marking = policy::MarkingType::kTobacco;

  basket::ItemToAdd bag;
  bag.sku = "bag-small";
  bag.ntin = "KZ-NTIN-0013";
  bag.name = "Пакет малый";
  bag.unit = "796";
  bag.qty = money::Qty(1000);
  bag.unit_price = money::Amount(2000);
  bag.vat_rate = money::VATRate(1600);

  // Whole items are compared, so a field left unset above must also have its default value in the
  // catalogue's answer.
  EXPECT_EQ(c->ByItemCode("01234"), cheese);
  EXPECT_EQ(c->ByPLU("4011"), banana);
  EXPECT_EQ(c->BySKU("banana"), banana);
  EXPECT_EQ(c->BySKU("cigarettes-20"), cigarettes);
  EXPECT_EQ(c->ByGTIN(catalog::GTIN("04870201122339")), cigarettes);
  EXPECT_EQ(c->BySKU("bag-small"), bag);
}

TEST(SampleTest, PickerGroups) {
  auto c = SampleCatalog();
  ASSERT_TRUE(c);
  auto groups = c->Picker("ru", DefaultRules());
  std::vector<std::string> names;
  for (const Group& g : groups) names.push_back(g.name);
  // Groups appear in the order of their first article in the file, not alphabetically. "Пакеты" is
  // absent because neither bag is offered in the picker.
  EXPECT_EQ(names, (std::vector<std::string>{"Выпечка", "Молочное", "Напитки", "Аптека", "Алкоголь", "Табак", "Весовые",
                                             "Фрукты и овощи"}));
  // Group 2 is "Напитки": water and the energy drink share it although other groups' articles
  // stand between them in the file.
  ASSERT_EQ(groups[2].entries.size(), 2u);
  EXPECT_EQ(groups[2].entries.back().sku, "energy-05");
  EXPECT_EQ(groups[2].entries.back().min_age, 18);
  // Group 7 holds banana, apple and potato; potato joins it even though the bags come before it in
  // the file.
  EXPECT_EQ(groups[7].entries.size(), 3u);
  for (const Group& g : groups) {
    for (const Entry& e : g.entries) EXPECT_FALSE(e.sku.starts_with("bag-")) << e.sku;
  }
}

TEST(SampleTest, NeedsEveryCategoryItNames) {
  Categories categories = DefaultCategories();
  // Removing one category from a local copy is the only difference from the build in
  // SampleCatalog, so the failure can be pinned to energy-05, the one article that names it.
  categories.erase("energy-drinks");
  auto built = New(Sample(), categories, testing::FixedClock());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().Message(),
            R"(products: energy-05: unknown category "energy-drinks" — add it to config.json or fix the spelling)");
}

}  // namespace
}  // namespace products
