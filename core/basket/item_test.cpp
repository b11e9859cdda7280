/*
 * Pins the JSON form of ItemToAdd and the two source predicates. Beer() supplies a filled record;
 * the tests compare its exact text, send it and two other records through encode, parse and read,
 * and run a round-trip check on the JSON table itself. Hand-written JSON then checks what the
 * reader tolerates and which messages it gives on a wrong type. The exact texts make a change of
 * key, key order or number form fail here.
 */
#include "core/basket/item.h"

#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"
#include "core/basket/basket_json.h"

namespace basket {
namespace {

// Fields are set by name in declaration order, which C++ requires of designated initializers, so a
// field moved in the struct must move here too. list_price is above unit_price, 52000 against
// 45000, as for an article on promotion.
ItemToAdd Beer() {
  return ItemToAdd{.sku = "beer-500",
                   .ntin = "0200000000017",
                   .gtin = catalog::GTIN("04006381333931"),
                   .name = "Пиво 0,5 л",
                   .unit = "796",
                   .qty = money::Qty(1000),
                   .unit_price = money::Amount(45000),
                   .list_price = money::Amount(52000),
                   .discount = money::Amount(0),
                   .vat_rate = money::VATRate(1600),
                   .restrictions = policy::kAlcoholLight,
                   .marking = policy::MarkingType::kBeer,
                   .max_qty = money::Qty(6000),
                   .min_weight = money::Qty(0),
                   .max_weight = money::Qty(0),
                   .packaging = false,
                   .weighed = false,
                   .embedded_template = "",
                   .scanned_code = "4006381333931",
                   .weight_source = ""};
}

TEST(ItemToAddJSON, EveryKeyInFieldOrder) {
  EXPECT_EQ(base::MustEncodeJSON(ItemToAddJSON(Beer())),
            R"({"SKU":"beer-500","NTIN":"0200000000017","GTIN":"04006381333931","Name":"Пиво 0,5 л","Unit":"796",)"
            R"("Qty":1000,"UnitPrice":45000,"ListPrice":52000,"Discount":0,"VATRate":1600,"Restrictions":2,)"
            R"("Marking":2,"MaxQty":6000,"MinWeight":0,"MaxWeight":0,"Packaging":false,"Weighed":false,)"
            R"("EmbeddedTemplate":"","ScannedCode":"4006381333931","WeightSource":""})");
  // A default record fixes the zero forms: empty strings, 0 and false rather than missing keys or
  // null.
  EXPECT_EQ(base::MustEncodeJSON(ItemToAddJSON(ItemToAdd{})),
            R"({"SKU":"","NTIN":"","GTIN":"","Name":"","Unit":"","Qty":0,"UnitPrice":0,"ListPrice":0,"Discount":0,)"
            R"("VATRate":0,"Restrictions":0,"Marking":0,"MaxQty":0,"MinWeight":0,"MaxWeight":0,"Packaging":false,)"
            R"("Weighed":false,"EmbeddedTemplate":"","ScannedCode":"","WeightSource":""})")
      << "nothing is left out when empty";
}

TEST(ItemToAddJSON, DecodesWhatItEncodes) {
  ItemToAdd weighed = Beer();
  weighed.weighed = true;
  weighed.packaging = true;
  weighed.weight_source = kQtyLabel;
  weighed.vat_rate = money::kExempt;
  weighed.discount = money::Amount(-5);
  // Sets the highest and the lowest bit. The value, 2147483649, exceeds the int32 maximum, so it
  // comes back only if the bit set travels as an unsigned number.
  weighed.restrictions = policy::Restriction(0x80000001u);
  weighed.min_weight = money::Qty(100);
  weighed.max_weight = money::Qty(5000);
  weighed.embedded_template = "weight-22";
  for (const ItemToAdd& item : {Beer(), weighed, ItemToAdd{}}) {
    auto parsed = base::ParseJSON(base::MustEncodeJSON(ItemToAddJSON(item)));
    ASSERT_TRUE(parsed.has_value());
    // Starts from defaults each round, so a field the writer dropped shows up as a difference
    // unless its value is the default.
    ItemToAdd got;
    ASSERT_TRUE(base::ReadJSONValue(*parsed, "item", base::DecodeMode::kLenient, got).has_value());
    EXPECT_EQ(got, item) << base::MustEncodeJSON(ItemToAddJSON(item));
  }
}

TEST(ItemToAddJSON, RandomItemsReadBackAsWritten) {
  base::Status s = base::CheckJSONRoundTrip(kItemToAddJSON, 300, 13);
  EXPECT_TRUE(s) << s.error().Message();
}

TEST(ItemToAddJSON, ReaderMatchesCaseAndIgnoresUnknownKeys) {
  auto parsed = base::ParseJSON(
      R"({"sku":"milk","gtin":"04600000000015","UNITPRICE":39900,"vatrate":1000,"marking":0,"weighed":true,)"
      R"("weightsource":"scale","photo":"/photos/milk.jpg","Extra":{"a":[1]}})");
  ASSERT_TRUE(parsed.has_value());
  ItemToAdd got;
  got.name = "kept";
  ASSERT_TRUE(base::ReadJSONValue(*parsed, "item", base::DecodeMode::kLenient, got).has_value());
  EXPECT_EQ(got.sku, "milk");
  EXPECT_EQ(got.gtin, catalog::GTIN("04600000000015"));
  EXPECT_EQ(got.unit_price, money::Amount(39900));
  EXPECT_EQ(got.vat_rate, money::VATRate(1000));
  EXPECT_TRUE(got.weighed);
  EXPECT_EQ(got.weight_source, "scale");
  EXPECT_EQ(got.name, "kept") << "an absent key leaves the field as it was";

  struct Case {
    const char* text;
    const char* want;
  } bad[] = {
      {R"({"SKU":"new","Qty":"1"})", "json: cannot unmarshal string into field item.Qty of type int64"},
      {R"({"Restrictions":-1})", "json: cannot unmarshal number -1 into field item.Restrictions of type uint32"},
      {R"({"Packaging":1})", "json: cannot unmarshal number 1 into field item.Packaging of type bool"},
  };
  // SKU stands before the faulty Qty in the first case, so the comparison with a default item
  // below would catch a reader that stored sku before it failed.
  for (const Case& c : bad) {
    auto v = base::ParseJSON(c.text);
    // The texts are valid JSON; the failure has to come from the reader, not the parser.
    ASSERT_TRUE(v.has_value());
    ItemToAdd item;
    base::Status s = base::ReadJSONValue(*v, "item", base::DecodeMode::kLenient, item);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error().Message(), c.want);
    EXPECT_EQ(item, ItemToAdd{}) << "a failed read leaves the item unchanged: " << c.text;
  }
}

// The capital in "Scale" makes both answers false: the match is exact, unlike that of JSON keys.
// "attendant" and "customer" are the rows where the two predicates differ.
TEST(QtySource, MeasuredAndWeighed) {
  struct {
    const char* source;
    bool measured, weighed;
  } cases[] = {
      {"count", false, false},   {"scale", true, true}, {"label", true, true},   {"attendant", false, true},
      {"customer", false, true}, {"", false, false},    {"Scale", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Measured(c.source), c.measured) << c.source;
    EXPECT_EQ(Weighed(c.source), c.weighed) << c.source;
  }
}

}  // namespace
}  // namespace basket
