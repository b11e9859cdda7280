// The catalogue tables: articles with their barcodes, label templates, group mappings, the
// import history and photo records.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/text.h"
#include "core/money/money.h"
#include "core/store/catalog_internal.h"
#include "core/store/db.h"

namespace store {

namespace detail {

// The list arrives by value, so the sort works on a copy or a moved-in list and the caller's own
// order is left alone. Sorting first makes the text independent of input order: {"tobacco",
// "alcohol-light"} is stored with "alcohol-light" in front. Repeated entries are kept.
std::string StringsText(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string out;
  base::AppendJSON(out, items);
  return out;
}

// An article without names is stored as the JSON text null, decided here before the encoder sees
// the map.
std::string NamesText(const std::map<std::string, std::string>& names) {
  if (names.empty()) return "null";
  std::string out;
  base::AppendJSON(out, names);
  return out;
}

// Decoding is lenient by design of the calls: text that doesn't parse leaves out exactly as it
// was, and the result of ReadJSONValue is dropped, so a bad column never fails the row. Callers
// therefore pass fields of a newly made object, whose defaults stand in for such a column.
template <typename T>
void DecodeColumn(const std::string& text, T& out) {
  auto value = base::ParseJSON(text);
  if (value) (void)base::ReadJSONValue(*value, {}, base::DecodeMode::kLenient, out);
}

// Reads by position, starting at column at, so the order here has to match kProductColumns. It is
// not the order of the INSERT in Upsert, which puts pos_id before ntin. Barcodes live in their own
// table and are not filled here; ReadProducts adds them afterwards.
void ScanProduct(const sqlite::Statement& stmt, int at, products::Product& p) {
  p.sku = stmt.Text(at + 0);
  p.ntin = stmt.Text(at + 1);
  p.pos_id = stmt.Text(at + 2);
  DecodeColumn(stmt.Text(at + 3), p.names);
  p.item_code = stmt.Text(at + 4);
  p.plu = stmt.Text(at + 5);
  p.price = stmt.Text(at + 6);
  p.promo_price = stmt.Text(at + 7);
  p.promo_from = stmt.Text(at + 8);
  p.promo_to = stmt.Text(at + 9);
  p.vat = stmt.Text(at + 10);
  p.unit = stmt.Text(at + 11);
  DecodeColumn(stmt.Text(at + 12), p.categories);
  p.marking = stmt.Text(at + 13);
  p.max_qty = stmt.Int(at + 14);
  p.min_weight = stmt.Int(at + 15);
  p.max_weight = stmt.Int(at + 16);
  p.group = stmt.Text(at + 17);
  // Flags are stored as integers, and a value other than 1 reads as false.
  p.in_picker = stmt.Int(at + 18) == 1;
  p.disabled = stmt.Int(at + 19) == 1;
  p.source_group = stmt.Text(at + 20);
  p.needs_review = stmt.Int(at + 21) == 1;
  p.review_reason = stmt.Text(at + 22);
}

// Writes one article row and then its barcodes as separate statements, so the caller must hold a
// transaction for the two to stand or fall together. The fresh flag is the caller's word that no
// barcodes are stored under this sku yet.
base::Status Upsert(sqlite::Connection& conn, int64_t position, std::string_view stamp, const products::Product& p,
                    bool fresh) {
  // On a known sku two columns behave differently from the rest. An empty incoming pos_id keeps
  // the stored one, and position is missing from the update list, so a rewritten article stays in
  // its old place whatever position was passed.
  auto stmt = conn.Cached(
      "INSERT INTO products (sku, pos_id, ntin, names, item_code, plu, price, promo_price, promo_from, promo_to, vat, "
      "unit, categories, marking, max_qty, min_weight, max_weight, shelf_group, in_picker, disabled, source_group, "
      "needs_review, review_reason, position, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24, ?25) "
      "ON CONFLICT (sku) DO UPDATE SET "
      "pos_id = CASE WHEN excluded.pos_id <> '' THEN excluded.pos_id ELSE products.pos_id END, "
      "ntin = excluded.ntin, names = excluded.names, item_code = excluded.item_code, plu = excluded.plu, "
      "price = excluded.price, promo_price = excluded.promo_price, promo_from = excluded.promo_from, "
      "promo_to = excluded.promo_to, vat = excluded.vat, unit = excluded.unit, categories = excluded.categories, "
      "marking = excluded.marking, max_qty = excluded.max_qty, min_weight = excluded.min_weight, "
      "max_weight = excluded.max_weight, shelf_group = excluded.shelf_group, in_picker = excluded.in_picker, "
      "disabled = excluded.disabled, source_group = excluded.source_group, needs_review = excluded.needs_review, "
      "review_reason = excluded.review_reason, updated_at = excluded.updated_at");
  if (!stmt) return base::Fail(base::Errorf("store: writing %q: %w", p.sku, stmt.error()));
  // The values are bound by place, so this order must follow the column list of the INSERT: a
  // field added to one has to be added at the same place in the other.
  stmt->BindAll(p.sku, p.pos_id, p.ntin, NamesText(p.names), p.item_code, p.plu, p.price, p.promo_price, p.promo_from,
                p.promo_to, p.vat, p.unit, StringsText(p.categories), p.marking, p.max_qty, p.min_weight, p.max_weight,
                p.group, int64_t{p.in_picker}, int64_t{p.disabled}, p.source_group, int64_t{p.needs_review},
                p.review_reason, position, stamp);
  if (auto run = stmt->Run(); !run) return base::Fail(base::Errorf("store: writing %q: %w", p.sku, run.error()));

  // The old codes must go before the new ones are inserted, or an article that keeps a code would
  // collide with its own earlier row. With fresh set there is nothing to remove and the statement
  // is saved.
  if (!fresh) {
    auto clear = conn.Cached("DELETE FROM barcodes WHERE sku = ?");
    if (!clear) return base::Fail(clear.error());
    clear->Bind(1, p.sku);
    if (auto run = clear->Run(); !run) return run;
  }
  for (size_t i = 0; i < p.barcodes.size(); ++i) {
    const std::string& code = p.barcodes[i];
    // Searches just the codes before this one, so a repeat within the article is skipped: for
    // {"a", "b", "a"} the third entry finds the first and is not inserted again. A code already
    // held by another article is not caught here; the insert fails and the error names the code
    // and the sku.
    if (std::find(p.barcodes.begin(), p.barcodes.begin() + static_cast<ptrdiff_t>(i), code) !=
        p.barcodes.begin() + static_cast<ptrdiff_t>(i)) {
      continue;
    }
    auto insert = conn.Cached("INSERT INTO barcodes (code, sku) VALUES (?, ?)");
    if (!insert) return base::Fail(base::Errorf("store: barcode %q on %q: %w", code, p.sku, insert.error()));
    insert->BindAll(code, p.sku);
    if (auto run = insert->Run(); !run) {
      return base::Fail(base::Errorf("store: barcode %q on %q: %w", code, p.sku, run.error()));
    }
  }
  return base::Ok();
}

// Reads the articles first and then all barcodes in a second query, joining them in memory through
// a map from sku to place in the list. Both queries should see the same state of the database,
// since nothing here ties them together.
base::Result<std::vector<products::Product>> ReadProducts(sqlite::Connection& conn) {
  auto stmt = conn.Prepare("SELECT " + std::string(kProductColumns) + " FROM products ORDER BY position, sku");
  if (!stmt) return base::Fail(base::Errorf("store: reading products: %w", stmt.error()));
  std::vector<products::Product> out;
  std::unordered_map<std::string, size_t> index;
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(base::Errorf("store: reading products: %w", row.error()));
    if (!*row) break;
    products::Product& p = out.emplace_back();
    ScanProduct(*stmt, 0, p);
    // The map keeps an index and not a pointer, because the vector moves its elements as it grows.
    index.emplace(p.sku, out.size() - 1);
    if (out.size() == 1) {
      // The hook runs once, after the first article and with the select still open, so a test can
      // act in the middle of a read. An empty catalogue never calls it.
      if (auto hook = reading_products.load()) hook();
    }
  }

  // Sorting by code within a sku is what gives each article its barcodes in ascending text order,
  // whatever order they were written in.
  auto codes = conn.Prepare("SELECT sku, code FROM barcodes ORDER BY sku, code");
  if (!codes) return base::Fail(base::Errorf("store: reading barcodes: %w", codes.error()));
  for (;;) {
    auto row = codes->Step();
    if (!row) return base::Fail(base::Errorf("store: scanning a barcode: %w", row.error()));
    if (!*row) break;
    // A barcode whose sku is not among the articles read is passed over without an error.
    if (auto it = index.find(codes->Text(0)); it != index.end()) out[it->second].barcodes.push_back(codes->Text(1));
  }
  return out;
}

// Ordering by rowid returns the templates in the order ReplaceAll inserted them.
base::Result<std::vector<products::EmbeddedBarcode>> ReadEmbeddedBarcodes(sqlite::Connection& conn) {
  auto stmt = conn.Prepare("SELECT name, pattern, value FROM embedded_barcodes ORDER BY rowid");
  if (!stmt) return base::Fail(base::Errorf("store: reading embedded barcodes: %w", stmt.error()));
  std::vector<products::EmbeddedBarcode> out;
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) return out;
    out.push_back(products::EmbeddedBarcode{stmt->Text(0), stmt->Text(1), stmt->Text(2)});
  }
}

base::Result<std::vector<Mapping>> ReadMappings(sqlite::Connection& conn) {
  auto stmt =
      conn.Prepare("SELECT source_group, categories, decided_by, decided_at FROM category_map ORDER BY source_group");
  if (!stmt) return base::Fail(base::Errorf("store: reading the category map: %w", stmt.error()));
  std::vector<Mapping> out;
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) return out;
    Mapping& m = out.emplace_back();
    m.source_group = stmt->Text(0);
    // The stored list is sorted again after decoding, so the order a caller sees does not depend
    // on how the text was written.
    DecodeColumn(stmt->Text(1), m.categories);
    std::sort(m.categories.begin(), m.categories.end());
    m.decided_by = stmt->Text(2);
    m.decided_at = stmt->Text(3);
  }
}

}  // namespace detail

base::Result<std::vector<products::Product>> DB::Products() { return ReadWhole(detail::ReadProducts); }

base::Result<std::vector<products::EmbeddedBarcode>> DB::EmbeddedBarcodes() {
  return ReadWhole(detail::ReadEmbeddedBarcodes);
}

// Swaps the whole catalogue in one transaction: an error on the way returns before the commit, and
// the earlier catalogue stays. Absent templates leave the stored ones alone, while an empty list
// removes them.
base::Status DB::ReplaceAll(const std::vector<products::Product>& articles,
                            const std::optional<std::vector<products::EmbeddedBarcode>>& templates) {
  // catalogue_mu_ is taken before mu_, the same order as in SetMapping and RecordPhoto. Taking
  // them the other way round in one place could deadlock two writers.
  std::lock_guard catalogue(catalogue_mu_);
  std::lock_guard lock(mu_);
  auto tx = sqlite::Transaction::Begin(*conn_);
  if (!tx) return base::Fail(base::Errorf("store: begin: %w", tx.error()));
  if (auto done = conn_->Exec("DELETE FROM barcodes; DELETE FROM products;"); !done) return done;
  // The views point into articles, which outlives this set and is not changed during the loop.
  std::unordered_set<std::string_view> written;
  for (size_t i = 0; i < articles.size(); ++i) {
    // Both tables were just emptied, so the first sight of a sku is fresh and a repeat is not. For
    // Y, X, X the flags are true, true, false: the second X clears the first one's barcodes and
    // overwrites its fields, but keeps position 1 and not 2.
    const bool fresh = written.insert(articles[i].sku).second;
    if (auto done = detail::Upsert(*conn_, static_cast<int64_t>(i), Stamp(now_()), articles[i], fresh); !done) {
      return done;
    }
  }
  if (templates) {
    if (auto done = conn_->Exec("DELETE FROM embedded_barcodes"); !done) return done;
    for (const products::EmbeddedBarcode& b : *templates) {
      auto stmt = conn_->Cached("INSERT INTO embedded_barcodes (name, pattern, value) VALUES (?, ?, ?)");
      if (!stmt) return base::Fail(base::Errorf("store: writing embedded barcode %q: %w", b.name, stmt.error()));
      stmt->BindAll(b.name, b.pattern, b.value);
      if (auto run = stmt->Run(); !run) {
        return base::Fail(base::Errorf("store: writing embedded barcode %q: %w", b.name, run.error()));
      }
    }
  }
  return tx->Commit();
}

base::Result<std::vector<Mapping>> DB::Mappings() { return ReadWhole(detail::ReadMappings); }

// Text that does not parse as an amount counts like a zero or negative price. So "", "0", "-5" and
// "12abc" are unusable, while " 450 " and "0.01" pass.
bool UsablePrice(std::string_view price) {
  auto amount = money::ParseTenge(price);
  return amount && *amount > money::Amount{0};
}

// Makes on a list in memory the decision SetMapping makes on the tables, so the two must change
// together. A blank name is refused before an article is touched. The count covers the group's
// articles that end up without a hold, including those that had none before.
base::Result<int64_t> ApplyMapping(std::vector<products::Product>& articles, std::string_view group_name,
                                   std::vector<std::string> categories) {
  const std::string_view group = base::TrimSpace(group_name);
  if (group.empty()) return base::Fail(base::Error::New("store: a mapping needs a group name"));
  std::sort(categories.begin(), categories.end());
  int64_t released = 0;
  for (products::Product& p : articles) {
    // Just the argument was trimmed; an article's source_group has to equal the trimmed name
    // exactly.
    if (p.source_group != group) continue;
    p.categories = categories;
    // Every other hold on the group's articles is cleared with the decision.
    p.needs_review = !UsablePrice(p.price);
    p.review_reason = p.needs_review ? std::string(detail::kNoPriceReason) : std::string();
    if (!p.needs_review) ++released;
  }
  return released;
}

// Saves the decision and re-resolves the group's articles in one transaction, so a stored mapping
// never appears without its effect on them. The name check and the encoding come first, before the
// locks are taken.
base::Result<int64_t> DB::SetMapping(std::string_view group_name, std::vector<std::string> categories,
                                     std::string_view decided_by) {
  const std::string group(base::TrimSpace(group_name));
  if (group.empty()) return base::Fail(base::Error::New("store: a mapping needs a group name"));
  const std::string list = detail::StringsText(std::move(categories));

  std::lock_guard catalogue(catalogue_mu_);
  std::lock_guard lock(mu_);
  auto tx = sqlite::Transaction::Begin(*conn_);
  if (!tx) return base::Fail(tx.error());
  auto save = conn_->Cached(
      "INSERT INTO category_map (source_group, categories, decided_by, decided_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (source_group) DO UPDATE SET categories = excluded.categories, decided_by = excluded.decided_by, "
      "decided_at = excluded.decided_at");
  if (!save) return base::Fail(base::Errorf("store: saving the mapping for %q: %w", group, save.error()));
  // The clock is read through the variant for callers that already hold mu_.
  save->BindAll(group, list, decided_by, StampNowLocked());
  if (auto run = save->Run(); !run)
    return base::Fail(base::Errorf("store: saving the mapping for %q: %w", group, run.error()));

  // The holds are decided by UsablePrice, as ApplyMapping decides them on a list in memory.
  auto prices = conn_->Cached("SELECT sku, price FROM products WHERE source_group = ?");
  if (!prices) return base::Fail(base::Errorf("store: re-resolving %q: %w", group, prices.error()));
  prices->Bind(1, group);
  // The verdicts are collected first, so the select has run to its end before the updates below
  // change the table it reads.
  std::vector<std::pair<std::string, bool>> held;
  for (;;) {
    auto row = prices->Step();
    if (!row) return base::Fail(base::Errorf("store: re-resolving %q: %w", group, row.error()));
    if (!*row) break;
    held.emplace_back(prices->Text(0), !UsablePrice(prices->Text(1)));
  }
  int64_t released = 0;
  for (const auto& [sku, hold] : held) {
    auto resolve =
        conn_->Cached("UPDATE products SET categories = ?, needs_review = ?, review_reason = ? WHERE sku = ?");
    if (!resolve) return base::Fail(base::Errorf("store: re-resolving %q: %w", group, resolve.error()));
    // The articles get the very text saved in category_map, and a released article has its reason
    // emptied in the same statement.
    resolve->BindAll(list, int64_t{hold}, hold ? detail::kNoPriceReason : std::string_view(), sku);
    if (auto run = resolve->Run(); !run)
      return base::Fail(base::Errorf("store: re-resolving %q: %w", group, run.error()));
    if (!hold) ++released;
  }
  // The count is returned after the commit succeeds, so a caller never hears of releases that were
  // not stored.
  if (auto committed = tx->Commit(); !committed) return base::Fail(committed.error());
  return released;
}

// Lists groups that have articles but no row in category_map, the largest first and equal counts
// by name. What counts is that the row exists: a group mapped to an empty category list is decided
// and does not appear. Articles with an empty source_group are left out.
base::Result<std::vector<GroupWaiting>> DB::UnmappedGroups() {
  return ReadWhole([](sqlite::Connection& conn) -> base::Result<std::vector<GroupWaiting>> {
    auto stmt = conn.Prepare(
        "SELECT p.source_group, count(*) AS n FROM products p WHERE p.source_group <> '' AND NOT EXISTS "
        "(SELECT 1 FROM category_map m WHERE m.source_group = p.source_group) "
        "GROUP BY p.source_group ORDER BY n DESC, p.source_group ASC");
    if (!stmt) return base::Fail(base::Errorf("store: looking for unmapped groups: %w", stmt.error()));
    std::vector<GroupWaiting> out;
    for (;;) {
      auto row = stmt->Step();
      if (!row) return base::Fail(row.error());
      if (!*row) return out;
      out.push_back(GroupWaiting{stmt->Text(0), stmt->Int(1)});
    }
  });
}

base::Result<std::vector<ImportRecord>> DB::Imports(int limit) {
  // An out-of-range limit falls back to 50 and is not cut to the nearest bound: 0, -1 and 500 all
  // give 50, while 200 is taken as it is.
  if (limit < 1 || limit > 200) limit = 50;
  std::lock_guard lock(mu_);
  auto stmt = conn_->Prepare(
      "SELECT at, source, mode, items, created, updated, delisted, review, note FROM imports ORDER BY id DESC LIMIT ?");
  if (!stmt) return base::Fail(base::Errorf("store: reading the import history: %w", stmt.error()));
  stmt->Bind(1, limit);
  std::vector<ImportRecord> out;
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) return out;
    out.push_back(ImportRecord{stmt->Text(0), stmt->Text(1), stmt->Text(2), stmt->Int(3), stmt->Int(4), stmt->Int(5),
                               stmt->Int(6), stmt->Int(7), stmt->Text(8)});
  }
}

// The record is taken by value because a missing fetch time is filled in on it before it is
// written.
base::Status DB::RecordPhoto(PhotoRecord record) {
  if (record.sku.empty()) return base::Fail(base::Error::New("store: a photo record needs an article code"));
  std::lock_guard catalogue(catalogue_mu_);
  std::lock_guard lock(mu_);
  // A path means a photo was obtained, so it gets the current UTC time unless the caller brought
  // one. A record without a path keeps its empty time.
  if (!record.path.empty() && record.fetched_at.empty()) record.fetched_at = now_().UTC().FormatRFC3339();
  // A second record for a sku replaces each of the other columns, empty values included, so a
  // failed fetch also wipes the path of an earlier photo.
  auto stmt = conn_->Cached(
      "INSERT INTO product_photos (sku, path, source_url, fetched_at, note) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (sku) DO UPDATE SET path = excluded.path, source_url = excluded.source_url, "
      "fetched_at = excluded.fetched_at, note = excluded.note");
  if (!stmt) return base::Fail(base::Errorf("store: recording the photo of %s: %w", record.sku, stmt.error()));
  stmt->BindAll(record.sku, record.path, record.source_url, record.fetched_at, record.note);
  if (auto run = stmt->Run(); !run) {
    return base::Fail(base::Errorf("store: recording the photo of %s: %w", record.sku, run.error()));
  }
  return base::Ok();
}

// Both conditions matter: a failed fetch has a source but no path and is left out, so its sku
// looks as if no photo had been fetched.
base::Result<std::map<std::string, std::string>> DB::FetchedPhotoSources() {
  return ReadWhole([](sqlite::Connection& conn) -> base::Result<std::map<std::string, std::string>> {
    auto stmt = conn.Prepare("SELECT sku, source_url FROM product_photos WHERE source_url <> '' AND path <> ''");
    if (!stmt) return base::Fail(base::Errorf("store: reading photo sources: %w", stmt.error()));
    std::map<std::string, std::string> out;
    for (;;) {
      auto row = stmt->Step();
      if (!row) return base::Fail(row.error());
      if (!*row) return out;
      out[stmt->Text(0)] = stmt->Text(1);
    }
  });
}

}  // namespace store
