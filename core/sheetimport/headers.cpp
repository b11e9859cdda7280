/*
 * Works out what a column means from its header text. Normalise flattens the spelling, Keys
 * derives simpler variants from that result, and Resolve takes the first variant that names a
 * category level or a catalogue field. For "Цена, тг" the whole text is unknown, but the part
 * before the comma, "цена", gives price. Lookups are exact, so the table's texts must be written
 * in the form Normalise produces.
 */
#include "core/sheetimport/headers.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/text.h"

namespace sheetimport::headers {

namespace {

// Normalised header text -> catalogue field. The "с" of the texts with "1с" is Cyrillic (U+0441),
// as a header written in Russian has it.
const std::unordered_map<std::string_view, std::string_view>& Table() {
  // Built on first use, which the language makes safe between threads, and never freed, so views
  // handed out by FieldOf stay valid until the program ends. The keys are views of string literals
  // and outlive the local array below.
  static const auto* table = [] {
    const std::pair<std::string_view, std::vector<std::string_view>> fields[] = {
        {"barcode",
         {"штрихкод", "штрих-код", "штрих код", "barcode", "ean", "gtin", "штрихкоды", "штрих-код товара",
          "штрихкод товара"}},
        {"name", {"наименование", "название", "имя", "товар", "name", "наименование товара", "атауы"}},
        {"nameKk", {"наименование kk", "название kk", "казахское название", "наименование каз", "name kk"}},
        {"nameEn", {"наименование en", "название en", "английское название", "name en"}},
        {"sku", {"артикул", "sku", "код товара", "код"}},
        {"posId", {"код 1\u0441", "id 1\u0441", "ид 1\u0441", "1\u0441", "posid", "pos id", "код в 1\u0441"}},
        {"price", {"цена", "price", "цена продажи", "розничная цена", "стоимость", "багасы"}},
        {"vat", {"ндс", "vat", "ставка ндс"}},
        {"unit", {"единица", "ед изм", "единица измерения", "unit"}},
        {"plu", {"plu", "плю"}},
        {"itemCode", {"itemcode", "код весов", "весовой код"}},
        {"ntin", {"ntin", "нтин"}},
        {"marking", {"маркировка", "marking"}},
        {"maxQty", {"макс количество", "максимум", "maxqty", "кол-во макс", "макс кол-во", "максимальное количество"}},
        {"minWeight", {"мин вес", "минимальный вес", "minweight", "вес мин", "вес от"}},
        {"maxWeight", {"макс вес", "максимальный вес", "maxweight", "вес макс", "вес до"}},
        {"photo", {"фото", "фотография", "изображение", "картинка", "photo", "image", "ссылка на фото", "url фото"}},
    };
    auto* t = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& [field, texts] : fields) {
      // emplace keeps the first entry, so a text listed under two fields would belong to the
      // earlier one.
      for (std::string_view text : texts) t->emplace(text, field);
    }
    return t;
  }();
  return *table;
}

const std::unordered_set<std::string_view>& Suffixes() {
  static const auto* suffixes = new std::unordered_set<std::string_view>{"г",  "гр",    "грамм", "кг",  "шт",  "₸",
                                                                         "тг", "тенге", "%",     "руб", "рус", "ru"};
  return *suffixes;
}

// Keeps the first position of a repeated key, since Resolve lets the earliest meaningful key win.
void AddKey(std::vector<std::string>& keys, std::string key) {
  for (const std::string& k : keys) {
    if (k == key) return;
  }
  keys.push_back(std::move(key));
}

// The level of a category heading, or 0.
int CategoryLevel(std::string_view key) {
  // The first word that matches decides, and the space before the number is optional: "группа"
  // gives 1, "группа 2" and "группа2" give 2, "категория товара" gives 0.
  for (std::string_view word : {"категория", "уровень", "группа", "category", "level"}) {
    if (!key.starts_with(word)) continue;
    std::string_view rest = base::TrimSpace(key.substr(word.size()));
    if (rest.empty()) return 1;
    // Counts bytes. At most two digits get through, so the value stays within 99 and cannot
    // overflow.
    if (rest.size() > 2) return 0;
    int value = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    // "уровень 5" gives 5, while "уровень 0" and "уровень 12" are no category at all.
    return value >= 1 && value <= 5 ? value : 0;
  }
  return 0;
}

}  // namespace

// For example " Ед._Изм. " becomes "ед изм".
std::string Normalise(std::string_view text) {
  std::string lower = base::ToLower(base::TrimSpace(text));
  std::string out;
  out.reserve(lower.size());
  bool space = false;
  for (size_t i = 0; i < lower.size();) {
    base::DecodedRune r = base::DecodeRune(lower, i);
    std::string_view piece(lower.data() + i, static_cast<size_t>(r.size));
    i += static_cast<size_t>(r.size);
    if (r.rune == U'_' || r.rune == U'.' || base::IsSpace(r.rune)) {
      // Only remembered here and written before the next visible character, so a run of separators
      // gives one space and those at either end give none.
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    if (r.rune == U'ё') {
      out.append("е");
    } else {
      out.append(piece);
    }
  }
  return out;
}

// "цена, тг" gives "цена, тг", then "цена", then "цена,", the first text without its suffix. The
// exact text comes first so that a full match beats a shortened one.
std::vector<std::string> Keys(std::string_view normalised) {
  std::vector<std::string> keys;
  if (normalised.empty()) return keys;
  AddKey(keys, std::string(normalised));
  size_t cut = normalised.find_first_of(",(");
  if (cut != std::string_view::npos && cut > 0) {
    std::string_view before = base::TrimSpace(normalised.substr(0, cut));
    if (!before.empty()) AddKey(keys, std::string(before));
  }
  // Fixed before the loop adds to the list, so only one suffix is taken off: "вес кг шт" gives
  // "вес кг" but not "вес".
  size_t base_keys = keys.size();
  for (size_t k = 0; k < base_keys; ++k) {
    // Taken afresh on each pass. AddKey may reallocate the list and leave this view dangling, so
    // it must not be read after that call.
    std::string_view key = keys[k];
    size_t space = key.rfind(' ');
    if (space == std::string_view::npos) continue;
    if (!Suffixes().contains(key.substr(space + 1))) continue;
    std::string_view without = base::TrimSpace(key.substr(0, space));
    if (!without.empty()) AddKey(keys, std::string(without));
  }
  return keys;
}

Meaning Resolve(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // The category test comes first for each key, yet an earlier key with a field still beats a
    // later one with a level.
    if (int level = CategoryLevel(key)) return Meaning{"", level};
    if (auto field = FieldOf(key); !field.empty()) return Meaning{std::string(field), 0};
  }
  return {};
}

std::string_view FieldOf(std::string_view key) {
  auto it = Table().find(key);
  return it == Table().end() ? std::string_view() : it->second;
}

size_t SynonymCount() { return Table().size(); }
size_t SuffixCount() { return Suffixes().size(); }

// The order is that of a hash table, so callers must not depend on it.
std::vector<std::pair<std::string, std::string>> Synonyms() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [text, field] : Table()) out.emplace_back(text, field);
  return out;
}

}  // namespace sheetimport::headers
