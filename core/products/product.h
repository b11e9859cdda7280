// The shop's articles as they are stored, exchanged with the shop server and written in the
// legacy price file: Product, EmbeddedBarcode and the price file document File, with their
// JSON forms. Plain values: safe to copy between threads; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"

namespace products {

// One article. Texts are kept as written; the catalogue reads and checks them when it is built.
struct Product {
  std::string sku;                           // required, unique in a catalogue
  std::string ntin;                          // national product catalogue code
  std::string pos_id;                        // the back office's id of the article
  std::map<std::string, std::string> names;  // language code -> name
  std::vector<std::string> barcodes;         // as written
  std::string item_code;                     // scale item code printed on in-store labels
  std::string plu;                           // price look-up code for loose goods
  std::string price;                         // tenge text, per piece or per kilogram
  std::string promo_price;                   // tenge text, empty: no promotion
  std::string promo_from;                    // YYYY-MM-DD, first day of the promotion
  std::string promo_to;                      // YYYY-MM-DD, last day of the promotion
  std::string vat;                           // "16", "10", "5", "0" or "exempt"
  std::string unit;                          // "piece" or "kg"
  std::vector<std::string> categories;       // restricted category ids
  std::string marking;                       // marking type name, empty: none
  int64_t max_qty = 0;                       // pieces per basket line, 0: no limit
  int64_t min_weight = 0;                    // grams, 0: no bound
  int64_t max_weight = 0;                    // grams, 0: no bound
  std::string group;                         // shelf group shown by the picker
  bool in_picker = false;                    // offered in the picker for goods without a barcode
  bool disabled = false;                     // not sold
  std::string source_group;                  // the back office's product group
  bool needs_review = false;                 // held until a manager maps its group
  std::string review_reason;                 // why it is held

  // The name in language when non-empty, else the "ru" name, else the first non-empty name in
  // ascending language order, else the SKU.
  std::string Name(std::string_view language) const;
  // True when the unit is exactly "kg".
  bool ByWeight() const { return unit == "kg"; }

  bool operator==(const Product&) const = default;
};

// The text form of an in-store label template; value is a value kind name.
struct EmbeddedBarcode {
  std::string name;
  std::string pattern;
  std::string value;  // "weight-grams", "price-tenge" or "price-tiyn"

  bool operator==(const EmbeddedBarcode&) const = default;
};

// The price file document.
struct File {
  int64_t version = 0;  // 0 is read as 1 by the catalogue
  std::vector<EmbeddedBarcode> embedded_barcodes;
  std::vector<Product> products;

  bool operator==(const File&) const = default;
};

// JSON forms with the keys in document order; optional keys of a product are left out when
// empty, zero or false, and the names are written in ascending key order.
base::json::value ProductJSON(const Product& product);
base::json::value EmbeddedBarcodeJSON(const EmbeddedBarcode& barcode);
base::json::value FileJSON(const File& file);

// Readers of the JSON forms, found by base::ObjectReader and base::ReadJSONValue. Strict mode
// refuses a key a record does not define; a failed read leaves out unchanged. Errors begin
// "json: ".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Product& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      EmbeddedBarcode& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, File& out);

}  // namespace products
