// The product catalogue as the service's look-ups, picker and search, and the demonstration
// codes made from it.
#include <gtest/gtest.h>

#include "apps/lane/internal/lanestore/lanestore.h"
#include "core/catalog/gtin.h"
#include "core/config/config.h"

namespace lanestore {
namespace {

base::Time Noon() { return base::Time::FromCivil(2026, 8, 1, 12, 0, 0, 0, 5 * 3600); }

// Pairs each configured category id with its bit as a restriction, the form products::New takes
// beside the articles.
products::Categories DefaultCategories() {
  products::Categories categories;
  for (const auto& [id, bit] : config::Default().CategoryBits()) categories.emplace(id, policy::Restriction(bit));
  return categories;
}

std::shared_ptr<products::Catalog> Sample() {
  auto built = products::New(products::Sample(), DefaultCategories(), Noon);
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void; the error text is
  // read only when the build failed.
  EXPECT_TRUE(built.has_value()) << built.error().Message();
  (*built)->UsePhotos([](std::string_view sku) { return "/photos/" + std::string(sku) + ".jpg?v=1"; });
  return *built;
}

TEST(CatalogTest, AnswersAsTheCatalogueThroughEveryInterface) {
  const std::shared_ptr<products::Catalog> products = Sample();
  const std::shared_ptr<Catalog> adapter = Catalog::New(products);
  // One adapter is called through three base references, and its answers are compared with those
  // of the catalogue it wraps.
  lane::Catalog& look_ups = *adapter;
  lane::Browser& browser = *adapter;
  lane::PickerBrowser& picker = *adapter;
  const policy::RuleSet rules = *config::Default().RuleSet();

  const catalog::GTIN bread = *catalog::Normalize("4006381333900");
  EXPECT_EQ(look_ups.ByGTIN(bread), products->ByGTIN(bread).Copy());
  // Two empty answers would also be equal, so the comparison above needs this check that the
  // article exists.
  EXPECT_TRUE(look_ups.ByGTIN(bread).has_value());
  // The check digit holds: 4 + 3 × 6 = 22, and 8 brings it to 30. Normalize therefore gives a
  // value, and it is the look-up that finds nothing.
  EXPECT_EQ(look_ups.ByGTIN(*catalog::Normalize("4600000000008")), std::nullopt);
  EXPECT_EQ(look_ups.ByItemCode("01234"), products->ByItemCode("01234").Copy());
  EXPECT_TRUE(look_ups.ByItemCode("01234").has_value());
  EXPECT_EQ(look_ups.EmbeddedTemplates().Templates.size(), products->EmbeddedTemplates().Templates.size());
  EXPECT_EQ(look_ups.NameIn("beer-500", "kk"), products->NameIn("beer-500", "kk"));
  EXPECT_EQ(look_ups.NameIn("no-such", "ru"), std::nullopt);

  const products::Product first = products->All().front();
  EXPECT_EQ(browser.BySKU(first.sku), products->BySKU(first.sku).Copy());
  EXPECT_TRUE(browser.BySKU(first.sku).has_value());
  EXPECT_EQ(browser.BySKU("no-such"), std::nullopt);
  for (const products::Product& p : products->All()) {
    // An article without a PLU has no key to ask by.
    if (p.plu.empty()) continue;
    EXPECT_EQ(browser.ByPLU(p.plu), products->ByPLU(p.plu).Copy()) << p.plu;
  }
  EXPECT_EQ(browser.PhotoURL("beer-500"), "/photos/beer-500.jpg?v=1");
  EXPECT_EQ(browser.Picker("ru", rules), products->Picker("ru", rules));
  EXPECT_FALSE(browser.Picker("ru", rules).empty());
  EXPECT_EQ(browser.Search("мол", "ru", rules, 5), products->Search("мол", "ru", rules, 5));
  EXPECT_EQ(picker.InPicker(first.sku), products->InPicker(first.sku));
  // A fixed false, so the test does not rest only on the adapter and the catalogue agreeing.
  EXPECT_FALSE(picker.InPicker("bag-small"));
  EXPECT_EQ(picker.SearchPicker("а", "ru", rules, 0), products->SearchPicker("а", "ru", rules, 0));
}

TEST(CatalogTest, DemoCodesAreTheBarcodesThenTheMarkedBeerAndTheWeighedCheese) {
  const std::shared_ptr<products::Catalog> products = Sample();
  const std::vector<lane::DemoCode> codes = DemoCodes(*products);
  const std::vector<products::BarcodeRow> barcodes = products->Barcodes("ru");
  // The two extra codes are the fixed beer and cheese that follow the barcodes; ASSERT stops here
  // because the loop indexes codes by barcode position.
  ASSERT_EQ(codes.size(), barcodes.size() + 2);
  for (size_t i = 0; i < barcodes.size(); ++i) {
    EXPECT_EQ(codes[i], (lane::DemoCode{barcodes[i].name, barcodes[i].code, "ean13"})) << i;
  }
  EXPECT_EQ(codes[barcodes.size()], (lane::DemoCode{"Пиво (Data Matrix)", "01040063813339312157Hs82Kd", "datamatrix"}));
  EXPECT_EQ(codes.back(), (lane::DemoCode{"Сыр 0.482 кг (весы)", "2201234004828", "ean13"}));

  // A catalogue without articles has no barcodes, so just the two fixed codes remain: 0 + 2.
  products::File none;
  none.version = 1;
  auto empty = products::New(none, {}, Noon);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(DemoCodes(**empty).size(), 2u);
}

}  // namespace
}  // namespace lanestore
