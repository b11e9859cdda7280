// The catalogue in memory for the feed import, and its changes written back (see the header).
#include "core/store/catalog_image.h"

#include <algorithm>
#include <chrono>

#include "core/base/format.h"
#include "core/store/catalog_internal.h"
#include "core/store/schema.h"

namespace store::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long one hold of the database may run before it is given up for the others (a journal
// write among them) and taken again; a commit's flush comes on top.
constexpr Clock::duration kSlice = std::chrono::milliseconds(10);
// Rows between two looks at the time.
constexpr int kBetweenLooks = 8;

// Writes of a slice are not flushed to disk at their commit: they are staged or retired rows,
// which a crash may lose, and the next flushed commit (the switch, or any other caller's)
// flushes them with its own. The setting is the connection's, so it is back before the hold
// ends.
class Unflushed {
 public:
  // SQLite refuses to change this setting inside a transaction, so the object has to be made
  // before the transaction begins.
  explicit Unflushed(sqlite::Connection& conn) : conn_(conn) { (void)conn_.Exec("PRAGMA synchronous = NORMAL"); }
  // Sets FULL whatever the setting was before, so it relies on the connection otherwise running at
  // FULL.
  ~Unflushed() { (void)conn_.Exec("PRAGMA synchronous = FULL"); }
  // A copy would go back to FULL at its own end while the first object's slice was still running.
  Unflushed(const Unflushed&) = delete;
  Unflushed& operator=(const Unflushed&) = delete;

 private:
  sqlite::Connection& conn_;
};

// Runs step under holds of the database, a slice each, until it says it is done: step returns
// true when nothing is left, false when it stopped for the slice. Writes run in a transaction
// per slice.
base::Status Sliced(const Hold& hold, bool writes,
                    const std::function<base::Result<bool>(sqlite::Connection&, Clock::time_point)>& step,
                    const Settle& settle = {}) {
  // Each turn is one hold and, when writing, one transaction. An error ends the loop but leaves
  // the earlier slices committed, so the work as a whole is not atomic, and step has to remember
  // outside itself how far it got.
  for (bool done = false; !done;) {
    auto held = hold([&](sqlite::Connection& conn) -> base::Status {
      // Declared before tx so that it is destroyed after it: the setting can change back only once
      // the transaction is over.
      std::optional<Unflushed> unflushed;
      std::optional<sqlite::Transaction> tx;
      if (writes) {
        unflushed.emplace(conn);
        auto begun = sqlite::Transaction::Begin(conn);
        if (!begun) return base::Fail(base::Errorf("store: begin: %w", begun.error()));
        tx.emplace(std::move(*begun));
      }
      // The deadline is taken after the transaction has begun, so waiting for the hold does not
      // use up the slice.
      auto stepped = step(conn, Clock::now() + kSlice);
      if (!stepped) return base::Fail(stepped.error());
      // Set before the commit, which does no harm: a failed commit makes held an error, and the
      // loop returns without looking at done.
      done = *stepped;
      if (tx) {
        if (auto committed = tx->Commit(); !committed) {
          return base::Fail(base::Errorf("store: commit: %w", committed.error()));
        }
      }
      return base::Ok();
    });
    if (!held) return held;
    // Called after the hold has been given back, once for each slice that succeeded, the last one
    // included.
    if (settle) settle(false);
  }
  return base::Ok();
}

// Reads a table whole, oldest row first; sql gives the row id first.
base::Status ReadAll(sqlite::Connection& conn, std::string_view sql,
                     const std::function<void(sqlite::Statement&)>& take) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return base::Fail(stmt.error());
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) return base::Ok();
    // The statement stands on the current row only until the next Step, so take has to read its
    // columns now.
    take(*stmt);
  }
}

// Empties a table a slice at a time, then drops it. table is one of the schema's fixed names.
base::Status Clear(const Hold& hold, const Settle& settle, std::string_view table) {
  // A table name cannot be bound as a parameter and is joined into the SQL, which is why it has to
  // be one of the fixed names.
  const std::string name(table);
  return Sliced(
      hold, true,
      [&](sqlite::Connection& conn, Clock::time_point until) -> base::Result<bool> {
        {
          // A table that is not there counts as done. This lets the cleanup after a failed staged
          // write run whether or not the staged tables were ever made.
          auto exists = conn.Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
          if (!exists) return base::Fail(exists.error());
          auto found = exists->Bind(1, name).Step();
          if (!found) return base::Fail(found.error());
          if (!*found) return true;
        }
        {
          // The rowids come from a subquery because DELETE with a LIMIT of its own exists only in
          // SQLite builds that enable it. With 1000 rows the runs delete 256, 256, 256 and 232.
          auto some =
              conn.Prepare("DELETE FROM " + name + " WHERE rowid IN (SELECT rowid FROM " + name + " LIMIT 256)");
          if (!some) return base::Fail(some.error());
          auto left = conn.Prepare("SELECT EXISTS (SELECT 1 FROM " + name + ")");
          if (!left) return base::Fail(left.error());
          for (;;) {
            if (auto run = some->Run(); !run) return base::Fail(run.error());
            // SELECT EXISTS gives exactly one row, so only failure is checked. The answer is read
            // before Run finishes the statement for its next use.
            auto any = left->Step();
            if (!any) return base::Fail(any.error());
            const bool more = left->Int(0) == 1;
            if (auto finished = left->Run(); !finished) return base::Fail(finished.error());
            // Asked before the time is looked at, so the slice that empties the table goes on to
            // drop it. Since the delete comes before both checks, each slice removes at least one
            // batch and the work moves forward.
            if (!more) break;
            if (Clock::now() > until) return false;
          }
        }
        // No statement of the table is left running, as DROP TABLE needs.
        if (auto dropped = conn.Exec("DROP TABLE " + name); !dropped) return base::Fail(dropped.error());
        return true;
      },
      settle);
}

// The table name fills %s, so one text serves the live and the staged table. The numbers ?1 to ?25
// follow the order of the values bound in PutRow; a new column needs a change in both and in
// kReplaceRow.
constexpr std::string_view kPutRow =
    "INSERT INTO %s (sku, pos_id, ntin, names, item_code, plu, price, promo_price, promo_from, promo_to, vat, unit, "
    "categories, marking, max_qty, min_weight, max_weight, shelf_group, in_picker, disabled, source_group, "
    "needs_review, review_reason, position, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25)";
// Updates the row in place, so it keeps its rowid and with it its place in Read's order. INSERT OR
// REPLACE would delete the row and add it again under a new rowid.
constexpr std::string_view kReplaceRow =
    " ON CONFLICT (sku) DO UPDATE SET pos_id = excluded.pos_id, ntin = excluded.ntin, names = excluded.names, "
    "item_code = excluded.item_code, plu = excluded.plu, price = excluded.price, promo_price = excluded.promo_price, "
    "promo_from = excluded.promo_from, promo_to = excluded.promo_to, vat = excluded.vat, unit = excluded.unit, "
    "categories = excluded.categories, marking = excluded.marking, max_qty = excluded.max_qty, "
    "min_weight = excluded.min_weight, max_weight = excluded.max_weight, shelf_group = excluded.shelf_group, "
    "in_picker = excluded.in_picker, disabled = excluded.disabled, source_group = excluded.source_group, "
    "needs_review = excluded.needs_review, review_reason = excluded.review_reason, position = excluded.position, "
    "updated_at = excluded.updated_at";

base::Status PutRow(sqlite::Connection& conn, const std::string& sql, const CatalogueImage::Row& r) {
  const products::Product& p = r.article;
  auto stmt = conn.Cached(sql);
  if (!stmt) return base::Fail(base::Errorf("store: writing %q: %w", p.sku, stmt.error()));
  // The names and categories are bound from the texts kept in the row, so a row that was only
  // moved or delisted writes back the text that was read.
  stmt->BindAll(p.sku, p.pos_id, p.ntin, r.names_text, p.item_code, p.plu, p.price, p.promo_price, p.promo_from,
                p.promo_to, p.vat, p.unit, r.categories_text, p.marking, p.max_qty, p.min_weight, p.max_weight, p.group,
                int64_t{p.in_picker}, int64_t{p.disabled}, p.source_group, int64_t{p.needs_review}, p.review_reason,
                r.position, r.updated_at);
  if (auto run = stmt->Run(); !run) return base::Fail(base::Errorf("store: writing %q: %w", p.sku, run.error()));
  return base::Ok();
}

// sql decides what a code already in the table means: the staged insert fails on it, the direct
// one gives the code to the new article. Either text has to take the code first and the sku
// second.
base::Status InsertCode(sqlite::Connection& conn, const std::string& sql, const std::string& code,
                        const std::string& sku) {
  auto stmt = conn.Cached(sql);
  if (!stmt) return base::Fail(base::Errorf("store: barcode %q on %q: %w", code, sku, stmt.error()));
  stmt->BindAll(code, sku);
  if (auto run = stmt->Run(); !run)
    return base::Fail(base::Errorf("store: barcode %q on %q: %w", code, sku, run.error()));
  return base::Ok();
}

base::Status RunWith(sqlite::Connection& conn, std::string_view sql, const std::string& value) {
  auto stmt = conn.Cached(sql);
  if (!stmt) return base::Fail(stmt.error());
  stmt->Bind(1, value);
  return stmt->Run();
}

// Puts a map's entries in ascending order of their order field, the sequence in which they are to
// be inserted. The result points into the map, so no entry may be removed while it is in use.
template <typename Map>
auto InOrder(const Map& map) {
  std::vector<std::pair<const std::string*, const typename Map::mapped_type*>> out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.emplace_back(&key, &value);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  return out;
}

}  // namespace

base::Result<CatalogueImage> CatalogueImage::Read(sqlite::Connection& conn) {
  CatalogueImage image;
  // Gathered in a lambda so that a failure at any step gets the same prefix in one place below.
  auto read = [&]() -> base::Status {
    if (auto st = ReadAll(
            conn,
            "SELECT rowid, " + std::string(kProductColumns) + ", position, updated_at FROM products ORDER BY rowid",
            [&](sqlite::Statement& s) {
              Row r;
              ScanProduct(s, 1, r.article);
              // Column 0 is the rowid, so the product columns start at 1: names is the fourth of
              // them and categories the thirteenth. There are 23, which puts position at 24 and
              // updated_at at 25; a change to kProductColumns shifts these numbers.
              r.names_text = s.Text(1 + 3);
              r.categories_text = s.Text(1 + 12);
              r.position = s.Int(24);
              r.updated_at = s.Text(25);
              r.order = static_cast<uint64_t>(s.Int(0));
              // One counter serves all three tables and ends above each rowid read. With highest
              // rowids of 40, 95 and 12 it is at least 96, so whatever is added later sorts after
              // everything stored.
              image.next_order_ = std::max(image.next_order_, r.order + 1);
              std::string sku = r.article.sku;
              // The stored_ collections keep what the tables held at reading, while the maps
              // beside them change. The write compares the two to tell a row to delete from one
              // that was never stored.
              image.stored_rows_.insert(sku);
              image.rows_.emplace(std::move(sku), std::move(r));
            });
        !st) {
      return st;
    }
    if (auto st = ReadAll(conn, "SELECT rowid, code, sku FROM barcodes ORDER BY rowid",
                          [&](sqlite::Statement& s) {
                            const auto order = static_cast<uint64_t>(s.Int(0));
                            image.next_order_ = std::max(image.next_order_, order + 1);
                            std::string code = s.Text(1);
                            std::string sku = s.Text(2);
                            image.stored_codes_.emplace(code, sku);
                            // Filled together with codes_, as its reverse: each code listed under
                            // an article here has that article as its owner there.
                            image.codes_of_[sku].push_back(code);
                            image.codes_.emplace(std::move(code), Code{std::move(sku), order});
                          });
        !st) {
      return st;
    }
    if (auto st =
            ReadAll(conn, "SELECT rowid, sku, path, source_url, fetched_at, note FROM product_photos ORDER BY rowid",
                    [&](sqlite::Statement& s) {
                      const auto order = static_cast<uint64_t>(s.Int(0));
                      image.next_order_ = std::max(image.next_order_, order + 1);
                      PhotoRecord record{s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5)};
                      image.stored_photos_.insert(record.sku);
                      std::string sku = record.sku;
                      image.photos_.emplace(std::move(sku), Photo{std::move(record), order});
                    });
        !st) {
      return st;
    }
    auto templates = ReadEmbeddedBarcodes(conn);
    if (!templates) return base::Fail(templates.error());
    image.templates_ = std::move(*templates);
    return base::Ok();
  };
  if (auto st = read(); !st) return base::Fail(base::Errorf("store: reading the catalogue: %w", st.error()));
  return image;
}

std::vector<const CatalogueImage::Row*> CatalogueImage::RowsInOrder() const {
  std::vector<const Row*> out;
  for (const auto& [sku, row] : InOrder(rows_)) out.push_back(row);
  return out;
}

std::vector<std::pair<const std::string*, const CatalogueImage::Code*>> CatalogueImage::CodesInOrder() const {
  return InOrder(codes_);
}

const CatalogueImage::Row* CatalogueImage::Find(const std::string& sku) const {
  auto it = rows_.find(sku);
  return it == rows_.end() ? nullptr : &it->second;
}

const std::string* CatalogueImage::OwnerOf(const std::string& code) const {
  auto it = codes_.find(code);
  return it == codes_.end() ? nullptr : &it->second.sku;
}

// Expects a code that has no owner at this moment, or the former owner's list would go on naming
// it. Upsert sees to this by refusing codes of other articles and dropping the article's own
// first.
void CatalogueImage::PutCode(const std::string& code, const std::string& sku) {
  codes_[code] = Code{sku, next_order_++};
  codes_of_[sku].push_back(code);
  touched_codes_.insert(code);
}

void CatalogueImage::DropCode(const std::string& code) {
  auto it = codes_.find(code);
  if (it == codes_.end()) return;
  // The list is changed before the entry in codes_ is erased, because the owner's sku is read from
  // that entry. A list that becomes empty is removed, so an article without codes has no list at
  // all.
  if (auto list = codes_of_.find(it->second.sku); list != codes_of_.end()) {
    std::erase(list->second, code);
    if (list->second.empty()) codes_of_.erase(list);
  }
  codes_.erase(it);
  touched_codes_.insert(code);
}

// Adds an article or replaces the one with the same sku, its codes included. All codes are checked
// before anything is changed, so a refused article leaves the image as it was.
base::Status CatalogueImage::Upsert(int64_t position, std::string_view stamp, const products::Product& article) {
  const std::string& sku = article.sku;
  std::vector<std::string> codes;
  for (const std::string& code : article.barcodes) {
    // A code repeated within the article is taken once: A, B, A gives A, B. Without this PutCode
    // would list it twice.
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    if (const std::string* owner = OwnerOf(code); owner && *owner != sku) {
      return base::Fail(
          base::Errorf("store: barcode %q on %q: UNIQUE constraint failed: barcodes.code", code, article.sku));
    }
    codes.push_back(code);
  }
  auto [it, fresh] = rows_.try_emplace(sku);
  Row& r = it->second;
  // Worked out before the row is overwritten, since an empty pos_id in the new article means
  // keeping the one the row already has.
  std::string pos_id = article.pos_id.empty() && !fresh ? r.article.pos_id : article.pos_id;
  // Only a new row takes the given position and a new order; an existing one keeps its place, and
  // the argument is ignored.
  if (fresh) {
    r.position = position;
    r.order = next_order_++;
  }
  r.article = article;
  // Codes are kept in codes_ and codes_of_ alone, and Articles fills them in again from there.
  r.article.barcodes.clear();
  r.article.pos_id = std::move(pos_id);
  // Sorted before the text is made, so the same categories give the same text whatever order they
  // came in.
  std::sort(r.article.categories.begin(), r.article.categories.end());
  r.names_text = NamesText(r.article.names);
  r.categories_text = StringsText(r.article.categories);
  r.updated_at = std::string(stamp);
  Touch(sku);

  if (auto old = codes_of_.find(sku); old != codes_of_.end()) {
    // Works on a copy because DropCode removes elements from this very list and erases it when it
    // is empty.
    for (const std::string& code : std::vector<std::string>(old->second)) DropCode(code);
  }
  for (const std::string& code : codes) PutCode(code, sku);
  return base::Ok();
}

// Renames an article by changing the keys of its entries, so order and position stay. Nothing may
// be stored under to yet, as inserting a node does not replace an entry with the same key. Row,
// codes and photo are handled apart, and one that is missing is skipped.
void CatalogueImage::Move(const std::string& from, const std::string& to) {
  if (auto node = rows_.extract(from)) {
    node.key() = to;
    node.mapped().article.sku = to;
    rows_.insert(std::move(node));
    // Both names are marked: the write deletes the row under from if it was stored and puts the
    // one under to.
    Touch(from);
    Touch(to);
  }
  if (auto list = codes_of_.extract(from)) {
    for (const std::string& code : list.mapped()) {
      codes_[code].sku = to;
      touched_codes_.insert(code);
    }
    list.key() = to;
    codes_of_.insert(std::move(list));
  }
  if (auto photo = photos_.extract(from)) {
    photo.key() = to;
    // The write binds the sku inside the record and not the map's key, so both have to change.
    photo.mapped().record.sku = to;
    photos_.insert(std::move(photo));
    touched_photos_.insert(from);
    touched_photos_.insert(to);
  }
}

void CatalogueImage::Remove(const std::string& sku) {
  if (rows_.erase(sku) > 0) Touch(sku);
  if (auto list = codes_of_.find(sku); list != codes_of_.end()) {
    for (const std::string& code : std::vector<std::string>(list->second)) DropCode(code);
  }
  RemovePhoto(sku);
}

void CatalogueImage::RemovePhoto(const std::string& sku) {
  if (photos_.erase(sku) > 0) touched_photos_.insert(sku);
}

void CatalogueImage::RemoveCode(const std::string& code) { DropCode(code); }

// Keeps the row, its codes and its photo and only marks the article disabled, unlike Remove. An
// unknown sku is ignored.
void CatalogueImage::Delist(const std::string& sku, std::string_view stamp) {
  auto it = rows_.find(sku);
  if (it == rows_.end()) return;
  it->second.article.disabled = true;
  it->second.updated_at = std::string(stamp);
  Touch(sku);
}

std::vector<products::Product> CatalogueImage::Articles() const {
  std::vector<const Row*> order;
  order.reserve(rows_.size());
  for (const auto& [sku, row] : rows_) order.push_back(&row);
  // Sorted by position and not by order as the writes are. Equal positions fall back to the sku,
  // which is unique, so the result does not depend on the map.
  std::sort(order.begin(), order.end(), [](const Row* a, const Row* b) {
    if (a->position != b->position) return a->position < b->position;
    return a->article.sku < b->article.sku;
  });
  std::vector<products::Product> out;
  out.reserve(order.size());
  for (const Row* r : order) {
    products::Product& p = out.emplace_back(r->article);
    if (auto codes = codes_of_.find(p.sku); codes != codes_of_.end()) {
      p.barcodes = codes->second;
      std::sort(p.barcodes.begin(), p.barcodes.end());
    }
  }
  return out;
}

// Counts the keys touched, not the values that differ: an article put again with the same two
// codes counts 3.
size_t CatalogueImage::Changes() const { return touched_rows_.size() + touched_codes_.size() + touched_photos_.size(); }

// Small changes go straight into the live tables in a single hold; larger ones are staged so that
// no hold lasts long. The limit itself still goes direct: at 100, 100 changes are direct and 101
// staged. Either way last runs inside the final transaction, so its work is committed together
// with the catalogue or not at all.
base::Status CatalogueImage::Write(const Hold& hold, const Settle& settle, const Work& last) {
  return Changes() <= direct_changes.load() ? WriteDirect(hold, last) : WriteStaged(hold, settle, last);
}

// Has no transaction of its own and relies on the caller's. A touched photo still in the image is
// written, one that is gone is deleted if it was stored, and one added and removed in between
// needs nothing.
base::Status CatalogueImage::WritePhotos(sqlite::Connection& conn) const {
  std::vector<const Photo*> put;
  for (const std::string& sku : touched_photos_) {
    auto it = photos_.find(sku);
    if (it != photos_.end()) {
      put.push_back(&it->second);
    } else if (stored_photos_.contains(sku)) {
      if (auto run = RunWith(conn, "DELETE FROM product_photos WHERE sku = ?", sku); !run) return run;
    }
  }
  // New rows get their rowids in the order of insertion, and that is the order the next Read sees.
  std::sort(put.begin(), put.end(), [](const Photo* a, const Photo* b) { return a->order < b->order; });
  for (const Photo* p : put) {
    auto stmt = conn.Cached(
        "INSERT INTO product_photos (sku, path, source_url, fetched_at, note) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (sku) DO UPDATE SET path = excluded.path, source_url = excluded.source_url, "
        "fetched_at = excluded.fetched_at, note = excluded.note");
    if (!stmt) return base::Fail(stmt.error());
    const PhotoRecord& r = p->record;
    if (auto run = stmt->BindAll(r.sku, r.path, r.source_url, r.fetched_at, r.note).Run(); !run) return run;
  }
  return base::Ok();
}

base::Status CatalogueImage::WriteDirect(const Hold& hold, const Work& last) {
  return hold([&](sqlite::Connection& conn) -> base::Status {
    auto tx = sqlite::Transaction::Begin(conn);
    if (!tx) return base::Fail(base::Errorf("store: begin: %w", tx.error()));
    // Codes and articles that went first (an article's codes go with it), then what is new or
    // changed, articles before their codes.
    for (const std::string& code : touched_codes_) {
      if (!codes_.contains(code) && stored_codes_.contains(code)) {
        if (auto run = RunWith(conn, "DELETE FROM barcodes WHERE code = ?", code); !run) return run;
      }
    }
    std::vector<const Row*> rows;
    for (const std::string& sku : touched_rows_) {
      // After a Move from A to B both are in touched_rows_: A is no longer found and is deleted, B
      // is found and written below.
      if (const Row* r = Find(sku)) {
        rows.push_back(r);
      } else if (stored_rows_.contains(sku)) {
        if (auto run = RunWith(conn, "DELETE FROM products WHERE sku = ?", sku); !run) return run;
      }
    }
    std::sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) { return a->order < b->order; });
    const std::string put_row = base::Sprintf(kPutRow, "products") + std::string(kReplaceRow);
    for (const Row* r : rows) {
      if (auto put = PutRow(conn, put_row, *r); !put) return put;
    }
    std::vector<std::pair<const std::string*, const Code*>> codes;
    for (const std::string& code : touched_codes_) {
      auto it = codes_.find(code);
      if (it == codes_.end()) continue;
      // A code still on the article it was stored on stays: that row is updated, never deleted.
      if (auto stored = stored_codes_.find(code); stored != stored_codes_.end() && stored->second == it->second.sku) {
        continue;
      }
      // What remains is new or has changed its article. A code that went from one article to
      // another that both still exist was not deleted above, and the conflict clause below changes
      // its owner.
      codes.emplace_back(&it->first, &it->second);
    }
    std::sort(codes.begin(), codes.end(),
              [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    for (const auto& [code, c] : codes) {
      if (auto put = InsertCode(conn,
                                "INSERT INTO barcodes (code, sku) VALUES (?, ?) ON CONFLICT (code) DO UPDATE SET "
                                "sku = excluded.sku",
                                *code, c->sku);
          !put) {
        return put;
      }
    }
    if (auto photos = WritePhotos(conn); !photos) return photos;
    // Runs once the catalogue's rows are written, so it sees them, and before the commit, so its
    // failure returns with nothing committed.
    if (auto done = last(conn); !done) return done;
    if (auto committed = tx->Commit(); !committed) {
      return base::Fail(base::Errorf("store: commit: %w", committed.error()));
    }
    return base::Ok();
  });
}

// Writes the whole image, not only its changes, into staged tables while the live ones stay in
// use, then swaps them in one transaction. The image must not change meanwhile, since the slices
// work from pointers into it.
base::Status CatalogueImage::WriteStaged(const Hold& hold, const Settle& settle, const Work& last) {
  auto staged = [&]() -> base::Status {
    if (auto made = hold([&](sqlite::Connection& conn) -> base::Status {
          auto tx = sqlite::Transaction::Begin(conn);
          if (!tx) return base::Fail(tx.error());
          if (auto created = conn.Exec(schema::CreateStaged()); !created) return created;
          return tx->Commit();
        });
        !made) {
      return base::Fail(base::Errorf("store: preparing the new catalogue: %w", made.error()));
    }
    const std::vector<const Row*> rows = RowsInOrder();
    const std::string put_row = base::Sprintf(kPutRow, schema::kStagedProducts);
    // Lives outside the step so that each slice goes on where the last one stopped.
    size_t next = 0;
    if (auto st = Sliced(
            hold, true,
            [&](sqlite::Connection& conn, Clock::time_point until) -> base::Result<bool> {
              for (int n = 1; next < rows.size(); ++n) {
                // Checked before next moves, so stopping skips no row. n starts at 1 in each slice
                // and the first look comes at 8, so a slice writes at least 7 rows if there are
                // that many; the following one then begins with rows[7].
                if (n % kBetweenLooks == 0 && Clock::now() > until) return false;
                if (auto put = PutRow(conn, put_row, *rows[next++]); !put) return base::Fail(put.error());
              }
              return true;
            },
            settle);
        !st) {
      return st;
    }
    const auto codes = CodesInOrder();
    // Needs no conflict clause: the staged table is new and a code is a key of codes_, so it comes
    // once.
    const std::string put_code = base::Sprintf("INSERT INTO %s (code, sku) VALUES (?, ?)", schema::kStagedBarcodes);
    next = 0;
    if (auto st = Sliced(
            hold, true,
            [&](sqlite::Connection& conn, Clock::time_point until) -> base::Result<bool> {
              for (int n = 1; next < codes.size(); ++n) {
                if (n % kBetweenLooks == 0 && Clock::now() > until) return false;
                const auto& [code, c] = codes[next++];
                if (auto put = InsertCode(conn, put_code, *code, c->sku); !put) {
                  return base::Fail(put.error());
                }
              }
              return true;
            },
            settle);
        !st) {
      return st;
    }
    // The one call with true, made outside any hold when everything is staged and only the switch
    // is left.
    if (settle) settle(true);
    // Goes through hold and not Sliced, since the switch, the photos and last have to take effect
    // together in one commit. This commit is made without Unflushed.
    return hold([&](sqlite::Connection& conn) -> base::Status {
      auto tx = sqlite::Transaction::Begin(conn);
      if (!tx) return base::Fail(base::Errorf("store: begin: %w", tx.error()));
      if (auto switched = conn.Exec(schema::kSwitch); !switched) {
        return base::Fail(base::Errorf("store: switching in the new catalogue: %w", switched.error()));
      }
      // Photos are not staged; their changes go to the photo table here, in the same transaction
      // as the switch.
      if (auto photos = WritePhotos(conn); !photos) {
        return base::Fail(base::Errorf("store: switching in the new catalogue: %w", photos.error()));
      }
      if (auto done = last(conn); !done) return done;
      if (auto committed = tx->Commit(); !committed) {
        return base::Fail(base::Errorf("store: commit: %w", committed.error()));
      }
      return base::Ok();
    });
  };
  if (auto written = staged(); !written) {
    // The live tables stand as they were; what was staged goes, and the live barcodes get their
    // index back. Should that fail too, the next opening of the file does it.
    if (Clear(hold, settle, schema::kStagedBarcodes) && Clear(hold, settle, schema::kStagedProducts)) {
      (void)hold([](sqlite::Connection& conn) {
        // Reached only when both staged tables are gone. Index names are shared by a whole SQLite
        // database, so an index of this name on a staged table would turn IF NOT EXISTS into doing
        // nothing.
        return conn.Exec("CREATE INDEX IF NOT EXISTS barcodes_sku ON barcodes(sku)");
      });
    }
    // The caller gets the error that stopped the write, whatever the cleanup came to.
    return written;
  }
  // The import stands; the old tables go a slice at a time. A failure here changes nothing the
  // import did: whatever is left is dropped when the file is next opened.
  if (settle) settle(false);
  // The retired products are cleared only after the retired barcodes are gone. Both results are
  // kept from the caller, because the switch is already committed.
  if (Clear(hold, settle, schema::kRetiredBarcodes)) (void)Clear(hold, settle, schema::kRetiredProducts);
  return base::Ok();
}

}  // namespace store::detail
