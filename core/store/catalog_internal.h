// Internal to the store: the catalogue's row writer and readers on an open connection, shared
// by the table operations and the feed import, and the identity index with the rename that
// the feed import uses. The caller holds the DB's mutex.
#pragma once

#include <cstdint>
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

base::Result<std::vector<products::Product>> ReadProducts(sqlite::Connection& conn);
base::Result<std::vector<products::EmbeddedBarcode>> ReadEmbeddedBarcodes(sqlite::Connection& conn);
base::Result<std::vector<Mapping>> ReadMappings(sqlite::Connection& conn);

// The key a barcode is matched by: trimmed, then the 14-digit GTIN of the lenient normaliser;
// the trimmed text itself when it is no GTIN.
std::string BarcodeKey(std::string_view code);

// The identities of the stored catalogue (back-office id, barcode keys, trimmed PLU), each
// pointing at an SKU, kept up to date while an import writes its rows.
class CatalogueIdentity {
 public:
  // Reads the stored catalogue. Errors: "store: reading back-office ids: %w", "store: reading
  // PLUs: %w", "store: reading barcodes: %w".
  static base::Result<CatalogueIdentity> Read(sqlite::Connection& conn);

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
