#include "core/products/price_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/json_roundtrip.h"
#include "core/base/temp_dir.h"
#include "core/products/catalog.h"
#include "core/products/product_json.h"
#include "core/products/test_fixtures.h"

namespace products {
namespace {

namespace fs = std::filesystem;
using testing::DefaultCategories;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class PriceFileTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return dir_.File(std::string(name)); }

  base::TempDir dir_{"products-test"};
};

// The document that the golden file holds.
File GoldenDocument() {
  Product beer;
  beer.sku = "beer-500";
  beer.ntin = "KZ-NTIN-0004";
  beer.pos_id = "pos-17";
  beer.names = {{"ru", "Пиво 4.8% 0.5 л"}, {"kk", "Сыра 4.8% 0.5 л"}, {"en", "Beer \"Light\" <0.5 L> & more"}};
  beer.barcodes = {"4006381333931"};
  beer.item_code = "01234";
  beer.plu = "4011";
  beer.price = "700.50";
  beer.promo_price = "650";
  beer.promo_from = "2026-08-12";
  beer.promo_to = "2026-08-18";
  beer.vat = "16";
  beer.unit = "kg";
  beer.categories = {"alcohol-light", "tobacco"};
  beer.marking = "beer";
  beer.max_qty = 24;
  beer.min_weight = 50;
  beer.max_weight = 5000;
  beer.group = "Алкоголь";
  beer.in_picker = true;
  beer.disabled = true;
  beer.source_group = "Пиво & сидр";
  beer.needs_review = true;
  beer.review_reason = "группа «Пиво & сидр» <не сопоставлена>";
  Product bread = testing::Article("bread", "Хлеб", "250");
  bread.vat = "exempt";
  File f;
  f.version = 2;
  f.embedded_barcodes = {{"weight-22", "22IIIIIVVVVVC", "weight-grams"}};
  f.products = {beer, bread};
  return f;
}

TEST_F(PriceFileTest, RoundTripsThroughTheGoldenFile) {
  const std::string golden = ReadAll(fs::path(PRODUCTS_TESTDATA) / "price_file.golden.json");
  ASSERT_FALSE(golden.empty());
  const std::string path = Path("data/nested/products.json");  // directories are created
  ASSERT_TRUE(SaveFile(path, GoldenDocument()));
  EXPECT_EQ(ReadAll(path), golden);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  auto loaded = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_FALSE(loaded->created);
  EXPECT_EQ(loaded->catalog->File(), GoldenDocument());

  // Saving what was loaded gives the same bytes.
  ASSERT_TRUE(SaveFile(path, loaded->catalog->File()));
  EXPECT_EQ(ReadAll(path), golden);
}

TEST_F(PriceFileTest, MissingFileBecomesTheSampleShop) {
  const std::string path = Path("products.json");
  auto loaded = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_TRUE(loaded->created);
  EXPECT_EQ(loaded->catalog->File(), Sample());
  EXPECT_EQ(loaded->catalog->Count(), 14u);

  auto again = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_FALSE(again->created);
  auto direct = New(Sample(), DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(again->catalog->File(), (*direct)->File());
  EXPECT_EQ(again->catalog->Count(), (*direct)->Count());
}

// The sample shop, written out, is the golden document article for article and field for
// field; loading it back gives the catalogue of the sample itself.
TEST_F(PriceFileTest, SampleShopIsTheGoldenDocument) {
  const std::string golden = ReadAll(fs::path(PRODUCTS_TESTDATA) / "sample.golden.json");
  ASSERT_FALSE(golden.empty());
  const std::string path = Path("products.json");
  ASSERT_TRUE(SaveFile(path, Sample()));
  EXPECT_EQ(ReadAll(path), golden);

  auto loaded = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_FALSE(loaded->created);
  EXPECT_EQ(loaded->catalog->File(), Sample());
  EXPECT_EQ(loaded->catalog->Count(), 14u);
}

TEST_F(PriceFileTest, LoadRefuses) {
  const std::string path = Path("products.json");
  struct Case {
    const char* name;
    const char* content;
    std::string want;
  } cases[] = {
      {"unknown top-level key", R"({"version":1,"products":[],"extra":true})",
       "products: parsing " + path + R"(: json: unknown field "extra")"},
      {"unknown product key", R"({"products":[{"sku":"a","colour":"red"}]})",
       "products: parsing " + path + R"(: json: unknown field "colour")"},
      {"unknown template key", R"({"embeddedBarcodes":[{"name":"w","kind":"x"}]})",
       "products: parsing " + path + R"(: json: unknown field "kind")"},
      {"key in another case", R"({"Version":1})", "products: parsing " + path + R"(: json: unknown field "Version")"},
      {"wrong type", R"({"products":[{"sku":"a","maxQty":"24"}]})",
       "products: parsing " + path + ": json: cannot unmarshal string into field products[0].maxQty of type int64"},
      {"names of the wrong type", R"({"products":[{"sku":"a","names":{"ru":5}}]})",
       "products: parsing " + path +
           ": json: cannot unmarshal number 5 into field products[0].names.ru of type string"},
      {"catalogue error unwrapped", R"({"products":[{"sku":"a","names":{"ru":"A"},"price":"1","vat":"16"}]})",
       "products: a: unit is required (piece, kg)"},
      // The catalogue is built while the file is read; a problem later in the text still
      // decides, and the templates are checked before the products wherever they stand.
      {"catalogue error before a parse error", R"({"products":[{"sku":"a"}],"extra":true})",
       "products: parsing " + path + R"(: json: unknown field "extra")"},
      {"templates after the products",
       R"({"products":[{"sku":""}],"embeddedBarcodes":[{"name":"w","pattern":"22IIIIIVVVVVC","value":"bogus"}]})",
       R"(products: embedded barcode "w": unknown value kind "bogus" (weight-grams, price-tenge, price-tiyn))"},
      {"second product wrong",
       R"({"products":[{"sku":"a","names":{"ru":"A"},"price":"1","vat":"16","unit":"kg"},)"
       R"({"sku":"a","names":{"ru":"A"},"price":"1","vat":"16","unit":"kg"}]})",
       R"(products: duplicate sku "a")"},
  };
  for (const Case& c : cases) {
    WriteAll(path, c.content);
    auto loaded = Load(path, DefaultCategories(), testing::FixedClock());
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().Message(), c.want) << c.name;
  }

  WriteAll(path, "{\"version\": 1,}");
  auto bad = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("products: parsing " + path + ": ")) << bad.error().Message();

  const std::string folder = Path("folder.json");
  fs::create_directory(folder);
  auto unreadable = Load(folder, DefaultCategories(), testing::FixedClock());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Message(),
            "products: reading " + folder + ": file: read " + folder + ": is a directory");

  // Only a regular file is read: a FIFO would block and a link to a device would never end.
  const std::string fifo = Path("fifo.json"), zero = Path("zero.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  for (const std::string& special : {fifo, zero}) {
    auto refused = Load(special, DefaultCategories(), testing::FixedClock());
    ASSERT_FALSE(refused.has_value()) << special;
    EXPECT_EQ(refused.error().Message(),
              "products: reading " + special + ": file: open " + special + ": not a regular file");
  }
  // Nor one beyond the limit (a sparse file: its size is refused before a byte is read).
  const std::string huge = Path("huge.json");
  WriteAll(huge, "");
  fs::resize_file(huge, kPriceFileLimit + 1);
  auto refused = Load(huge, DefaultCategories(), testing::FixedClock());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "products: reading " + huge + ": file: read " + huge +
                                           ": larger than the limit of " + std::to_string(kPriceFileLimit) + " bytes");

  WriteAll(path, R"({"products":[]})");
  auto versionless = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(versionless.has_value()) << versionless.error().Message();
  EXPECT_EQ(versionless->catalog->File().version, 1);
}

// The document the strict tree reader gives for text, or nullopt when it refuses it.
std::optional<File> TreeRead(std::string_view text) {
  auto value = base::ParseJSON(text);
  if (!value) return std::nullopt;
  File f;
  if (!base::ReadJSONValue(*value, {}, base::DecodeMode::kStrict, f)) return std::nullopt;
  return f;
}

// The stream either reads what the tree reader reads or gives up; on the plain documents it
// must not give up, or every load would pay for the tree.
TEST(FileStreamTest, AgreesWithTheTreeReader) {
  struct Case {
    const char* name;
    std::string text;
    bool streamed;
  } cases[] = {
      {"golden file", ReadAll(fs::path(PRODUCTS_TESTDATA) / "price_file.golden.json"), true},
      {"sample file", ReadAll(fs::path(PRODUCTS_TESTDATA) / "sample.golden.json"), true},
      {"null document", " null ", true},
      {"empty object", "{}", true},
      {"nulls everywhere",
       R"({"version":null,"embeddedBarcodes":[null,{"name":null}],"products":[null,{"sku":"a","names":{"ru":null,"kk":"K"},)"
       R"("barcodes":[null,"1"],"categories":null,"maxQty":null,"inPicker":null}]})",
       true},
      {"lists null", R"({"embeddedBarcodes":null,"products":null})", true},
      {"escapes and negative numbers", R"({"version":-3,"products":[{"sku":"a\"b\u00e9\n","minWeight":-1}]})", true},
      {"unknown key", R"({"version":1,"extra":true})", false},
      {"unknown product key", R"({"products":[{"sku":"a","colour":"red"}]})", false},
      {"key in another case", R"({"Version":1})", false},
      {"repeated key", R"({"products":[{"sku":5,"sku":"a"}]})", false},
      {"repeated name", R"({"products":[{"names":{"ru":"A","ru":"B"}}]})", false},
      {"string for a number", R"({"products":[{"maxQty":"24"}]})", false},
      {"number for a string", R"({"products":[{"names":{"ru":5}}]})", false},
      {"fraction", R"({"version":1.5})", false},
      {"beyond int64", R"({"version":18446744073709551615})", false},
      {"huge exponent", R"({"version":1e999})", false},
      {"object for a list", R"({"products":{}})", false},
      {"nested list", R"({"products":[{"barcodes":[["1"]]}]})", false},
      {"array document", "[]", false},
      {"string document", R"("x")", false},
      {"trailing bytes", R"({} {})", false},
      {"trailing comma", R"({"version":1,})", false},
      {"truncated", R"({"products":[{"sku":"a")", false},
      {"empty text", "", false},
      {"invalid UTF-8", "{\"products\":[{\"sku\":\"a\xff\"}]}", false},
      {"lone surrogate", R"({"products":[{"sku":"\ud800"}]})", false},
  };
  for (const Case& c : cases) {
    std::optional<File> streamed = StreamFile(c.text);
    EXPECT_EQ(streamed.has_value(), c.streamed) << c.name;
    if (streamed) {
      EXPECT_EQ(streamed, TreeRead(c.text)) << c.name;
    }
    // Handed on one at a time, the products are the same (one record is reused for them all).
    std::vector<Product> handed;
    FileStream each([&](const Product& p) { handed.push_back(p); });
    if (each.Write(c.text) && each.Finish()) {
      ASSERT_TRUE(streamed.has_value()) << c.name;
      File rest = each.Take();
      EXPECT_TRUE(rest.products.empty()) << c.name;
      rest.products = handed;
      EXPECT_EQ(rest, *streamed) << c.name;
    } else {
      EXPECT_FALSE(streamed.has_value()) << c.name;
    }
  }
}

// A document split anywhere, a key or string or number torn in two, reads the same.
// Random price files and picker groups read back as written, by the tree reader and the stream.
TEST(FileStreamTest, RandomDocumentsReadBackAsWritten) {
  for (auto check : {base::CheckJSONRoundTrip(kFileJSON, 200, 51), base::CheckJSONRoundTrip(kGroupJSON, 200, 52)}) {
    EXPECT_TRUE(check) << check.error().Message();
  }
  base::JSONSampler<> sampler(53);
  for (int round = 0; round < 50; ++round) {
    const File file = sampler.Make(kFileJSON);
    const std::string text = base::MustEncodeJSON(FileJSON(file));
    std::optional<File> streamed = StreamFile(text);
    ASSERT_TRUE(streamed.has_value()) << text;
    EXPECT_TRUE(*streamed == file) << text;
  }
}

TEST(FileStreamTest, ReadsADocumentSplitAnywhere) {
  const std::string text = ReadAll(fs::path(PRODUCTS_TESTDATA) / "price_file.golden.json");
  const std::optional<File> want = TreeRead(text);
  ASSERT_TRUE(want.has_value());
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    FileStream stream;
    ASSERT_TRUE(stream.Write(std::string_view(text).substr(0, cut))) << cut;
    ASSERT_TRUE(stream.Write(std::string_view(text).substr(cut))) << cut;
    ASSERT_TRUE(stream.Finish()) << cut;
    ASSERT_EQ(stream.Take(), *want) << cut;
  }
  FileStream bytewise;
  for (char ch : text) ASSERT_TRUE(bytewise.Write(std::string_view(&ch, 1)));
  ASSERT_TRUE(bytewise.Finish());
  EXPECT_EQ(bytewise.Take(), *want);
}

// Read as it streams, each article's group is text the reader reuses for the next one; the
// picker's groups outlive it, also when a longer group moves that text and an earlier group
// comes back.
TEST_F(PriceFileTest, LoadKeepsThePickerGroupsOfAStreamedFile) {
  const std::string path = Path("products.json");
  std::string text = R"({"products":[)";
  const char* groups[] = {"Молочное", "Фрукты и овощи, весовые", "Молочное"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) text += ",";
    text += base::Sprintf(R"({"sku":"a%d","names":{"ru":"A"},"price":"1","vat":"16","unit":"piece",)"
                          R"("group":"%s","inPicker":true})",
                          i, groups[i]);
  }
  text += "]}";
  WriteAll(path, text);
  auto loaded = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  std::vector<Group> picker = loaded->catalog->Picker("ru", testing::DefaultRules());
  ASSERT_EQ(picker.size(), 2u);
  EXPECT_EQ(picker[0].name, "Молочное");
  ASSERT_EQ(picker[0].entries.size(), 2u);
  EXPECT_EQ(picker[0].entries[1].sku, "a2");
  EXPECT_EQ(picker[1].name, "Фрукты и овощи, весовые");
}

// A document the stream gives up on but the tree reader takes still loads.
TEST_F(PriceFileTest, LoadTakesWhatOnlyTheTreeReaderTakes) {
  const std::string path = Path("products.json");
  WriteAll(path, R"({"products":[{"sku":5,"sku":"a","names":{"ru":"A"},"price":"1","vat":"16","unit":"piece"}]})");
  auto loaded = Load(path, DefaultCategories(), testing::FixedClock());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  ASSERT_EQ(loaded->catalog->File().products.size(), 1u);
  EXPECT_EQ(loaded->catalog->File().products[0].sku, "a");
}

TEST_F(PriceFileTest, FailedSaveKeepsTheOldDocument) {
  const std::string path = Path("products.json");
  ASSERT_TRUE(SaveFile(path, Sample()));
  const std::string before = ReadAll(path);

  // The temporary file cannot be written: a directory stands in its place.
  fs::create_directory(path + ".tmp");
  auto st = SaveFile(path, GoldenDocument());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "products: saving " + path + ": file: open " + path + ".tmp: is a directory");
  EXPECT_EQ(ReadAll(path), before);
  fs::remove(path + ".tmp");

  // A stale temporary file from an interrupted save is replaced.
  WriteAll(path + ".tmp", "{\"partial");
  ASSERT_TRUE(SaveFile(path, GoldenDocument()));
  EXPECT_EQ(ReadAll(path), ReadAll(fs::path(PRODUCTS_TESTDATA) / "price_file.golden.json"));

  // The target cannot be replaced: it is a directory that holds a file.
  const std::string folder = Path("taken");
  fs::create_directories(fs::path(folder) / "inside");
  auto replaced = SaveFile(folder, Sample());
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().Message().starts_with("products: saving " + folder + ": file: rename " + folder +
                                                     ".tmp " + folder + ": "))
      << replaced.error().Message();

  // The directory cannot be created: a file stands in the way.
  const std::string blocked = Path("products.json/sub/products.json");
  auto created = SaveFile(blocked, Sample());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Message(),
            "products: creating " + Path("products.json/sub") + ": file: mkdir " + path + ": not a directory");
}

}  // namespace
}  // namespace products
