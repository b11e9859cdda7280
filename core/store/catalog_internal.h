// Internal to the store: the catalogue's row writer and readers on an open connection, shared
// by the table operations and the feed import (the caller holds the DB's mutex, or reads in a
// read transaction of a connection of its own), and the identity index that the feed import
// matches rows by.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/products/product.h"
#include "core/store/catalog_records.h"
#include "core/store/sqlite.h"

namespace store::detail {

class CatalogueImage;

// The hold reason of an article without a usable price.
inline constexpr std::string_view kNoPriceReason = "цена не указана — товар не продаётся, пока менеджер её не поставит";

// Writes one article row stamped with stamp and replaces its barcodes, inside the caller's
// transaction. A second write of an SKU keeps its position, and keeps the stored back-office id
// when the article brings none. A code listed twice on one article is stored once. fresh says
// that no barcode row holds the SKU (it was not stored), so there are none to remove. Errors:
// "store: writing %q: %w" (SKU), "store: barcode %q on %q: %w" (code, SKU), the engine's for
// the barcode removal.
base::Status Upsert(sqlite::Connection& conn, int64_t position, std::string_view stamp,
                    const products::Product& article, bool fresh);

// The column texts of an article: its names as a JSON object (null when it has none) and a
// list sorted, as JSON arrays.
std::string NamesText(const std::map<std::string, std::string>& names);
std::string StringsText(std::vector<std::string> items);

// The product columns ScanProduct reads, in its order.
inline constexpr std::string_view kProductColumns =
    "sku, ntin, pos_id, names, item_code, plu, price, promo_price, promo_from, promo_to, vat, unit, categories, "
    "marking, max_qty, min_weight, max_weight, shelf_group, in_picker, disabled, source_group, needs_review, "
    "review_reason";
// Reads the columns of kProductColumns from column at on into p (barcodes untouched). Names and
// categories that do not decode are left as they were; a flag is true only for a stored 1.
void ScanProduct(const sqlite::Statement& stmt, int at, products::Product& p);

base::Result<std::vector<products::Product>> ReadProducts(sqlite::Connection& conn);
// Called by ReadProducts once, after the first article, when set: the tests act through it while
// a read of the catalogue is under way.
inline std::atomic<void (*)()> reading_products{nullptr};
base::Result<std::vector<products::EmbeddedBarcode>> ReadEmbeddedBarcodes(sqlite::Connection& conn);
base::Result<std::vector<Mapping>> ReadMappings(sqlite::Connection& conn);

// The key a barcode is matched by: trimmed, then the 14-digit GTIN of the lenient normaliser;
// the trimmed text itself when it is no GTIN.
std::string BarcodeKey(std::string_view code);

// The identities of the stored catalogue (back-office id, barcode keys, trimmed PLU), each
// pointing at an SKU, kept up to date while an import writes its rows.
class CatalogueIdentity {
 public:
  // The identities of the catalogue in memory, each key taken by the newest row that has it.
  static CatalogueIdentity Of(const CatalogueImage& image);

  // The SKU a row matches: by back-office id, else its first barcode found, else its PLU; a
  // row without a back-office id matches nothing. pos_id and plu come trimmed.
  std::optional<std::string> Resolve(std::string_view pos_id, const std::vector<std::string>& barcodes,
                                     std::string_view plu) const;
  // Registers an article's identities under its SKU, overwriting earlier entries of a key.
  void Remember(const products::Product& article);
  // Entries pointing at from now point at to (from's back-office id goes with them).
  void Move(const std::string& from, const std::string& to);
  // The back-office id registered for sku, empty when none.
  std::string PosOf(const std::string& sku) const;

 private:
  enum Kind { kPos = 0, kBarcode = 1, kPLU = 2 };
  void Put(Kind kind, std::string key, const std::string& sku);

  std::unordered_map<std::string, std::string> by_[3];
  std::unordered_map<std::string, std::string> pos_of_;
  // Every key ever put under an SKU (some may since point elsewhere), so that a rename moves
  // only its own entries.
  std::unordered_map<std::string, std::vector<std::pair<Kind, std::string>>> keys_of_;
};

}  // namespace store::detail
