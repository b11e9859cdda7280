/*
 * Checks the mapping document, a manager's decision on a back-office group and the strict decoding
 * of its body. AddHeld puts three articles made by Held beside the sample shop, in the database
 * first and then in the lane. Each decision case builds its own Lane and calls SetMapping once. It
 * then compares the store's catalogue, the database and the audit journal, and in most cases also
 * scans a released or held barcode, so a change that reaches only some of them shows up.
 */
#include "apps/lane/internal/admin/mapping.h"

#include <gtest/gtest.h>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"

namespace admin {
namespace {

using testing::Lane;

// The id is the part the tests look for afterwards: decided_by of the stored mapping and staff_id
// of the audit entry.
const lane::Staff kManager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};

// An article still waiting for a decision on its group. The price is a parameter because it
// decides the outcome: after a decision "700" goes on sale, while "0" stays held.
products::Product Held(std::string sku, std::string group, std::string price, std::string barcode) {
  products::Product p;
  p.sku = std::move(sku);
  p.names = {{"ru", "Товар " + p.sku}};
  p.price = std::move(price);
  p.vat = "16";
  p.unit = "piece";
  p.barcodes = {std::move(barcode)};
  p.source_group = std::move(group);
  p.needs_review = true;
  p.review_reason = "группа не сопоставлена";
  return p;
}

// The sample shop and three held articles from the back office: a priced and an unpriced one
// of "Пиво импорт", and one of "Дубль" whose barcode is the bread's, installed in the lane.
void AddHeld(Lane& lane) {
  products::File file = products::Sample();
  file.products.push_back(Held("import-beer", "Пиво импорт", "700", "4870000001019"));
  file.products.push_back(Held("import-free", "Пиво импорт", "0", "4870000001026"));
  // The same barcode as the bread's is accepted while this article is held, so the rebuild below
  // succeeds. It becomes a conflict only when a decision releases the article.
  file.products.push_back(Held("clash", "Дубль", "100", lane.BreadCode()));
  // The gtest ASSERT macros return from the enclosing function without a value, so this helper has
  // to stay void.
  ASSERT_TRUE(lane.db->ReplaceAll(file.products, file.embedded_barcodes).has_value());
  auto rebuilt = StorePeer::Rebuild(*lane.admin);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().Message();
}

// Writes the body with the form the decoder reads, so the key names cannot drift apart. Cases that
// need a malformed body spell out the JSON instead.
std::string Body(const std::string& group, const std::vector<std::string>& categories) {
  return kMappingEditJSON.Text(MappingEdit{.source_group = group, .categories = categories});
}

TEST(MappingsDocument, Documents) {
  Lane bare;
  // With a null database the document's flag stays false, and that flag alone turns the text into
  // {}.
  bare.admin->UseDatabase(std::shared_ptr<Database>());
  EXPECT_EQ(MappingsJSON(bare.admin->Mappings()), "{}");

  Lane fresh;
  // Holds the text of the whole document, which the two checks below match from its start and from
  // its end.
  const std::string categories = MappingsJSON(fresh.admin->Mappings());
  EXPECT_TRUE(categories.starts_with(R"({"mappings":[],"waiting":[],"categories":[{"id":"alcohol-strong",)"))
      << categories;
  // The review field is written as null when empty, while the other empty lists are written as [].
  EXPECT_TRUE(categories.ends_with(R"(],"review":null,"imports":[]})")) << categories;

  Lane lane;
  AddHeld(lane);
  // Stored directly in the database for a group that no article belongs to, so it adds a decision
  // without releasing anything: all three articles remain in review.
  ASSERT_TRUE(lane.db->SetMapping("Решено", {}, "manager-1").has_value());
  MappingsDocument doc = lane.admin->Mappings();
  EXPECT_TRUE(doc.database);
  ASSERT_EQ(doc.mappings.size(), 1u);
  EXPECT_EQ(doc.mappings[0].source_group, "Решено");
  // Only undecided groups are listed, the one with more articles first: two for the imported beer,
  // then one for the clash.
  EXPECT_EQ(doc.waiting, (std::vector<store::GroupWaiting>{{"Пиво импорт", 2}, {"Дубль", 1}}));
  ASSERT_EQ(doc.review.size(), 3u);
  EXPECT_EQ(doc.review[0].sku, "import-beer");
  EXPECT_EQ(doc.categories.size(), 4u);

  // A list the database cannot give is empty; the others are still there.
  lane.flaky->FailCatalogueReads(base::Error::New("store: reading the category map: disk I/O error"));
  doc = lane.admin->Mappings();
  EXPECT_TRUE(doc.mappings.empty());
  EXPECT_TRUE(doc.waiting.empty());
  EXPECT_TRUE(doc.imports.empty());
  // The held articles come from the catalogue in memory rather than from the database, so failed
  // reads leave all three in place.
  EXPECT_EQ(doc.review.size(), 3u);
  const std::string text = MappingsJSON(doc);
  EXPECT_TRUE(text.starts_with(R"({"mappings":[],"waiting":[],)")) << text;
  EXPECT_TRUE(text.ends_with(R"(,"imports":[]})")) << text;
}

// Every refusal stores nothing, keeps the lane's catalogue and writes no audit entry.
TEST(SetMapping, Refusals) {
  // The cases roughly follow the order of checks in SetMapping: decoding, the database, the
  // category names, the new catalogue, the push to the lane and the save. In the unknown category
  // case the loop stops at the first bad name, so "wine" is reported and "beer" is never looked
  // at.
  struct Case {
    const char* name;
    std::string body;
    // Runs after AddHeld and before the call under test; an empty function leaves the lane as
    // AddHeld made it.
    std::function<void(Lane&)> arrange;
    std::string error;
  } cases[] = {
      {"categories not a list",
       R"({"sourceGroup":"Пиво импорт","categories":"tobacco"})",
       {},
       "admin: could not read the mapping: json: cannot unmarshal string into field categories of type array"},
      {"an unknown key",
       R"({"sourceGroup":"Пиво импорт","categories":[],"decidedBy":"x"})",
       {},
       R"(admin: could not read the mapping: json: unknown field "decidedBy")"},
      {"no database", Body("Пиво импорт", {}), [](Lane& l) { l.admin->UseDatabase(std::shared_ptr<Database>()); },
       "admin: this lane has no catalogue database"},
      {"an unknown category",
       Body("Пиво импорт", {"tobacco", "wine", "beer"}),
       {},
       R"(admin: unknown category "wine")"},
      {"a blank group", Body(" \t", {}), {}, "store: a mapping needs a group name"},
      {"the catalogue refuses what the decision releases",
       Body("Дубль", {}),
       {},
       "products: barcode \"04006381333900\" belongs to both \"bread-500\" and \"clash\""},
      {"a customer at the lane", Body("Пиво импорт", {}), [](Lane& l) { l.StartBasketWithLine(); },
       "lane: a customer is at the lane; try again in a moment"},
      {"storing fails", Body("Пиво импорт", {}),
       [](Lane& l) { l.flaky->FailNextMapping(base::Error::New("store: saving the mapping for \"x\": disk full")); },
       "store: saving the mapping for \"x\": disk full"},
  };
  for (const Case& k : cases) {
    Lane lane;
    AddHeld(lane);
    if (k.arrange) k.arrange(lane);
    // Both snapshots are taken after arrange, so a difference below can only come from SetMapping.
    std::shared_ptr<const products::Catalog> before = lane.admin->Catalog();
    std::vector<products::Product> stored = *lane.db->Products();
    base::Status got = lane.admin->SetMapping(k.body, kManager);
    ASSERT_FALSE(got.has_value()) << k.name;
    EXPECT_EQ(got.error().Message(), k.error) << k.name;
    // Compares the pointers: the store must still hold the very same catalogue object, not an
    // equal one built anew.
    EXPECT_EQ(lane.admin->Catalog(), before) << k.name;
    // Reads the lane's own database handle, so the check also works in the case where the store
    // was left without a database.
    EXPECT_TRUE(lane.db->Mappings()->empty()) << k.name;
    EXPECT_EQ(*lane.db->Products(), stored) << k.name;
    EXPECT_TRUE(lane.admin->Audit(0).empty()) << k.name;
    // The lane still holds the import: its barcode scans as no article.
    if (!lane.svc->Busy()) {
      // Brings the lane to an open transaction, so that the scan below is refused because of the
      // article and not because of the lane's state. The case with a customer already has a basket
      // and skips this.
      lane.svc->SetConnectivity(true, true, "");
      ASSERT_TRUE(lane.svc->OpenShift(base::Context::Background(), "orvel").has_value());
      ASSERT_TRUE(lane.svc->StartTransaction().has_value());
    }
    // This matters most when storing fails: the new catalogue was already pushed to the lane by
    // then, so the refused scan shows that the previous one was put back.
    EXPECT_FALSE(lane.svc->Scan("4870000001019", "ean13", lane.clock.Now(), "test").has_value()) << k.name;
  }
}

// The audit reason repeats the group and the categories as they were sent, blanks and order
// included, while the stored mapping has the group trimmed and the categories sorted. One article
// is counted as released, because the unpriced one of the same group stays held.
TEST(SetMapping, Decided) {
  struct Case {
    const char* name;
    std::string group;
    std::vector<std::string> categories;
    std::string reason;
    // The mask expected on the released article, one bit for each category: two categories give 2
    // | 4 = 6, none gives 0.
    policy::Restriction restrictions;
  } cases[] = {
      {"no restriction",
       "Пиво импорт",
       {},
       "группа «Пиво импорт» → без ограничений; освобождено товаров: 1",
       policy::Restriction(0)},
      {"two categories, the group sent with blanks",
       " Пиво импорт ",
       {"tobacco", "alcohol-light"},
       "группа « Пиво импорт » → tobacco, alcohol-light; освобождено товаров: 1",
       policy::Restriction(2 | 4)},
  };
  for (const Case& k : cases) {
    Lane lane;
    AddHeld(lane);
    base::Status got = lane.admin->SetMapping(Body(k.group, k.categories), kManager);
    ASSERT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
    std::vector<audit::AuditEntry> entries = lane.admin->Audit(0);
    ASSERT_EQ(entries.size(), 1u) << k.name;
    EXPECT_EQ(entries[0].action, "rules_changed") << k.name;
    EXPECT_EQ(entries[0].reason, k.reason) << k.name;
    EXPECT_EQ(entries[0].staff_id, "manager-1") << k.name;

    std::vector<store::Mapping> mappings = *lane.db->Mappings();
    ASSERT_EQ(mappings.size(), 1u) << k.name;
    EXPECT_EQ(mappings[0].source_group, "Пиво импорт") << k.name;
    EXPECT_EQ(mappings[0].decided_by, "manager-1") << k.name;
    // The database gives the categories back sorted, so {"tobacco", "alcohol-light"} is expected
    // as {"alcohol-light", "tobacco"}.
    std::vector<std::string> sorted = k.categories;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(mappings[0].categories, sorted) << k.name;

    // The lane's catalogue is the stored one: the priced article sells, the unpriced one waits.
    std::shared_ptr<const products::Catalog> cat = lane.admin->Catalog();
    // The full list includes held articles; the SKU lookup below does not find them, which is how
    // import-free can be stored and still not sell.
    EXPECT_EQ(cat->All(), *lane.db->Products()) << k.name;
    ASSERT_TRUE(cat->BySKU("import-beer")) << k.name;
    EXPECT_EQ(cat->BySKU("import-beer")->restrictions, k.restrictions) << k.name;
    EXPECT_FALSE(cat->BySKU("import-free")) << k.name;
    if (k.categories.empty()) {
      // And the lane sells it.
      lane.svc->SetConnectivity(true, true, "");
      ASSERT_TRUE(lane.svc->OpenShift(base::Context::Background(), "orvel").has_value());
      ASSERT_TRUE(lane.svc->StartTransaction().has_value());
      // The same barcode that the refusals test expects to fail; here the decision has released
      // its article.
      base::Status scanned = lane.svc->Scan("4870000001019", "ean13", lane.clock.Now(), "test");
      EXPECT_TRUE(scanned.has_value()) << k.name << ": " << scanned.error().Message();
    }
  }
}

TEST(DecodeMappingEdit, Strict) {
  // The wrong type case also shows that the number is cut from the message: 48151623 stands in the
  // body but not in the expected error.
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: decoded
  } cases[] = {
      {"a wrong type", R"({"sourceGroup":48151623,"categories":[]})",
       "admin: could not read the mapping: json: cannot unmarshal number into field sourceGroup of type string"},
      {"a wrong element", R"({"sourceGroup":"a","categories":[1]})",
       "admin: could not read the mapping: json: cannot unmarshal number into field categories[0] of type string"},
      {"an unknown key", R"({"sourceGroup":"a","group":"b"})",
       R"(admin: could not read the mapping: json: unknown field "group")"},
      {"a key given twice keeps the last", R"({"sourceGroup":"a","sourceGroup":"b"})", ""},
      {"invalid UTF-8 is read as U+FFFD", "{\"sourceGroup\":\"\xc3\"}", ""},
      {"a body cut short", R"({"sourceGroup":"a","categ)", "admin: could not read the mapping: json: "},
      {"a body cut at 4 MiB",
       [] {
         // The opening text is 33 bytes and each element adds 10, so the loop stops at 4194313
         // bytes. The cut to 4194304 leaves the text just after the opening quote of an element,
         // which makes the JSON incomplete.
         std::string big = R"({"sourceGroup":"a","categories":[)";
         while (big.size() < (size_t{4} << 20)) big += R"("tobacco",)";
         return big.substr(0, size_t{4} << 20);
       }(),
       "admin: could not read the mapping: json: "},
  };
  for (const Case& k : cases) {
    auto got = DecodeMappingEdit(k.body);
    // An expected error ending in "json: " is matched as a prefix, which keeps the parser's
    // wording for broken text out of the test. Other errors must match in full.
    if (k.error.empty()) {
      EXPECT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
    } else if (k.error.ends_with("json: ")) {
      ASSERT_FALSE(got.has_value()) << k.name;
      EXPECT_TRUE(got.error().Message().starts_with(k.error)) << k.name << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << k.name;
      EXPECT_EQ(got.error().Message(), k.error) << k.name;
    }
  }
  // The table only shows that these two bodies decode; here are the values. The last of two equal
  // keys wins, and the lone byte C3 becomes the three bytes of U+FFFD. Neither body has a
  // categories key, so leaving it out is not refused.
  EXPECT_EQ(DecodeMappingEdit(R"({"sourceGroup":"a","sourceGroup":"b"})")->source_group, "b");
  EXPECT_EQ(DecodeMappingEdit("{\"sourceGroup\":\"\xc3\"}")->source_group, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace admin
