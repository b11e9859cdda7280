/*
 * Builds a small, complete price file in memory: fourteen articles and two in-store label
 * templates. Sample lays the articles out as a table of SampleArticle rows, then copies each row
 * into a Product. EAN13 completes the barcode bodies while the table is being initialised, so a
 * bad body shows up as soon as Sample is called.
 */
#include <cstdlib>
#include <iostream>

#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"

namespace products {

namespace {

// The body followed by its GS1 check digit.
std::string EAN13(std::string_view body) {
  auto digit = catalog::CheckDigit(body);
  if (!digit) {
    // Only the fixed bodies below reach here; a refusal is a fault of the built-in data.
    std::cerr << base::Sprintf("products: sample barcode %q: %v", body, digit.error()) << std::endl;
    // Sample returns a plain File with no room for an error, so a refused body ends the process.
    std::abort();
  }
  return std::string(body) + *digit;
}

// Rows fill this struct by position, so the member order must match the table. Neighbouring
// members of the same type, such as item_code and plu, can be swapped in a row without the
// compiler noticing.
struct SampleArticle {
  const char* sku;
  const char* ntin;
  const char* kk;
  const char* ru;
  const char* en;
  const char* price;
  const char* vat;
  const char* unit;
  // Owns its text because EAN13 returns a temporary string; a pointer into that would dangle after
  // the row is built.
  std::string barcode;  // complete code, empty for none
  // Kept as text so that the leading zero of "01234" survives and all five digits match a label's
  // item code.
  const char* item_code;
  const char* plu;
  std::vector<std::string> categories;
  const char* marking;
  // The three numbers close to the end of a row: 24, 0, 0 limits water to 24 pieces a line, and 0,
  // 50, 5000 bounds cheese to between 50 g and 5 kg.
  int64_t max_qty;
  int64_t min_weight;
  int64_t max_weight;
  const char* group;
  bool in_picker;
};

}  // namespace

// The table is local and not static, so each call builds its own document, which the caller may
// change freely. Row order becomes the order of products. Cheese is found by item code and the
// fruit and vegetables by PLU; the bags have neither a code nor a place in the picker, which
// leaves the SKU.
File Sample() {
  // clang-format off
  const SampleArticle articles[] = {
      {"bread-500", "KZ-NTIN-0001", "Нан бидай 500 г", "Хлеб пшеничный 500 г", "White bread 500 g", "250", "16",
       "piece", EAN13("400638133390"), "", "", {}, "", 0, 0, 0, "Выпечка", true},
      {"milk-1l", "KZ-NTIN-0002", "Сүт 2.5% 1 л", "Молоко 2.5% 1 л", "Milk 2.5% 1 L", "560", "16", "piece",
       EAN13("460068200018"), "", "", {}, "", 0, 0, 0, "Молочное", true},
      {"water-05", "KZ-NTIN-0007", "Ауыз су 0.5 л", "Вода питьевая 0.5 л", "Still water 0.5 L", "180", "16",
       "piece", EAN13("460070100025"), "", "", {}, "", 24, 0, 0, "Напитки", true},
      {"aspirin", "KZ-NTIN-0003", "Аспирин 500 мг №20", "Аспирин 500 мг №20", "Aspirin 500 mg x20", "1050", "5",
       "piece", EAN13("400850012345"), "", "", {}, "", 0, 0, 0, "Аптека", true},
      {"beer-500", "KZ-NTIN-0004", "Сыра 4.8% 0.5 л", "Пиво 4.8% 0.5 л", "Beer 4.8% 0.5 L", "700", "16", "piece",
       "4006381333931", "", "", {"alcohol-light"}, "beer", 0, 0, 0, "Алкоголь", true},
      {"vodka-500", "KZ-NTIN-0005", "Арақ 40% 0.5 л", "Водка 40% 0.5 л", "Vodka 40% 0.5 L", "3500", "16", "piece",
       EAN13("487020439123"), "", "", {"alcohol-strong"}, "", 0, 0, 0, "Алкоголь", true},
      {"cigarettes-20", "KZ-NTIN-0008", "Темекі №20", "Сигареты №20", "Cigarettes x20", "1100", "16", "piece",
       EAN13("487020112233"), "", "", {"tobacco"}, "tobacco", 0, 0, 0, "Табак", true},
      {"energy-05", "KZ-NTIN-0009", "Энергетик сусын 0.5 л", "Энергетик 0.5 л", "Energy drink 0.5 L", "690", "16",
       "piece", EAN13("460070155667"), "", "", {"energy-drinks"}, "", 0, 0, 0, "Напитки", true},
      {"cheese-loose", "KZ-NTIN-0006", "Ірімшік (өлшеп)", "Сыр (весовой)", "Cheese (loose)", "3200", "16", "kg", "",
       "01234", "", {}, "", 0, 50, 5000, "Весовые", true},
      {"banana", "KZ-NTIN-0010", "Банан", "Бананы", "Bananas", "990", "16", "kg", "", "", "4011", {}, "", 0, 100, 8000,
       "Фрукты и овощи", true},
      {"apple", "KZ-NTIN-0011", "Алма", "Яблоки", "Apples", "760", "16", "kg", "", "", "4133", {}, "", 0, 0, 0,
       "Фрукты и овощи", true},
      {"bag-small", "KZ-NTIN-0013", "Кіші пакет", "Пакет малый", "Bag, small", "20", "16", "piece", "", "", "", {}, "",
       0, 0, 0, "Пакеты", false},
      {"bag-large", "KZ-NTIN-0014", "Үлкен пакет", "Пакет большой", "Bag, large", "35", "16", "piece", "", "", "", {},
       "", 0, 0, 0, "Пакеты", false},
      {"potato", "KZ-NTIN-0012", "Картоп", "Картофель", "Potatoes", "320", "16", "kg", "", "", "4072", {}, "", 0, 0, 0,
       "Фрукты и овощи", true},
  };
  // clang-format on

  File f;
  f.version = 1;
  f.embedded_barcodes = {
      {"weight-22", "22IIIIIVVVVVC", "weight-grams"},
      {"price-21", "21IIIIIVVVVVC", "price-tenge"},
  };
  for (const SampleArticle& a : articles) {
    Product p;
    p.sku = a.sku;
    p.ntin = a.ntin;
    p.names = {{"kk", a.kk}, {"ru", a.ru}, {"en", a.en}};
    // Without this test an article with no barcode would carry a list holding one empty string
    // instead of an empty list.
    if (!a.barcode.empty()) p.barcodes = {a.barcode};
    p.item_code = a.item_code;
    p.plu = a.plu;
    p.price = a.price;
    p.vat = a.vat;
    p.unit = a.unit;
    p.categories = a.categories;
    p.marking = a.marking;
    p.max_qty = a.max_qty;
    p.min_weight = a.min_weight;
    p.max_weight = a.max_weight;
    p.group = a.group;
    p.in_picker = a.in_picker;
    // p is rebuilt on each pass, so its strings can be moved out here.
    f.products.push_back(std::move(p));
  }
  return f;
}

}  // namespace products
