/*
 * Checks the products document, the product list save and the strict decoder, mostly by comparing
 * exact JSON texts, error messages and journal reasons. The save tests turn a list into text with
 * the edit's own JSON form and hand it to SaveProducts, so every accepted list also passes through
 * the decoder. Each save case builds a new Lane, which keeps one case's catalogue, database and
 * journal out of the next. After a save the tests compare the catalogue with the database, since
 * the two must agree whether the save went through or was refused.
 */
#include "apps/lane/internal/admin/products.h"

#include <gtest/gtest.h>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"
#include "core/photos/phototest/phototest.h"

namespace admin {
namespace {

using testing::Lane;

const lane::Staff kManager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};

// Uses the same form that DecodeProductsEdit reads, so whatever the tests put in an article, a
// hold and its reason included, reaches SaveProducts as the editor would send it.
std::string Body(const std::vector<products::Product>& articles) {
  return kProductsEditJSON.Text(ProductsEdit{.products = articles});
}

// An article with nothing optional set: no group, barcodes, categories or hold. The name is built
// from p.sku because the parameter has already been moved from at that point; "plain" gives "Товар
// plain".
products::Product Article(std::string sku, std::string price) {
  products::Product p;
  p.sku = std::move(sku);
  p.names = {{"ru", "Товар " + p.sku}};
  p.price = std::move(price);
  p.vat = "16";
  p.unit = "piece";
  return p;
}

// Exact texts pin down which empty parts are written as [], {} or null, because the editor's page
// receives these forms as they stand.
TEST(ProductsDocument, NullAgainstEmpty) {
  Lane lane;
  products::Product plain = Article("plain", "100");
  products::Product shelved = Article("shelved", "200");
  shelved.group = "Выпечка";
  // Only the article without a group goes in here; shelved waits for the photograph part below, so
  // groups must come out as null rather than [].
  ASSERT_TRUE(StorePeer::Install(*lane.admin, {plain}).has_value());
  // The part both expected texts share. Its keys follow the field order of kProductsDocumentJSON,
  // so moving a field there changes this text.
  const std::string tail =
      R"("vatRates":["16","10","5","0","exempt"],"markingTypes":["beer","motor-oil","none","textile","tobacco"],)"
      R"("units":["piece","kg"],)";
  // The first piece needs the delimiter j: its name ends in a bracket followed by a quote, which
  // would close a plain raw string too early.
  const std::string categories =
      R"j("categories":[{"id":"alcohol-strong","name":"Крепкий алкоголь (свыше 30%)","minAge":21},)j"
      R"({"id":"alcohol-light","name":"Алкоголь до 30%, пиво","minAge":21},)"
      R"({"id":"tobacco","name":"Табачная продукция","minAge":21},)"
      R"({"id":"energy-drinks","name":"Энергетические напитки","minAge":21}],)";
  EXPECT_EQ(ProductsJSON(lane.admin->Products()),
            R"({"products":[{"sku":"plain","names":{"ru":"Товар plain"},"price":"100","vat":"16","unit":"piece"}],)"
            R"("photos":{},)" +
                categories + tail + R"("groups":null})");

  // The empty list is put in through StorePeer because SaveProducts refuses one. With no articles
  // products is [] and groups is still null.
  ASSERT_TRUE(StorePeer::Install(*lane.admin, {}).has_value());
  EXPECT_EQ(ProductsJSON(lane.admin->Products()),
            R"({"products":[],"photos":{},)" + categories + tail + R"("groups":null})");

  // A category without a Russian name is listed by its id.
  config::Config cfg = testing::TestConfig();
  // Index 3 is energy-drinks. The name has to go before the Lane is built from cfg, and the entry
  // checked below then falls back to the id.
  cfg.rules.categories[3].names.erase("ru");
  Lane photographed(cfg);
  photographed.admin->UsePhotos(photographed.gallery);
  // Of the four articles installed below only this one gets a photograph, so photos must hold one
  // entry and no empty addresses for the others.
  ASSERT_TRUE(photographed.gallery->Save("shelved", phototest::PNG(phototest::Pixels::Filled(8, 8, {9, 9, 9}))));
  products::Product other = Article("other", "300");
  other.group = "Бакалея";
  products::Product twin = Article("twin", "400");
  twin.group = "Выпечка";
  // The order is deliberately unsorted: products must keep it, while groups must not. The groups
  // arrive as Выпечка, Бакалея, Выпечка and none, and come out as two distinct names with Бакалея
  // first, since Б is D0 91 and В is D0 92 in UTF-8.
  ASSERT_TRUE(StorePeer::Install(*photographed.admin, {shelved, other, twin, plain}).has_value());
  ProductsDocument doc = photographed.admin->Products();
  EXPECT_EQ(doc.photos, (std::map<std::string, std::string>{{"shelved", photographed.gallery->URL("shelved")}}));
  EXPECT_EQ(doc.groups, (std::vector<std::string>{"Бакалея", "Выпечка"}));
  EXPECT_EQ(doc.categories[3], (CategoryEntry{.id = "energy-drinks", .name = "energy-drinks", .min_age = 21}));
  ASSERT_EQ(doc.products.size(), 4u);
  EXPECT_EQ(doc.products[0].sku, "shelved");
}

// Every refusal of a list save leaves the catalogue, the database, the lane and the journal as
// they were.
TEST(SaveProducts, Refusals) {
  std::vector<products::Product> sample = products::Sample().products;
  // Changes a fresh copy of the sample on each call, so the edits of one case do not pile up in
  // the next.
  auto with = [&](const std::function<void(std::vector<products::Product>&)>& change) {
    std::vector<products::Product> list = sample;
    change(list);
    return Body(list);
  };
  // arrange runs on the new Lane before the save and is left empty when the body alone causes the
  // refusal. error is the whole message, so a reworded refusal fails here.
  struct Case {
    const char* name;
    std::string body;
    std::function<void(Lane&)> arrange;
    std::string error;
  } cases[] = {
      {"no products key", "{}", {}, "admin: a price file with no products would make the lane useless"},
      {"an empty list", R"({"products":[]})", {}, "admin: a price file with no products would make the lane useless"},
      {"a list of null",
       R"({"products":null})",
       {},
       "admin: a price file with no products would make the lane useless"},
      {"a barcode that is a disabled member's badge",
       with([](auto& l) { l[2].barcodes.push_back("BADGE-OFF"); }),
       {},
       "admin: product barcode \"BADGE-OFF\" is assigned to staff \"attendant-2\""},
      {"a catalogue refusal", with([](auto& l) { l.push_back(l[0]); }), {}, "products: duplicate sku \"bread-500\""},
      {"a category the rules lack",
       with([](auto& l) { l[0].categories = {"wine"}; }),
       {},
       "products: bread-500: unknown category \"wine\" — add it to config.json or fix the spelling"},
      {"a customer at the lane", with([](auto& l) { l[0].price = "1"; }), [](Lane& l) { l.StartBasketWithLine(); },
       "lane: a customer is at the lane; try again in a moment"},
      {"the save fails", with([](auto& l) { l[0].price = "1"; }),
       [](Lane& l) { l.flaky->FailNextReplace(base::Error::New("store: writing \"bread-500\": disk full")); },
       "store: writing \"bread-500\": disk full"},
      {"the decisions cannot be read", with([](auto& l) {
         // A held article that now has a price is a candidate for release, which is where the
         // stored group decisions matter. Failing to read them must refuse the save instead of
         // guessing whether the hold may go.
         l[0].needs_review = true;
         l[0].price = "1";
       }),
       [](Lane& l) {
         l.flaky->FailCatalogueReads(base::Error::New("store: reading the category map: disk I/O error"));
       },
       "store: reading the category map: disk I/O error"},
  };
  for (const Case& k : cases) {
    Lane lane;
    if (k.arrange) k.arrange(lane);
    // Holding the pointer keeps the old catalogue alive, so it can still be compared after the
    // save.
    std::shared_ptr<const products::Catalog> before = lane.admin->Catalog();
    base::Status got = lane.admin->SaveProducts(k.body, kManager);
    ASSERT_FALSE(got.has_value()) << k.name;
    EXPECT_EQ(got.error().Message(), k.error) << k.name;
    // This compares pointers, not contents: even an equal catalogue built anew and swapped in
    // would fail.
    EXPECT_EQ(lane.admin->Catalog(), before) << k.name;
    // For the failed write this shows that the database did not keep part of the new list.
    EXPECT_EQ(*lane.db->Products(), before->All()) << k.name;
    // A refused save leaves no journal entry, not even one naming the attempt.
    EXPECT_TRUE(lane.admin->Audit(0).empty()) << k.name;
    // The service still sells at the old price.
    lane.svc->UseBrowser(lanestore::Catalog::New(before));
    std::vector<products::Entry> bread = lane.svc->SearchProducts("bread-500", "ru", 1);
    ASSERT_EQ(bread.size(), 1u) << k.name;
    EXPECT_EQ(bread[0].price, "250.00") << k.name;
  }
}

// The journal reason lists at most eight price changes in sku order and counts the rest: nine
// changes give eight pairs "and 1 more".
TEST(SaveProducts, SavedWithThePriceSummary) {
  struct Case {
    const char* name;
    size_t changes;
    std::string reason;
  } cases[] = {
      {"no price changed", 0, "14 articles saved"},
      {"one", 1, "14 articles saved; apple 760→761"},
      {"nine: eight listed", 9,
       "14 articles saved; apple 760→761, aspirin 1050→1051, bag-large 35→36, bag-small 20→21, banana 990→991, "
       "beer-500 700→701, bread-500 250→251, cheese-loose 3200→3201 and 1 more"},
  };
  for (const Case& k : cases) {
    Lane lane;
    std::vector<products::Product> list = products::Sample().products;
    // Sorts indexes rather than articles, so the first k.changes skus in byte order are changed
    // while the list keeps its own order. The equality checks at the end rely on that order being
    // saved as sent.
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < list.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].sku < list[b].sku; });
    for (size_t i = 0; i < k.changes; ++i) {
      products::Product& p = list[order[i]];
      // Adds one whole unit, 760 to 761. std::stoll stops at a decimal point, so this suits only
      // prices without a fraction.
      p.price = std::to_string(std::stoll(p.price) + 1);
    }
    base::Status got = lane.admin->SaveProducts(Body(list), kManager);
    ASSERT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
    std::vector<audit::AuditEntry> entries = lane.admin->Audit(0);
    // One entry covers the whole save, however many prices changed, and its action is
    // price_changed even when none did.
    ASSERT_EQ(entries.size(), 1u) << k.name;
    EXPECT_EQ(entries[0].action, "price_changed") << k.name;
    EXPECT_EQ(entries[0].reason, k.reason) << k.name;
    EXPECT_EQ(*lane.db->Products(), list) << k.name;
    EXPECT_EQ(lane.admin->Catalog()->All(), list) << k.name;
  }
}

// A held article that the saved list gives a price is released when nothing else holds it: no
// source group, or a group with a decision (which only a database knows).
TEST(SaveProducts, ReleasesPricedHeldArticles) {
  // held is the expected state after the save; every case sends the article in as held.
  struct Case {
    const char* name;
    bool database;
    std::string price;
    std::string source_group;
    bool held;
  } cases[] = {
      {"unpriced, no group", true, "0.00", "", true},
      {"priced, no group", true, "120", "", false},
      {"priced, undecided group", true, "120", "Импорт", true},
      {"priced, decided group", true, "120", "Решено", false},
      {"unpriced, decided group", true, "0", "Решено", true},
      {"no database: priced, no group", false, "120", "", false},
      {"no database: priced, decided group", false, "120", "Решено", true},
  };
  for (const Case& k : cases) {
    Lane lane;
    // Решено gets a decision whose content is empty, and it still counts as decided; Импорт gets
    // none. It is stored before the database is detached, so in the last case the decision exists
    // but the store cannot see it.
    ASSERT_TRUE(lane.db->SetMapping("Решено", {}, "manager-1").has_value());
    // Without a database an article with a source group stays held even when priced, while one
    // without a group is still released.
    if (!k.database) lane.admin->UseDatabase(std::shared_ptr<Database>());
    std::vector<products::Product> list = products::Sample().products;
    products::Product held = Article("held", k.price);
    held.source_group = k.source_group;
    held.needs_review = true;
    held.review_reason = "группа не сопоставлена";
    // Added last, which is why back() finds it in both the catalogue and the database below.
    list.push_back(held);
    base::Status got = lane.admin->SaveProducts(Body(list), kManager);
    ASSERT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
    std::vector<products::Product> review = lane.admin->Catalog()->NeedsReview();
    // Counting works because the sample itself brings no held articles.
    EXPECT_EQ(review.size(), k.held ? 1u : 0u) << k.name;
    // A held article is in All() but BySKU does not find it; release makes it findable.
    EXPECT_EQ(static_cast<bool>(lane.admin->Catalog()->BySKU("held")), !k.held) << k.name;
    products::Product saved = lane.admin->Catalog()->All().back();
    // Release must clear the reason along with the hold, or the article would carry a stale
    // explanation.
    EXPECT_EQ(saved.review_reason, k.held ? "группа не сопоставлена" : "") << k.name;
    if (k.database) {
      EXPECT_EQ(lane.db->Products()->back(), saved) << k.name;
    }
  }
}

// The strict decoder: its messages name the field and the type, never the value.
TEST(DecodeProductsEdit, Strict) {
  // Left without its closing brace so that a case can append another key, such as a second price,
  // before closing the object.
  const std::string article = R"({"sku":"a","names":{"ru":"А"},"price":"1","vat":"16","unit":"piece")";
  // Grows just past 4 MiB (4194304 bytes) so that the case below can cut it at exactly that size.
  // Wherever the cut lands the array is still open, so the decoder must refuse it.
  std::string big = R"({"products":[)";
  while (big.size() < (size_t{4} << 20)) big += article + "},";
  struct Case {
    const char* name;
    std::string body;
    std::string error;   // empty: decoded
    std::string secret;  // a text of the body the message must not hold
  } cases[] = {
      {"an unknown key inside a product", R"({"products":[)" + article + R"(,"pin":"7391"}]})",
       R"(admin: could not read the price file: json: unknown field "pin")", "7391"},
      {"an unknown key at the top", R"({"products":[],"extra":1})",
       R"(admin: could not read the price file: json: unknown field "extra")", ""},
      {"a wrong type", R"({"products":[{"sku":73915264}]})",
       "admin: could not read the price file: json: cannot unmarshal number into field products[0].sku of type "
       "string",
       "73915264"},
      {"a wrong type deeper", R"({"products":[{"sku":"a","barcodes":["1",{"code":"48151623"}]}]})",
       "admin: could not read the price file: json: cannot unmarshal object into field products[0].barcodes[1] of "
       "type string",
       "48151623"},
      {"a number under a name", R"({"products":[{"sku":"a","names":{"ru":7391}}]})",
       "admin: could not read the price file: json: cannot unmarshal number into field products[0].names.ru of type "
       "string",
       "7391"},
      {"an unknown key that reads like a type error", R"({"products":[{"cannot unmarshal number 5 into x":1}]})",
       R"(admin: could not read the price file: json: unknown field "cannot unmarshal number 5 into x")", ""},
      {"a list that is not one", R"({"products":{"sku":"a"}})",
       "admin: could not read the price file: json: cannot unmarshal object into field products of type array", ""},
      {"not an object", R"(["products"])",
       "admin: could not read the price file: json: cannot unmarshal array into a value of type object", ""},
      {"a key given twice keeps the last", R"({"products":[)" + article + R"(,"price":"9"}]})", "", ""},
      {"invalid UTF-8 is read as U+FFFD", "{\"products\":[{\"sku\":\"a\xff\"}]}", "", ""},
      {"text after the document", R"({"products":[]} {})", "admin: could not read the price file: json: ", "}"},
      {"a body cut at 4 MiB", big.substr(0, size_t{4} << 20), "admin: could not read the price file: json: ", ""},
      {"an empty body", "", "admin: could not read the price file: json: ", ""},
  };
  for (const Case& k : cases) {
    auto got = DecodeProductsEdit(k.body);
    if (k.error.empty()) {
      ASSERT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << k.name;
    const std::string message = got.error().Message();
    // An expectation ending in "json: " is only a prefix: the rest is the parser's own wording for
    // broken syntax, which the test does not fix.
    if (k.error.ends_with("json: ")) {
      EXPECT_TRUE(message.starts_with(k.error)) << k.name << ": " << message;
    } else {
      EXPECT_EQ(message, k.error) << k.name;
    }
    // Checked separately from the message, so it also covers the case where only the prefix is
    // compared.
    if (!k.secret.empty()) {
      EXPECT_EQ(message.find(k.secret), std::string::npos) << k.name << ": " << message;
    }
  }
  // The table only shows that these two bodies decode; here the values are checked. The article
  // already has price "1", and the later "9" wins.
  auto twice = DecodeProductsEdit(R"({"products":[)" + article + R"(,"price":"9"}]})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->products[0].price, "9");
  auto repaired = DecodeProductsEdit("{\"products\":[{\"sku\":\"a\xff\"}]}");
  ASSERT_TRUE(repaired.has_value());
  // The single byte FF becomes the three bytes of U+FFFD, and the text before it is kept.
  EXPECT_EQ(repaired->products[0].sku, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace admin
