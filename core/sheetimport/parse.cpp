/*
 * Turns a workbook's bytes into an import plan. Choose looks for the first sheet with a usable
 * header row, TryHeader maps that row's columns, and Parse walks the rows below it, turning each
 * non-blank one into an item or a rejection with its reason. A bad row does not stop the work; an
 * unreadable workbook, a missing header row or a sheet without a single item does.
 */
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/catalog/gtin.h"
#include "core/sheetimport/headers.h"
#include "core/sheetimport/sheetimport.h"
#include "core/xlsx/xlsx.h"

namespace sheetimport {

namespace {

// Leaves room for titles above the table; a header further down is not found.
constexpr int kHeaderRows = 8;
constexpr int kCategoryLevels = 5;
constexpr int64_t kMaxWholeNumber = 1'000'000;

// What the header row says about the columns.
struct Layout {
  std::map<std::string, int> fields;  // field -> column
  // Runs from level 1 without gaps, so the index plus one is the level.
  std::vector<int> categories;        // column of level 1, 2, ... in order
  std::vector<std::string> ignored;
};

// Reads the row as a header and gives nothing unless it names both a barcode and a name column.
std::optional<Layout> TryHeader(const xlsx::Sheet::Row& row) {
  Layout layout;
  std::map<int, std::pair<int, std::string>> levels;  // level -> column, trimmed text
  for (size_t k = 0; k < row.Size(); ++k) {
    auto cell = row[k];
    std::vector<std::string> keys = headers::Keys(headers::Normalise(cell.text));
    if (keys.empty()) continue;
    std::string trimmed(base::TrimSpace(cell.text));
    headers::Meaning meaning = headers::Resolve(keys);
    if (meaning.level > 0) {
      levels[meaning.level] = {cell.column, std::move(trimmed)};  // a later column takes the level
    } else if (!meaning.field.empty()) {
      // emplace does not replace, so of two price columns the first is used and the heading of the
      // second is listed as ignored.
      if (!layout.fields.emplace(meaning.field, cell.column).second) layout.ignored.push_back(std::move(trimmed));
    } else {
      layout.ignored.push_back(std::move(trimmed));
    }
  }
  // Tested after the whole row because the columns may stand in any order. A title row fails here
  // and Choose moves on to the next row.
  if (!layout.fields.contains("barcode") || !layout.fields.contains("name")) return std::nullopt;
  int taken = 0;
  // Stops at the first gap: with levels 1, 2 and 4, two columns are used and the heading of level
  // 4 joins the ignored ones below.
  while (taken < kCategoryLevels && levels.contains(taken + 1)) {
    layout.categories.push_back(levels[taken + 1].first);
    ++taken;
  }
  for (auto& [level, heading] : levels) {
    if (level > taken) layout.ignored.push_back(std::move(heading.second));
  }
  return layout;
}

// Prices as text: spaces, no-break spaces, "₸" and "т" removed, "," as ".".
std::string NormaliseNumber(std::string_view text) {
  // "1 250,50 ₸" becomes "1250.50". The text is only rewritten, not checked, so other characters
  // pass through.
  text = base::TrimSpace(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text, i);
    std::string_view piece = text.substr(i, static_cast<size_t>(r.size));
    i += static_cast<size_t>(r.size);
    if (r.rune == U' ' || r.rune == U'\u00A0' || r.rune == U'₸' || r.rune == U'т') continue;
    if (r.rune == U',') {
      out.push_back('.');
    } else {
      out.append(piece);
    }
  }
  return std::string(base::TrimSpace(out));
}

// Whole numbers from 0 to 1,000,000; anything else is 0.
int64_t BoundedWholeNumber(std::string_view text) {
  std::string number = NormaliseNumber(text);
  int64_t value = 0;
  for (char c : number) {
    // A fraction is cut off, not rounded: "12,5" becomes "12.5" and gives 12. Empty text gives 0.
    if (c == '.') break;
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Checked after each digit, so a very long number is given up long before it could overflow.
    if (value > kMaxWholeNumber) return 0;
  }
  return value;
}

std::string NormaliseUnit(std::string_view text) {
  std::string unit = base::ToLower(base::TrimSpace(text));
  // An empty unit stays empty, so a missing unit can be told from a given one. Text outside the
  // list below, such as "шт", counts as pieces.
  if (unit.empty()) return unit;
  for (std::string_view weighed : {"kg", "кг", "вес", "по весу", "весовой", "килограмм"}) {
    if (unit == weighed) return "kg";
  }
  return "piece";
}

bool Blank(const xlsx::Sheet::Row& row) {
  for (size_t k = 0; k < row.Size(); ++k) {
    if (!base::TrimSpace(row[k].text).empty()) return false;
  }
  return true;
}

struct Chosen {
  // Points into the list given to Choose, so that list must outlive this; Parse keeps it until it
  // returns.
  const xlsx::Sheet* sheet = nullptr;
  int header_index = 0;
  Layout layout;
};

base::Result<Chosen> Choose(const std::vector<xlsx::Sheet>& sheets, std::string_view asked) {
  std::string wanted = base::CaseFold(base::TrimSpace(asked));
  std::string considered;
  for (const xlsx::Sheet& sheet : sheets) {
    // Case and outer spaces do not matter: " прайс" finds the sheet "Прайс". Without an asked name
    // each sheet is considered in workbook order.
    if (!asked.empty() && base::CaseFold(base::TrimSpace(sheet.Name())) != wanted) continue;
    if (!considered.empty()) considered += ", ";
    considered += sheet.Name();
    for (int i = 0; i < std::min(kHeaderRows, sheet.RowCount()); ++i) {
      // The first match ends the search, so later sheets are not looked at even if they have
      // headers too.
      if (auto layout = TryHeader(sheet.RowAt(i))) return Chosen{&sheet, i, std::move(*layout)};
    }
  }
  // The same message serves a name that matches no sheet and a sheet without a header row.
  if (!asked.empty()) {
    return base::Fail(base::Errorf(
        "sheetimport: на листе «%s» не найдена строка заголовков со столбцами «Штрихкод» и «Наименование»", asked));
  }
  return base::Fail(base::Errorf(
      "sheetimport: ни на одном листе (%s) не найдена строка заголовков — нужны столбцы «Штрихкод» и «Наименование»",
      considered));
}

}  // namespace

base::Result<SheetPlan> Parse(std::string_view data, std::string_view sheet_name, std::string_view source) {
  auto sheets = xlsx::ReadBytes(data);
  if (!sheets) return base::Fail(sheets.error());
  auto chosen = Choose(*sheets, sheet_name);
  if (!chosen) return base::Fail(chosen.error());
  const xlsx::Sheet& sheet = *chosen->sheet;
  const Layout& layout = chosen->layout;

  SheetPlan plan;
  plan.sheet = sheet.Name();
  plan.header_row = chosen->header_index + 1;
  plan.feed.mode = "partial";
  plan.feed.source = std::string(base::TrimSpace(source));
  if (plan.feed.source.empty()) plan.feed.source = "Excel";
  plan.feed.hold_without_price = true;
  for (const auto& [field, column] : layout.fields) plan.recognised[xlsx::ColumnLetters(column)] = field;
  for (size_t level = 0; level < layout.categories.size(); ++level) {
    plan.recognised[xlsx::ColumnLetters(layout.categories[level])] = base::Sprintf("category %d", level + 1);
  }
  plan.ignored = layout.ignored;

  // The feed takes most of a plan's memory: room for every row that holds text, not a doubling.
  size_t filled = 0;
  // Rejected rows are counted too, so this is an upper bound and the items never outgrow the
  // reserved space.
  for (int i = chosen->header_index + 1; i < sheet.RowCount(); ++i) filled += sheet.RowAt(i).Size() > 0 ? 1 : 0;
  plan.feed.items.reserve(filled);

  // Article to the number of the row that first used it.
  std::map<std::string, int> first_row_of_sku;
  std::set<std::string> categories;
  for (int i = chosen->header_index + 1; i < sheet.RowCount(); ++i) {
    xlsx::Sheet::Row row = sheet.RowAt(i);
    if (Blank(row)) continue;
    // Rows are indexed from zero; the plan quotes them from one, as header_row does.
    const int number = i + 1;
    auto value = [&](std::string_view field) -> std::string {
      auto it = layout.fields.find(std::string(field));
      // A column the sheet lacks reads as an empty cell, so optional fields need no further
      // checks.
      if (it == layout.fields.end()) return {};
      return std::string(base::TrimSpace(row.At(it->second)));
    };
    std::string name = value("name");
    // The order of these checks picks the reason given: a row without both name and barcode is
    // reported for the name.
    if (name.empty()) {
      plan.rejected.push_back({number, "нет наименования", ""});
      continue;
    }
    std::string barcode = value("barcode");
    if (barcode.empty()) {
      plan.rejected.push_back({number, "нет штрихкода", name});
      continue;
    }
    auto gtin = catalog::NormalizeLenient(barcode);
    if (!gtin) {
      plan.rejected.push_back({number, base::Sprintf("штрихкод «%s» не проходит проверку", barcode), name});
      continue;
    }
    const std::string& code = gtin->Code.String();
    // A padded code is accepted and noted with both spellings. This comes before the duplicate
    // check, so one row can be listed both as repaired and as rejected.
    if (gtin->Repair == catalog::Repair::kZeroPadded) plan.repaired.push_back({number, barcode, code, name});

    store::Item item;
    item.sku = value("sku");
    // Without an article the normalised barcode stands in, so two such rows with the same barcode
    // are caught as duplicates below.
    if (item.sku.empty()) item.sku = code;
    item.pos_id = value("posId");
    item.name = name;
    item.name_kk = value("nameKk");
    item.name_en = value("nameEn");
    item.ntin = value("ntin");
    item.barcodes = {code};
    item.plu = value("plu");
    item.item_code = value("itemCode");
    item.price = NormaliseNumber(value("price"));
    item.vat = value("vat");
    item.unit = NormaliseUnit(value("unit"));
    item.marking = base::ToLower(value("marking"));
    item.max_qty = BoundedWholeNumber(value("maxQty"));
    item.min_weight = BoundedWholeNumber(value("minWeight"));
    item.max_weight = BoundedWholeNumber(value("maxWeight"));
    std::vector<std::string> path;
    for (int column : layout.categories) {
      std::string level(base::TrimSpace(row.At(column)));
      // A level under an empty one is dropped: "Молочное", "", "Сыр" gives only "Молочное".
      if (level.empty()) break;
      path.push_back(std::move(level));
    }
    if (!path.empty()) {
      // With a single level the group and the shelf are the same.
      item.group = path.front();
      item.shelf = path.back();
    }

    // The first row keeps the article and later ones are rejected with its number. Rows rejected
    // above never get here, so they do not claim an article.
    auto [earlier, fresh] = first_row_of_sku.emplace(item.sku, number);
    if (!fresh) {
      plan.rejected.push_back({number, base::Sprintf("тот же товар уже есть в строке %d", earlier->second), name});
      continue;
    }
    std::string joined;
    for (const std::string& level : path) {
      if (!joined.empty()) joined += " / ";
      joined += level;
    }
    // Only accepted rows add a category, joined as "Молочное / Сыр".
    if (!joined.empty()) categories.insert(std::move(joined));
    std::string photo = value("photo");
    // Must come before the item is moved into the feed, as it still reads the article.
    if (!photo.empty()) plan.photos.push_back({item.sku, std::move(photo)});
    plan.feed.items.push_back(std::move(item));
  }
  // The error replaces the plan, so the reasons for single rows are lost when every row was
  // rejected.
  if (plan.feed.items.empty()) {
    return base::Fail(base::Errorf("sheetimport: лист «%s»: ни одной строки с товаром не найдено", plan.sheet));
  }
  // Coming from a set, the categories are sorted and each is listed once.
  plan.categories.assign(categories.begin(), categories.end());
  return plan;
}

}  // namespace sheetimport
