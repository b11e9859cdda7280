// Internal to the store: a copy in memory of the catalogue tables (products, barcodes, photo
// records, label templates) on which the feed import does its work without holding the
// database, and the writing of its changes back.
//
// The copy is read on a connection that holds no lock the database's other callers wait for,
// in the caller's read transaction, so it is one consistent catalogue. The changes go back in one transaction when they
// are few; otherwise the whole new catalogue is written, a slice per transaction, to staged tables beside the live
// ones, which one short transaction then switches in. Either way a reader sees the old catalogue or the new one, and a
// crash before the last transaction leaves the old one whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.h"
#include "core/products/product.h"
#include "core/store/catalog_records.h"
#include "core/store/sqlite.h"

namespace store::detail {

// Changes of up to this many rows go back in one transaction, more through the staged tables.
// Tests set it to 0 to send small imports the staged way.
inline std::atomic<size_t> direct_changes{512};

// Runs work on the connection under one hold of the database's lock, and returns its status.
using Work = std::function<base::Status(sqlite::Connection&)>;
using Hold = std::function<base::Status(const Work&)>;
// Runs between two holds that wrote, without the lock (the log's checkpoint); flush says that a
// flushed commit comes next, which then flushes only its own pages when the log was copied now.
using Settle = std::function<void(bool flush)>;

class CatalogueImage {
 public:
  // One article row as stored: the article (its barcodes are kept apart), its place and stamp,
  // and the stored texts of its names and categories, written back unchanged when the row is.
  struct Row {
    products::Product article;
    int64_t position = 0;
    std::string updated_at;
    std::string names_text;
    std::string categories_text;
    uint64_t order = 0;  // the row's place in the table, oldest first
  };
  struct Code {
    std::string sku;
    uint64_t order = 0;
  };

  // Reads the stored catalogue on conn, inside the caller's read transaction. Error: "store:
  // reading the catalogue: %w".
  static base::Result<CatalogueImage> Read(sqlite::Connection& conn);

  // Every article and every barcode, each in the order of the table (oldest row first).
  std::vector<const Row*> RowsInOrder() const;
  std::vector<std::pair<const std::string*, const Code*>> CodesInOrder() const;
  size_t Size() const { return rows_.size(); }
  const Row* Find(const std::string& sku) const;
  // The article that holds exactly code; null when none.
  const std::string* OwnerOf(const std::string& code) const;
  bool HasPhoto(const std::string& sku) const { return photos_.contains(sku); }

  // What the import's statements did on the tables, done here. Upsert writes the article under
  // its SKU stamped with stamp: a new one at position, a stored one keeping its position and,
  // when the article brings none, its back-office id; its barcodes replace the stored ones (a
  // code listed twice is kept once). Error, for a code another article holds: "store: barcode
  // %q on %q: UNIQUE constraint failed: barcodes.code" (code, SKU), nothing changed.
  base::Status Upsert(int64_t position, std::string_view stamp, const products::Product& article);
  // The article under from, with its barcodes and photo record, goes to to, which holds none.
  void Move(const std::string& from, const std::string& to);
  // The article with its barcodes and photo record goes.
  void Remove(const std::string& sku);
  void RemovePhoto(const std::string& sku);
  void RemoveCode(const std::string& code);
  void Delist(const std::string& sku, std::string_view stamp);

  // The catalogue as ReadProducts and ReadEmbeddedBarcodes would read it.
  std::vector<products::Product> Articles() const;
  const std::vector<products::EmbeddedBarcode>& Templates() const { return templates_; }

  // Writes what changed since Read; last runs inside the final transaction (the import
  // history), settle after each transaction. Errors: "store: writing %q: %w" (SKU), "store: barcode %q on %q: %w",
  // "store: switching in the new catalogue: %w", "store: preparing the new catalogue: %w", "store: begin: %w", "store:
  // commit: %w", and last's own.
  base::Status Write(const Hold& hold, const Settle& settle, const Work& last);

 private:
  struct Photo {
    PhotoRecord record;
    uint64_t order = 0;
  };
  void Touch(const std::string& sku) { touched_rows_.insert(sku); }
  void PutCode(const std::string& code, const std::string& sku);
  void DropCode(const std::string& code);
  size_t Changes() const;
  base::Status WriteDirect(const Hold& hold, const Work& last);
  base::Status WriteStaged(const Hold& hold, const Settle& settle, const Work& last);
  base::Status WritePhotos(sqlite::Connection& conn) const;

  std::unordered_map<std::string, Row> rows_;
  std::unordered_map<std::string, Code> codes_;
  std::unordered_map<std::string, std::vector<std::string>> codes_of_;  // SKU -> its codes
  std::unordered_map<std::string, Photo> photos_;
  std::vector<products::EmbeddedBarcode> templates_;
  uint64_t next_order_ = 0;

  // What Read found, and what has been touched since: the changes are worked out from these.
  std::unordered_set<std::string> stored_rows_;
  std::unordered_map<std::string, std::string> stored_codes_;  // code -> SKU
  std::unordered_set<std::string> stored_photos_;
  std::unordered_set<std::string> touched_rows_;
  std::unordered_set<std::string> touched_codes_;
  std::unordered_set<std::string> touched_photos_;
};

}  // namespace store::detail
