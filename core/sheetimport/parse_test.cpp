/*
 * Builds small workbooks in memory, runs them through Parse and compares the resulting plan or
 * error text. Book turns grids of cell text into .xlsx bytes, and MustParse passes such bytes to
 * Parse and reports a failure to the running test. The tests follow the data through the parser:
 * header texts, choice of sheet and header row, mapping of columns, rows turned into feed items,
 * and number cells. Header lookups are also checked directly through the headers functions. The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/sheetimport/headers.h"
#include "core/sheetimport/sheetimport.h"
#include "core/xlsx/xlsxtest/xlsxtest.h"

namespace sheetimport {
namespace {

using xlsxtest::Grid;

// Sheets go in by vector order, which the sheet choice depends on: of two sheets that fit, the
// earlier one wins.
std::string Book(const std::vector<std::pair<std::string, Grid>>& sheets) {
  xlsxtest::Workbook wb;
  for (const auto& [name, grid] : sheets) wb.SheetGrid(name, grid);
  return wb.Bytes();
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed parse
// the test goes on with an empty plan, so the message printed here explains the mismatches that
// follow it.
SheetPlan MustParse(const std::string& bytes, std::string_view sheet = "", std::string_view source = "") {
  auto plan = Parse(bytes, sheet, source);
  EXPECT_TRUE(plan.has_value()) << plan.error().Message();
  return plan.has_value() ? *plan : SheetPlan{};
}

// Every text of the synonym table, written in capitals in the sheet, feeds its field.
TEST(Parse, EverySynonym) {
  const std::pair<std::string, std::string> synonyms[] = {
      {"штрихкод", "barcode"},
      {"штрих-код", "barcode"},
      {"штрих код", "barcode"},
      {"barcode", "barcode"},
      {"ean", "barcode"},
      {"gtin", "barcode"},
      {"штрихкоды", "barcode"},
      {"штрих-код товара", "barcode"},
      {"штрихкод товара", "barcode"},
      {"наименование", "name"},
      {"название", "name"},
      {"имя", "name"},
      {"товар", "name"},
      {"name", "name"},
      {"наименование товара", "name"},
      {"атауы", "name"},
      {"наименование kk", "nameKk"},
      {"название kk", "nameKk"},
      {"казахское название", "nameKk"},
      {"наименование каз", "nameKk"},
      {"name kk", "nameKk"},
      {"наименование en", "nameEn"},
      {"название en", "nameEn"},
      {"английское название", "nameEn"},
      {"name en", "nameEn"},
      {"артикул", "sku"},
      {"sku", "sku"},
      {"код товара", "sku"},
      {"код", "sku"},
      {"код 1с", "posId"},
      {"id 1с", "posId"},
      {"ид 1с", "posId"},
      {"1с", "posId"},
      {"posid", "posId"},
      {"pos id", "posId"},
      {"код в 1с", "posId"},
      {"цена", "price"},
      {"price", "price"},
      {"цена продажи", "price"},
      {"розничная цена", "price"},
      {"стоимость", "price"},
      {"багасы", "price"},
      {"ндс", "vat"},
      {"vat", "vat"},
      {"ставка ндс", "vat"},
      {"единица", "unit"},
      {"ед изм", "unit"},
      {"единица измерения", "unit"},
      {"unit", "unit"},
      {"plu", "plu"},
      {"плю", "plu"},
      {"itemcode", "itemCode"},
      {"код весов", "itemCode"},
      {"весовой код", "itemCode"},
      {"ntin", "ntin"},
      {"нтин", "ntin"},
      {"маркировка", "marking"},
      {"marking", "marking"},
      {"макс количество", "maxQty"},
      {"максимум", "maxQty"},
      {"maxqty", "maxQty"},
      {"кол-во макс", "maxQty"},
      {"макс кол-во", "maxQty"},
      {"максимальное количество", "maxQty"},
      {"мин вес", "minWeight"},
      {"минимальный вес", "minWeight"},
      {"minweight", "minWeight"},
      {"вес мин", "minWeight"},
      {"вес от", "minWeight"},
      {"макс вес", "maxWeight"},
      {"максимальный вес", "maxWeight"},
      {"maxweight", "maxWeight"},
      {"вес макс", "maxWeight"},
      {"вес до", "maxWeight"},
      {"фото", "photo"},
      {"фотография", "photo"},
      {"изображение", "photo"},
      {"картинка", "photo"},
      {"photo", "photo"},
      {"image", "photo"},
      {"ссылка на фото", "photo"},
      {"url фото", "photo"},
  };
  // The counts tie this list to the real table: a synonym added there without a row here fails the
  // test, and so does one removed.
  EXPECT_EQ(std::size(synonyms), 82u);
  EXPECT_EQ(headers::SynonymCount(), 82u);
  EXPECT_EQ(headers::SuffixCount(), 12u);
  for (const auto& [text, field] : synonyms) {
    SCOPED_TRACE(text);
    EXPECT_EQ(headers::FieldOf(text), field);
    // Capitals make the lookup through Parse depend on case folding, Cyrillic included, while the
    // direct FieldOf call above gets the text already in lower case.
    std::string heading = base::ToUpper(text);
    Grid grid;
    // A sheet needs both a barcode and a name column to have a header row. A synonym of either one
    // therefore replaces that column; placed third, it would be a second column for a field
    // already taken and would be ignored. Other fields go into column C beside the two required
    // ones.
    if (field == "barcode") {
      grid = {{heading, "Наименование"}, {"4006381333931", "Молоко"}};
    } else if (field == "name") {
      grid = {{"Штрихкод", heading}, {"4006381333931", "Молоко"}};
    } else {
      grid = {{"Штрихкод", "Наименование", heading}, {"4006381333931", "Молоко", "1"}};
    }
    SheetPlan plan = MustParse(Book({{"Лист1", grid}}));
    // Mirrors the three grids above: "ean" is looked up in A, "товар" in B, "ндс" in C.
    std::string column = field == "barcode" ? "A" : field == "name" ? "B" : "C";
    EXPECT_EQ(plan.recognised[column], field);
    EXPECT_TRUE(plan.ignored.empty());
  }
}

// Puts one heading at a time in column E and checks what the column feeds, covering units,
// brackets, punctuation and look-alike letters. The last checks show the steps behind this:
// Normalise cleans the text, then Keys lists the shorter forms to look up.
TEST(Parse, HeaderForms) {
  struct {
    std::string heading;
    std::string feeds;  // field, "category N", or "" for ignored
  } cases[] = {
      {"Цена, тг", "price"},
      {"Цена, ₸", "price"},
      {"  Наименование KK (рус) ", "nameKk"},
      {"НДС %", "vat"},
      {"Вес_МИН", "minWeight"},
      {"Ед. изм.", "unit"},
      {"Вес, кг", ""},  // "вес" is no field
      {"Мин вес, гр", "minWeight"},
      {"Код 1\u0421", "posId"},  // Cyrillic capital С
      {"Код 1C", ""},            // Latin C
      {"КОД", "sku"},
      {"Код товара", "sku"},
      {"Ёмкость", ""},
      {"Группа", "category 1"},
      {"Категория 2", "category 2"},
      {"level_3", "category 3"},
      {"Категория 6", ""},
      {"Группа товаров", ""},
      {"Фото (ссылка)", "photo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    // The lower category levels are there so that a heading's own level is taken.
    Grid grid = {{"Штрихкод", "Наименование", "Категория", "Категория 2", c.heading},
                 {"4006381333931", "Молоко", "a", "b", "1"}};
    SheetPlan plan = MustParse(Book({{"Лист1", grid}}));
    if (c.feeds.empty()) {
      // Tested with contains because operator[] would insert an empty entry for E.
      EXPECT_FALSE(plan.recognised.contains("E"));
      EXPECT_EQ(plan.ignored, std::vector<std::string>{std::string(base::TrimSpace(c.heading))});
    } else {
      // "Группа" and "Категория 2" name levels that columns C and D already hold, so these cases
      // also show that E takes the level over from them.
      EXPECT_EQ(plan.recognised["E"], c.feeds);
    }
  }
  // The order runs from the full text to shortened forms. "цена, тг" matches no synonym as it
  // stands, the part before the comma gives "цена", and dropping just the last word leaves
  // "цена,".
  EXPECT_EQ(headers::Keys(headers::Normalise("Цена, тг")), (std::vector<std::string>{"цена, тг", "цена", "цена,"}));
  EXPECT_EQ(headers::Keys(headers::Normalise("Наименование (рус)")),
            (std::vector<std::string>{"наименование (рус)", "наименование"}));
  SheetPlan named = MustParse(Book({{"Лист1", {{"Штрихкод", "Наименование (рус)"}, {"4006381333931", "Молоко"}}}}));
  EXPECT_EQ(named.recognised["B"], "name");
  // One string covers the cleaning steps: outer spaces go, capitals are lowered, ё becomes е, the
  // underscore and the full stop with its tab each end up as one space, and double spaces shrink
  // to one.
  EXPECT_EQ(headers::Normalise("  Ёлки_Палки.\tВ  лесу "), "елки палки в лесу");
  // Kazakh letters outside the Russian alphabet, such as Қ, must be lowered too, or Kazakh
  // headings in capitals would miss their synonyms.
  EXPECT_EQ(headers::Normalise("ҚАЗАҚША АТАУЫ"), "қазақша атауы");
}

TEST(Parse, ChoosingTheSheet) {
  // Has a barcode heading but no name heading, so its second row does not count as a header row
  // and the search moves to the next sheet.
  Grid cover = {{"Прайс-лист магазина"}, {"Штрихкод", "Цена"}};
  // The empty second row still counts, so the header is row 3 as the spreadsheet numbers it.
  Grid list = {{"Наш прайс"}, {}, {"Штрихкод", "Наименование"}, {"4006381333931", "Молоко"}};
  Grid late;
  // Eight filler rows push the headings to row 9, one past the eight rows that are searched.
  for (int i = 0; i < 8; ++i) late.push_back({"шапка"});
  late.push_back({"Штрихкод", "Наименование"});
  late.push_back({"4006381333931", "Молоко"});

  SheetPlan plan = MustParse(Book({{"Обложка", cover}, {"Товары", list}}));
  EXPECT_EQ(plan.sheet, "Товары");
  EXPECT_EQ(plan.header_row, 3);

  // Both sheet names equal the request once trimmed and case-folded; the first in workbook order
  // is taken.
  plan = MustParse(Book({{"Товары", list}, {"ТОВАРЫ ", list}}), " товары");
  EXPECT_EQ(plan.sheet, "Товары");

  // The messages quote a requested name exactly as it was asked for, with its spaces and case: «
  // Склад » and «поздно», not the sheet's own «Поздно». Without a request the sheets tried are
  // listed instead. In the last case the header is found, but two rows are blank and the third has
  // no name, so the result is an error and not a plan with no items.
  struct {
    std::string asked;
    std::vector<std::pair<std::string, Grid>> sheets;
    std::string error;
  } failures[] = {
      {"",
       {{"Обложка", cover}, {"Поздно", late}},
       "sheetimport: ни на одном листе (Обложка, Поздно) не найдена строка заголовков — нужны столбцы «Штрихкод» и "
       "«Наименование»"},
      {" Склад ",
       {{"Товары", list}},
       "sheetimport: на листе « Склад » не найдена строка заголовков со столбцами «Штрихкод» и «Наименование»"},
      {"поздно",
       {{"Товары", list}, {"Поздно", late}},
       "sheetimport: на листе «поздно» не найдена строка заголовков со столбцами «Штрихкод» и «Наименование»"},
      {"",
       {{"Пусто", {{"Штрихкод", "Наименование"}, {}, {"", "  "}, {"abc", ""}}}},
       "sheetimport: лист «Пусто»: ни одной строки с товаром не найдено"},
  };
  for (const auto& f : failures) {
    auto got = Parse(Book(f.sheets), f.asked, "");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), f.error);
  }
  auto unreadable = Parse("not a workbook", "", "");
  ASSERT_FALSE(unreadable.has_value());
  // Only the prefix is compared, because the rest is the workbook reader's own detail.
  EXPECT_TRUE(unreadable.error().Message().starts_with("xlsx: this file is not a readable .xlsx workbook: "));
}

TEST(Parse, Columns) {
  SheetPlan plan = MustParse(Book({{"Лист1",
                                    {{"Штрих-код", "Наименование товара", "Цена, ₸", "Ед. изм.", "Категория",
                                      "Категория 2", "Фото", "Цена", "Категория 4", "Примечание"},
                                     {"4006381333931", "Молоко", "1"}}}}));
  std::map<std::string, std::string> recognised = {{"A", "barcode"}, {"B", "name"},       {"C", "price"},
                                                   {"D", "unit"},    {"E", "category 1"}, {"F", "category 2"},
                                                   {"G", "photo"}};
  EXPECT_EQ(plan.recognised, recognised);
  // Two rules meet here. For an ordinary field the first column wins, so the second "Цена" is
  // ignored. Category levels must follow on without a gap, so level 4 is ignored when level 3 is
  // absent. Ignored category columns are listed after the others, which is why "Категория 4" comes
  // behind "Примечание" although it stands before it in the sheet.
  EXPECT_EQ(plan.ignored, (std::vector<std::string>{"Цена", "Примечание", "Категория 4"}));

  plan = MustParse(Book(
      {{"Лист1", {{"Категория 1", "Штрихкод", "Наименование", "Категория 3"}, {"x", "4006381333931", "Молоко"}}}}));
  EXPECT_EQ(plan.recognised,
            (std::map<std::string, std::string>{{"A", "category 1"}, {"B", "barcode"}, {"C", "name"}}));
  EXPECT_EQ(plan.ignored, std::vector<std::string>{"Категория 3"});

  // A later column of a level takes its place.
  plan = MustParse(
      Book({{"Лист1", {{"Штрихкод", "Наименование", "Группа", "Категория"}, {"4006381333931", "М", "a", "b"}}}}));
  EXPECT_EQ(plan.recognised["D"], "category 1");
  // The displaced column C appears in neither list, unlike a second column for an ordinary field,
  // which is reported as ignored.
  EXPECT_FALSE(plan.recognised.contains("C"));
  EXPECT_TRUE(plan.ignored.empty());
  EXPECT_EQ(plan.feed.items[0].group, "b");
}

TEST(Parse, Rows) {
  // The header is row 1, so the milk is row 2, the empty row is 3, the juice is 4 and the water is
  // 12; the row numbers expected below count this way. 1234565 has a valid check digit: weighted 3
  // and 1 from the right, its first six digits sum to 45, which calls for a 5. 1234567 fails the
  // same sum.
  Grid grid = {
      {"Штрихкод",
       "Наименование",
       "Цена",
       "Ед. изм.",
       "Категория",
       "Категория 2",
       "Категория 3",
       "Фото",
       "Макс количество",
       "Мин вес",
       "Маркировка",
       "НДС",
       "Код",
       "Код 1С",
       "PLU",
       "Код весов",
       "NTIN",
       "Наименование KK",
       "Наименование EN",
       "Вес до"},
      {" 4006381333931 ",
       " Молоко ",
       "1 250,50 ₸",
       "Шт",
       "Молочное",
       "Молоко",
       "",
       " https://x.kz/m.jpg ",
       "12.9",
       "1 000",
       "Milk",
       "12%",
       "",
       "77",
       "5",
       "0042",
       "0200",
       "Сүт",
       "Milk",
       "1000000"},
      {},
      {"1234565", "Сок", "300", "Кг", "Напитки", "", "Соки", "", "1 000 001", "2,5", "", "", "JUICE"},
      {"", "Без кода", "100"},
      {"4006381333931", "Дубль"},
      {"1234565", "Сок снова", "", "л", "", "", "", "https://x.kz/s.jpg", "-3", "x"},
      {"4006381333931", ""},
      {"1234567", "Плохой"},
      {"abc", "Буквы"},
      {"", "", "", "", "", "", "", "", "", "", "", "", "  "},
      {"96385074", "Вода", "", "по весу", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "1000001"},
  };
  // A source of spaces trims to nothing and becomes "Excel".
  SheetPlan plan = MustParse(Book({{"Прайс", grid}}), "", "  ");
  EXPECT_EQ(plan.feed.mode, "partial");
  EXPECT_EQ(plan.feed.source, "Excel");
  EXPECT_TRUE(plan.feed.hold_without_price);
  EXPECT_FALSE(plan.feed.confirm_truncation);
  EXPECT_FALSE(plan.feed.update_known_only);

  store::Item milk;
  // The "Код" cell is empty, so the 14-digit barcode serves as the article code.
  milk.sku = "04006381333931";
  milk.pos_id = "77";
  milk.name = "Молоко";
  milk.name_kk = "Сүт";
  milk.name_en = "Milk";
  milk.ntin = "0200";
  milk.barcodes = {"04006381333931"};
  milk.plu = "5";
  milk.item_code = "0042";
  // "1 250,50 ₸" loses its space and currency sign, and the comma becomes a point. The price stays
  // text, so the trailing zero survives.
  milk.price = "1250.50";
  milk.vat = "12%";
  milk.unit = "piece";
  milk.marking = "milk";
  // Fractions are cut off, not rounded: 12.9 gives 12.
  milk.max_qty = 12;
  milk.min_weight = 1000;
  // Exactly 1000000 is still accepted; the water's 1000001 is over the limit and leaves the field
  // at its default.
  milk.max_weight = 1000000;
  milk.group = "Молочное";
  milk.shelf = "Молоко";
  store::Item juice;
  juice.sku = "JUICE";
  juice.name = "Сок";
  juice.barcodes = {"00000001234565"};
  juice.price = "300";
  juice.unit = "kg";
  juice.min_weight = 2;
  juice.group = "Напитки";
  // The second level is empty, so the path ends at "Напитки": the third-level "Соки" is dropped
  // and the shelf repeats the group.
  juice.shelf = "Напитки";
  store::Item water;
  water.sku = "00000096385074";
  water.name = "Вода";
  water.barcodes = {"00000096385074"};
  water.unit = "kg";
  // Stops the test on a wrong count, since the lines below index the items.
  ASSERT_EQ(plan.feed.items.size(), 4u);
  EXPECT_EQ(plan.feed.items[0], milk);
  EXPECT_EQ(plan.feed.items[1], juice);
  // The same barcode under no sku column would be a repeat; here the row's own code is the GTIN.
  EXPECT_EQ(plan.feed.items[2].sku, "00000001234565");
  // "л" is not a unit the parser maps, so it falls back to pieces; likewise "-3" and "x" below
  // give 0 without the row being refused.
  EXPECT_EQ(plan.feed.items[2].unit, "piece");
  EXPECT_EQ(plan.feed.items[2].max_qty, 0);
  EXPECT_EQ(plan.feed.items[2].min_weight, 0);
  EXPECT_EQ(plan.feed.items[3], water);

  // Blank rows 3 and 11, the latter holding only spaces, are skipped without a rejection. Row 8
  // both lacks a name and repeats the milk's barcode; the missing name is the reason given.
  EXPECT_EQ(plan.rejected, (std::vector<Rejection>{
                               {5, "нет штрихкода", "Без кода"},
                               {6, "тот же товар уже есть в строке 2", "Дубль"},
                               {8, "нет наименования", ""},
                               {9, "штрихкод «1234567» не проходит проверку", "Плохой"},
                               {10, "штрихкод «abc» не проходит проверку", "Буквы"},
                           }));
  // Only the seven-digit code counts as a repair. The 13-digit and 8-digit barcodes are also
  // padded to 14 digits but are not listed.
  EXPECT_EQ(plan.repaired, (std::vector<Repair>{{4, "1234565", "00000001234565", "Сок"},
                                                {7, "1234565", "00000001234565", "Сок снова"}}));
  EXPECT_EQ(plan.photos, (std::vector<PhotoRef>{{"04006381333931", "https://x.kz/m.jpg"},
                                                {"00000001234565", "https://x.kz/s.jpg"}}));
  EXPECT_EQ(plan.categories, (std::vector<std::string>{"Молочное / Молоко", "Напитки"}));
}

// Without a sku column the barcode is the article code, so a repeated barcode is a repeat.
TEST(Parse, RepeatedBarcodeIsTheSameArticle) {
  // The 13-digit and 14-digit spellings become the same code. Both repeats point to row 2, the
  // first accepted row, not to the repeat before them.
  SheetPlan plan = MustParse(Book({{"Лист1",
                                    {{"Штрихкод", "Наименование"},
                                     {"4006381333931", "Первый"},
                                     {"4006381333931", "Второй"},
                                     {"04006381333931", "Третий"}}}}),
                             "", " 1С ");
  EXPECT_EQ(plan.feed.source, "1С");
  ASSERT_EQ(plan.feed.items.size(), 1u);
  EXPECT_EQ(plan.rejected, (std::vector<Rejection>{{3, "тот же товар уже есть в строке 2", "Второй"},
                                                   {4, "тот же товар уже есть в строке 2", "Третий"}}));
}

// Feeds the same text to a price and a quantity column to show how they differ. The price keeps
// the cleaned text, so "-3" and a 20-digit number pass through. The quantity must be a whole
// number from 0 to 1000000 after cutting the fraction, and anything else becomes 0.
TEST(Parse, Numbers) {
  struct {
    std::string text;
    std::string price;
    int64_t whole;
  } cases[] = {
      {"1 000", "1000", 1000},
      {"2,5", "2.5", 2},
      {"-3", "-3", 0},
      {"1000001", "1000001", 0},
      {"1000000", "1000000", 1000000},
      {"12.9", "12.9", 12},
      {"1\u00A0250 ₸", "1250", 1250},
      {"300 тг", "300г", 0},
      {".5", ".5", 0},
      {"99999999999999999999", "99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SheetPlan plan = MustParse(
        Book({{"Лист1", {{"Штрихкод", "Наименование", "Цена", "Максимум"}, {"4006381333931", "М", c.text, c.text}}}}));
    EXPECT_EQ(plan.feed.items[0].price, c.price);
    EXPECT_EQ(plan.feed.items[0].max_qty, c.whole);
  }
}

}  // namespace
}  // namespace sheetimport
