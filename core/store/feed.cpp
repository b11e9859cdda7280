// The back-office feed import: rows converted to articles, matched by identity or SKU, renamed,
// refused or held for review, written in one transaction; a full feed delists what it leaves
// out, guarded against a feed that was cut short.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/store/catalog_internal.h"
#include "core/store/db.h"

namespace store {

namespace {

// The SKU an article stored under a rename's target waits under until a later row of the same
// feed claims it or the rows end. A feed's SKUs are trimmed, so they never begin with a space.
constexpr std::string_view kParkedPrefix = " renamed away ";

constexpr double kMostDelisted = 0.4;

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

// The category ids and bits of the stored configuration, read leniently as the configuration's
// own reader would; other keys are not looked at.
struct StoredCategory {
  std::string id;
  uint32_t bit = 0;
};
struct StoredRules {
  std::vector<StoredCategory> categories;
};
struct StoredConfig {
  StoredRules rules;
};

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      StoredCategory& out) {
  return base::ReadJSONObject(value, path, mode, out,
                              [](base::ObjectReader& r, StoredCategory& c) { r.Read("id", c.id).Read("bit", c.bit); });
}
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      StoredRules& out) {
  return base::ReadJSONObject(value, path, mode, out,
                              [](base::ObjectReader& r, StoredRules& c) { r.Read("categories", c.categories); });
}
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      StoredConfig& out) {
  return base::ReadJSONObject(value, path, mode, out,
                              [](base::ObjectReader& r, StoredConfig& c) { r.Read("rules", c.rules); });
}

std::string ImportNote(const Result& r) {
  std::string note;
  if (!r.rejected.empty()) note = base::Sprintf("%d rows rejected", r.rejected.size());
  if (!r.new_groups.empty()) {
    if (!note.empty()) note += "; ";
    note += "new groups: ";
    for (size_t i = 0; i < r.new_groups.size(); ++i) {
      if (i > 0) note += ", ";
      note += r.new_groups[i];
    }
  }
  return note;
}

using MappingIndex = std::unordered_map<std::string, std::vector<std::string>>;

// Converts a row into an article; returns the reason when the row is refused.
std::string ConvertRow(const Item& row, const MappingIndex& mappings, bool hold_without_price, products::Product& p) {
  p.sku = Trimmed(row.sku);
  if (p.sku.empty()) return "no sku";
  if (base::TrimSpace(row.name).empty()) return "no name";
  std::vector<std::string> reasons;
  p.price = Trimmed(row.price);
  if (p.price.empty()) {
    if (!hold_without_price) return "no price";
    p.price = "0";
    reasons.emplace_back(detail::kNoPriceReason);
  }
  p.pos_id = Trimmed(row.pos_id);
  p.ntin = row.ntin;
  p.names["ru"] = row.name;
  if (!row.name_kk.empty()) p.names["kk"] = row.name_kk;
  if (!row.name_en.empty()) p.names["en"] = row.name_en;
  p.source_group = Trimmed(row.group);
  p.barcodes = row.barcodes;
  p.plu = row.plu;
  p.item_code = row.item_code;
  p.promo_price = Trimmed(row.promo_price);
  p.promo_from = Trimmed(row.promo_from);
  p.promo_to = Trimmed(row.promo_to);
  p.vat = Trimmed(row.vat);
  if (p.vat.empty()) p.vat = "16";
  p.unit = Trimmed(row.unit);
  if (p.unit.empty()) p.unit = "piece";
  p.marking = row.marking;
  p.max_qty = row.max_qty;
  p.min_weight = row.min_weight;
  p.max_weight = row.max_weight;
  if (!base::TrimSpace(row.shelf).empty()) {
    p.group = row.shelf;
  } else if (!base::TrimSpace(row.group).empty()) {
    p.group = row.group;
  }
  p.disabled = row.delisted;
  p.in_picker = !row.plu.empty() || row.unit == "kg";
  if (!p.source_group.empty()) {
    if (auto it = mappings.find(p.source_group); it != mappings.end()) {
      p.categories = it->second;
    } else {
      reasons.push_back(
          base::Sprintf("группа «%s» не сопоставлена ни с одной категорией — решите, есть ли возрастное ограничение",
                        p.source_group));
    }
  }
  p.needs_review = !reasons.empty();
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) p.review_reason += "; ";
    p.review_reason += reasons[i];
  }
  return {};
}

// What the rows are checked against: the group mappings and the categories the lane builds its
// catalogue with (those of the stored configuration, none when no configuration is stored).
struct Inputs {
  MappingIndex mappings;
  products::Categories categories;

  bool operator==(const Inputs&) const = default;
};

base::Result<Inputs> ReadInputs(sqlite::Connection& conn) {
  Inputs in;
  auto mappings = detail::ReadMappings(conn);
  if (!mappings) return base::Fail(mappings.error());
  for (Mapping& m : *mappings) in.mappings[m.source_group] = std::move(m.categories);

  auto stmt = conn.Prepare("SELECT document FROM configuration WHERE id = 1");
  if (!stmt) return base::Fail(base::Errorf("store: reading the configuration's categories: %w", stmt.error()));
  auto row = stmt->Step();
  if (!row) return base::Fail(base::Errorf("store: reading the configuration's categories: %w", row.error()));
  if (!*row) return in;
  auto value = base::ParseJSON(stmt->Text(0));
  if (!value) return base::Fail(base::Errorf("store: reading the configuration's categories: %w", value.error()));
  StoredConfig config;
  if (auto read = base::ReadJSONValue(*value, {}, base::DecodeMode::kLenient, config); !read) {
    return base::Fail(base::Errorf("store: reading the configuration's categories: %w", read.error()));
  }
  for (const StoredCategory& c : config.rules.categories) in.categories[c.id] = policy::Restriction(c.bit);
  return in;
}

// Each row's article and, when the row or the product catalogue refuses it on its own, the
// reason in the catalogue's words (promotion, price, VAT, unit, names, categories, marking,
// bounds and, for a sellable article, its barcodes). They depend on the rows and the inputs
// alone, so they are worked out before the import takes the database.
struct Checked {
  Inputs inputs;
  std::vector<products::Product> articles;  // one per row
  std::vector<std::string> refusals;        // one per row, empty when accepted
};

class RowChecker {
 public:
  RowChecker(const base::Clock& clock, Checked& out) : clock_(clock), out_(out) {}

  void Run(const Feed& feed) {
    const size_t n = feed.items.size();
    out_.articles.assign(n, {});
    out_.refusals.assign(n, {});
    std::vector<size_t> converted;
    converted.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      out_.refusals[i] = ConvertRow(feed.items[i], out_.inputs.mappings, feed.hold_without_price, out_.articles[i]);
      if (out_.refusals[i].empty()) converted.push_back(i);
    }
    // Articles are built together, many at a time: the catalogue checks every article as it
    // would alone and adds only the checks between articles (a repeated SKU, which a chunk never
    // holds, and shared codes), so a chunk that builds holds no article refused alone. A chunk
    // that fails is halved until each refused article is built alone, for its own words.
    std::unordered_set<std::string_view> skus;
    std::vector<size_t> chunk;
    for (size_t next = 0; next < converted.size();) {
      skus.clear();
      chunk.clear();
      while (next < converted.size() && chunk.size() < kChunk &&
             skus.insert(out_.articles[converted[next]].sku).second) {
        chunk.push_back(converted[next++]);
      }
      Check(chunk);
    }
  }

 private:
  static constexpr size_t kChunk = 512;

  void Check(std::span<const size_t> rows) {
    std::vector<products::Product> batch;
    batch.reserve(rows.size());
    for (size_t i : rows) batch.push_back(out_.articles[i]);
    auto built = products::FromRows(std::move(batch), {}, out_.inputs.categories, clock_);
    if (built) return;
    if (rows.size() == 1) {
      out_.refusals[rows[0]] = built.error().Message();
      return;
    }
    Check(rows.first(rows.size() / 2));
    Check(rows.subspan(rows.size() / 2));
  }

  const base::Clock& clock_;
  Checked& out_;
};

// The feed's own faults, found before anything is read.
base::Status CheckMode(const Feed& feed) {
  if (feed.mode != "full" && feed.mode != "partial") {
    return base::Fail(base::Errorf("store: mode must be \"full\" or \"partial\", got %q", feed.mode));
  }
  if (feed.mode == "full" && feed.items.empty() && !feed.confirm_truncation) {
    return base::Fail(base::Error::New("store: an empty full feed would delist the whole catalogue"));
  }
  return base::Ok();
}

bool Sellable(const products::Product& p) { return !p.disabled && !p.needs_review; }

// The codes that the sellable articles of the catalogue being written hold, as the product
// catalogue indexes them: barcodes by GTIN, scale item codes and PLUs exactly.
class Claims {
 public:
  enum Kind { kBarcode = 0, kItemCode = 1, kPLU = 2 };
  struct Conflict {
    Kind kind;
    std::string code;  // as the row writes it
    std::string owner;
  };

  void Add(const std::string& sku, const products::Product& p) {
    for (const std::string& code : p.barcodes) {
      if (auto gtin = catalog::Normalize(code)) Put(kBarcode, gtin->String(), sku);
    }
    if (!p.item_code.empty()) Put(kItemCode, p.item_code, sku);
    if (!p.plu.empty()) Put(kPLU, p.plu, sku);
  }
  void AddStored(Kind kind, std::string key, const std::string& sku) { Put(kind, std::move(key), sku); }

  void Remove(const std::string& sku) {
    auto keys = keys_of_.find(sku);
    if (keys == keys_of_.end()) return;
    for (const auto& [kind, key] : keys->second) {
      if (auto it = by_[kind].find(key); it != by_[kind].end() && it->second == sku) by_[kind].erase(it);
    }
    keys_of_.erase(keys);
  }

  void Move(const std::string& from, const std::string& to) {
    auto keys = keys_of_.find(from);
    if (keys == keys_of_.end()) return;
    auto moved = std::move(keys->second);
    keys_of_.erase(keys);
    auto& target = keys_of_[to];
    for (auto& [kind, key] : moved) {
      auto it = by_[kind].find(key);
      if (it == by_[kind].end() || it->second != from) continue;
      it->second = to;
      target.emplace_back(kind, std::move(key));
    }
  }

  // The first code of a sellable article that another article holds, in the order the
  // catalogue checks them; holders for which free says true do not count.
  template <typename Free>
  std::optional<Conflict> Find(const products::Product& p, Free&& free) const {
    auto owner = [&](Kind kind, const std::string& key) -> const std::string* {
      auto it = by_[kind].find(key);
      if (it == by_[kind].end() || free(it->second)) return nullptr;
      return &it->second;
    };
    for (const std::string& code : p.barcodes) {
      auto gtin = catalog::Normalize(code);
      if (!gtin) continue;
      if (const std::string* o = owner(kBarcode, gtin->String())) return Conflict{kBarcode, code, *o};
    }
    if (!p.item_code.empty()) {
      if (const std::string* o = owner(kItemCode, p.item_code)) return Conflict{kItemCode, p.item_code, *o};
    }
    if (!p.plu.empty()) {
      if (const std::string* o = owner(kPLU, p.plu)) return Conflict{kPLU, p.plu, *o};
    }
    return std::nullopt;
  }

 private:
  void Put(Kind kind, std::string key, const std::string& sku) {
    keys_of_[sku].emplace_back(kind, key);
    by_[kind][std::move(key)] = sku;
  }

  std::unordered_map<std::string, std::string> by_[3];
  std::unordered_map<std::string, std::vector<std::pair<Kind, std::string>>> keys_of_;
};

// One run of an import or preview over the open connection, of a feed that passed CheckMode,
// with its rows checked against the stored inputs; the caller holds the DB's mutex.
class Import {
 public:
  Import(sqlite::Connection& conn, const base::Clock& now, const Feed& feed, const Checked& checked)
      : conn_(conn), now_(now), feed_(feed), checked_(checked), mappings_(checked.inputs.mappings) {}

  base::Result<Result> Run(bool preview) {
    result_.mode = feed_.mode;
    result_.items = static_cast<int64_t>(feed_.items.size());
    full_ = feed_.mode == "full";
    if (auto read = ReadIndexes(); !read) return base::Fail(read.error());
    if (auto guarded = GuardTruncation(); !guarded) return base::Fail(guarded.error());

    auto tx = sqlite::Transaction::Begin(conn_);
    if (!tx) return base::Fail(base::Errorf("store: begin: %w", tx.error()));
    if (auto written = WriteRows(); !written) return base::Fail(written.error());
    if (auto cleared = ClearParked(); !cleared) return base::Fail(cleared.error());
    if (full_) {
      if (auto delisted = DelistMissing(); !delisted) return base::Fail(delisted.error());
    }
    result_.new_groups.assign(new_groups_.begin(), new_groups_.end());
    if (auto built = TrialBuild(); !built) return base::Fail(built.error());

    if (preview) {
      if (auto undone = tx->Rollback(); !undone) return base::Fail(undone.error());
      return result_;
    }
    auto record = conn_.Cached(
        "INSERT INTO imports (at, source, mode, items, created, updated, delisted, review, note) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!record) return base::Fail(base::Errorf("store: recording the import: %w", record.error()));
    record->BindAll(Stamp(now_()), feed_.source, feed_.mode, result_.items, result_.created, result_.updated,
                    result_.delisted, result_.review, ImportNote(result_));
    if (auto run = record->Run(); !run) return base::Fail(base::Errorf("store: recording the import: %w", run.error()));
    if (auto committed = tx->Commit(); !committed) {
      return base::Fail(base::Errorf("store: commit: %w", committed.error()));
    }
    return result_;
  }

 private:
  base::Status ReadIndexes() {
    // Stored sellable codes only count for articles this import cannot delist: all of them in a
    // partial feed; in a full feed those that update-known-only spares (no back-office id). The
    // others either get a row of this feed, which brings its own codes, or are delisted.
    auto stmt = conn_.Prepare("SELECT sku, disabled, needs_review, item_code, plu, pos_id FROM products");
    if (!stmt) return base::Fail(base::Errorf("store: reading the catalogue: %w", stmt.error()));
    std::unordered_set<std::string> claiming;
    for (;;) {
      auto row = stmt->Step();
      if (!row) return base::Fail(base::Errorf("store: reading the catalogue: %w", row.error()));
      if (!*row) break;
      std::string sku = stmt->Text(0);
      const bool disabled = stmt->Int(1) == 1;
      const bool sellable = !disabled && stmt->Int(2) != 1;
      if (sellable && (!full_ || (feed_.update_known_only && stmt->Text(5).empty()))) {
        if (std::string code = stmt->Text(3); !code.empty()) claims_.AddStored(Claims::kItemCode, code, sku);
        if (std::string plu = stmt->Text(4); !plu.empty()) claims_.AddStored(Claims::kPLU, plu, sku);
        claiming.insert(sku);
      }
      skus_.emplace(std::move(sku), disabled);
    }
    if (!claiming.empty()) {
      auto codes = conn_.Prepare("SELECT code, sku FROM barcodes");
      if (!codes) return base::Fail(base::Errorf("store: reading the catalogue: %w", codes.error()));
      for (;;) {
        auto row = codes->Step();
        if (!row) return base::Fail(base::Errorf("store: reading the catalogue: %w", row.error()));
        if (!*row) break;
        std::string sku = codes->Text(1);
        if (!claiming.contains(sku)) continue;
        if (auto gtin = catalog::Normalize(codes->Text(0))) claims_.AddStored(Claims::kBarcode, gtin->String(), sku);
      }
    }

    auto identity = detail::CatalogueIdentity::Read(conn_);
    if (!identity) return base::Fail(identity.error());
    identity_ = std::move(*identity);
    return base::Ok();
  }

  base::Status GuardTruncation() const {
    if (!full_ || feed_.confirm_truncation || feed_.update_known_only) return base::Ok();
    std::unordered_set<std::string_view> incoming;
    for (const Item& row : feed_.items) {
      if (!row.sku.empty()) incoming.insert(row.sku);
    }
    int64_t have = 0, would_delist = 0;
    for (const auto& [sku, disabled] : skus_) {
      if (disabled) continue;
      ++have;
      if (!incoming.contains(sku)) ++would_delist;
    }
    if (have > 0 && static_cast<double>(would_delist) / static_cast<double>(have) > kMostDelisted) {
      return base::Fail(ErrTruncated{have, static_cast<int64_t>(incoming.size()), would_delist}.Error());
    }
    return base::Ok();
  }

  base::Result<bool> Stored(const std::string& sku) {
    auto stmt = conn_.Cached("SELECT 1 FROM products WHERE sku = ?");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, sku);
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    return *row;
  }

  // The catalogue's refusal of a sellable article's codes against those the other sellable
  // articles hold. The article's own SKUs before and after a rename (matched, p.sku) and
  // parked articles do not count as holders.
  std::string CodeRefusal(const products::Product& p, const std::string& matched) {
    if (!Sellable(p)) return {};
    auto conflict = claims_.Find(
        p, [&](const std::string& owner) { return owner == p.sku || owner == matched || parked_.contains(owner); });
    if (!conflict) return {};
    // The catalogue names the clash itself when both holders are in one document.
    products::Product holder = p;
    holder.sku = conflict->owner;
    holder.barcodes.clear();
    holder.item_code.clear();
    holder.plu.clear();
    switch (conflict->kind) {
      case Claims::kBarcode:
        holder.barcodes = {conflict->code};
        break;
      case Claims::kItemCode:
        holder.item_code = conflict->code;
        break;
      case Claims::kPLU:
        holder.plu = conflict->code;
        break;
    }
    auto both = products::FromRows({holder, p}, {}, checked_.inputs.categories, now_);
    if (!both) return both.error().Message();
    return base::Sprintf("products: %q is already used by %q", conflict->code, conflict->owner);
  }

  // Renames the stored article old_sku to new_sku. An article stored under new_sku is parked
  // aside with its barcodes and photo record, so that a later row can still claim it (an SKU
  // swap); what is parked when the rows end is deleted. A photo record under new_sku without
  // an article goes, so that the moved one takes its place.
  base::Status RenameRow(const std::string& old_sku, const std::string& new_sku) {
    if (auto deferred = conn_.Exec("PRAGMA defer_foreign_keys = ON"); !deferred) {
      return base::Fail(base::Errorf("store: deferring foreign keys for a rename: %w", deferred.error()));
    }
    auto run = [&](std::string_view sql, const std::string& to, const std::string& from) -> base::Status {
      auto stmt = conn_.Cached(sql);
      if (!stmt) return base::Fail(stmt.error());
      stmt->BindAll(to, from);
      return stmt->Run();
    };
    auto target_stored = Stored(new_sku);
    if (!target_stored)
      return base::Fail(base::Errorf("store: clearing %s before rename: %w", new_sku, target_stored.error()));
    if (*target_stored) {
      std::string park;
      for (;;) {
        park = std::string(kParkedPrefix) + std::to_string(++parked_count_);
        auto taken = Stored(park);
        if (!taken) return base::Fail(base::Errorf("store: clearing %s before rename: %w", new_sku, taken.error()));
        if (!*taken) break;
      }
      if (auto moved = run("UPDATE products SET sku = ? WHERE sku = ?", park, new_sku); !moved) {
        return base::Fail(base::Errorf("store: clearing %s before rename: %w", new_sku, moved.error()));
      }
      if (auto moved = run("UPDATE barcodes SET sku = ? WHERE sku = ?", park, new_sku); !moved) return moved;
      if (auto moved = run("UPDATE product_photos SET sku = ? WHERE sku = ?", park, new_sku); !moved) return moved;
      identity_.Move(new_sku, park);
      claims_.Move(new_sku, park);
      parked_.emplace(park, new_sku);
    } else {
      auto clear = conn_.Cached("DELETE FROM product_photos WHERE sku = ?");
      if (!clear) return base::Fail(clear.error());
      clear->Bind(1, new_sku);
      if (auto cleared = clear->Run(); !cleared) return cleared;
    }
    if (auto renamed = run("UPDATE products SET sku = ? WHERE sku = ?", new_sku, old_sku); !renamed) {
      return base::Fail(base::Errorf("store: renaming %s to %s: %w", Original(old_sku), new_sku, renamed.error()));
    }
    if (auto moved = run("UPDATE barcodes SET sku = ? WHERE sku = ?", new_sku, old_sku); !moved) return moved;
    if (auto moved = run("UPDATE product_photos SET sku = ? WHERE sku = ?", new_sku, old_sku); !moved) return moved;
    identity_.Move(old_sku, new_sku);
    claims_.Move(old_sku, new_sku);
    skus_.erase(old_sku);
    skus_[new_sku] = false;
    result_.renamed.push_back(Rename{Original(old_sku), new_sku});
    parked_.erase(old_sku);
    return base::Ok();
  }

  std::string Original(const std::string& sku) const {
    auto it = parked_.find(sku);
    return it == parked_.end() ? sku : it->second;
  }

  // The stored owner of code when it is another article than sku; a parked owner gives the code
  // up. Empty when the code is free.
  base::Result<std::string> ConflictingBarcode(const std::string& code, const std::string& sku) {
    auto stmt = conn_.Cached("SELECT sku FROM barcodes WHERE code = ?");
    if (!stmt) return base::Fail(base::Errorf("store: checking barcode %q: %w", code, stmt.error()));
    stmt->Bind(1, code);
    auto row = stmt->Step();
    if (!row) return base::Fail(base::Errorf("store: checking barcode %q: %w", code, row.error()));
    if (!*row) return std::string();
    std::string owner = stmt->Text(0);
    if (owner == sku) return std::string();
    if (!parked_.contains(owner)) return owner;
    auto release = conn_.Cached("DELETE FROM barcodes WHERE code = ?");
    if (!release) return base::Fail(base::Errorf("store: checking barcode %q: %w", code, release.error()));
    release->Bind(1, code);
    if (auto run = release->Run(); !run)
      return base::Fail(base::Errorf("store: checking barcode %q: %w", code, run.error()));
    return std::string();
  }

  base::Status WriteRows() {
    int64_t next_position = static_cast<int64_t>(skus_.size());
    for (size_t i = 0; i < feed_.items.size(); ++i) {
      const Item& row = feed_.items[i];
      const std::string sku = Trimmed(row.sku);
      std::optional<std::string> matched = identity_.Resolve(Trimmed(row.pos_id), row.barcodes, Trimmed(row.plu));
      if (matched && *matched != sku) {
        // An identity left behind by a row that was never written matches nothing.
        auto stored = Stored(*matched);
        if (!stored) return base::Fail(stored.error());
        if (!*stored) matched.reset();
      }
      const bool known = matched || skus_.contains(sku);
      if (feed_.update_known_only && !known) continue;

      const products::Product& article = checked_.articles[i];
      if (const std::string& refusal = checked_.refusals[i]; !refusal.empty()) {
        result_.rejected.push_back(Rejection{row.sku, refusal});
        continue;
      }
      if (matched && *matched != sku) {
        if (auto renamed = RenameRow(*matched, sku); !renamed) return renamed;
      }
      identity_.Remember(article);

      bool refused = false;
      for (const std::string& code : article.barcodes) {
        auto owner = ConflictingBarcode(code, sku);
        if (!owner) return base::Fail(owner.error());
        if (owner->empty()) continue;
        result_.rejected.push_back(
            Rejection{row.sku, base::Sprintf("barcode %s already belongs to %s; free it there first", code, *owner)});
        refused = true;
        break;
      }
      if (refused) continue;
      if (std::string clash = CodeRefusal(article, matched.value_or(sku)); !clash.empty()) {
        result_.rejected.push_back(Rejection{row.sku, std::move(clash)});
        continue;
      }

      if (!article.source_group.empty() && !mappings_.contains(article.source_group)) {
        new_groups_.insert(article.source_group);
      }
      const bool stored = skus_.contains(sku);
      const bool fresh = !stored && written_.insert(sku).second;
      written_.insert(sku);
      int64_t position = 0;  // a stored row keeps its own
      if (stored) {
        ++result_.updated;
      } else {
        ++result_.created;
        position = next_position++;
      }
      if (article.needs_review) ++result_.review;
      if (auto upserted = detail::Upsert(conn_, position, StampNow(), article, fresh); !upserted) return upserted;
      claims_.Remove(sku);
      if (Sellable(article)) claims_.Add(sku, article);
    }
    return base::Ok();
  }

  // Deletes what renames parked and no later row claimed, as a rename deletes its target.
  base::Status ClearParked() {
    for (const auto& [park, original] : parked_) {
      for (std::string_view sql : {"DELETE FROM barcodes WHERE sku = ?", "DELETE FROM product_photos WHERE sku = ?",
                                   "DELETE FROM products WHERE sku = ?"}) {
        auto stmt = conn_.Cached(sql);
        if (!stmt) return base::Fail(base::Errorf("store: clearing %s before rename: %w", original, stmt.error()));
        stmt->Bind(1, park);
        if (auto run = stmt->Run(); !run) {
          return base::Fail(base::Errorf("store: clearing %s before rename: %w", original, run.error()));
        }
      }
    }
    parked_.clear();
    return base::Ok();
  }

  base::Status DelistMissing() {
    int64_t have = 0;
    std::vector<std::string> missing;
    for (const auto& [sku, disabled] : skus_) {
      if (disabled) continue;
      ++have;
      if (written_.contains(sku)) continue;
      if (feed_.update_known_only && identity_.PosOf(sku).empty()) continue;
      missing.push_back(sku);
    }
    const int64_t count = static_cast<int64_t>(missing.size());
    if (!feed_.confirm_truncation && have > 0 &&
        static_cast<double>(count) / static_cast<double>(have) > kMostDelisted) {
      return base::Fail(ErrTruncated{have, result_.items, count}.Error());
    }
    std::sort(missing.begin(), missing.end());
    for (const std::string& sku : missing) {
      auto stmt = conn_.Cached("UPDATE products SET disabled = 1, updated_at = ? WHERE sku = ?");
      if (!stmt) return base::Fail(base::Errorf("store: delisting %q: %w", sku, stmt.error()));
      stmt->BindAll(StampNow(), sku);
      if (auto run = stmt->Run(); !run) return base::Fail(base::Errorf("store: delisting %q: %w", sku, run.error()));
      ++result_.delisted;
    }
    return base::Ok();
  }

  // The catalogue the lane would load after this import must build; its error is returned.
  base::Status TrialBuild() {
    auto rows = detail::ReadProducts(conn_);
    if (!rows) return base::Fail(rows.error());
    auto templates = detail::ReadEmbeddedBarcodes(conn_);
    if (!templates) return base::Fail(templates.error());
    auto built = products::FromRows(std::move(*rows), std::move(*templates), checked_.inputs.categories, now_);
    if (!built) return base::Fail(built.error());
    return base::Ok();
  }

  // Stamp(now_()), formatted again only when the clock has moved.
  const std::string& StampNow() {
    if (base::Time t = now_(); stamp_.empty() || !(t == stamped_)) {
      stamped_ = t;
      stamp_ = Stamp(t);
    }
    return stamp_;
  }

  sqlite::Connection& conn_;
  const base::Clock& now_;
  const Feed& feed_;
  const Checked& checked_;
  const MappingIndex& mappings_;
  bool full_ = false;
  Result result_;
  base::Time stamped_;
  std::string stamp_;
  std::unordered_map<std::string, bool> skus_;  // stored SKU -> delisted
  detail::CatalogueIdentity identity_;
  Claims claims_;
  std::unordered_set<std::string> written_;
  std::set<std::string> new_groups_;
  std::map<std::string, std::string> parked_;  // parked SKU -> the SKU it had
  int64_t parked_count_ = 0;
};

}  // namespace

base::Result<Result> DB::RunImport(const Feed& feed, bool preview) {
  if (auto valid = CheckMode(feed); !valid) return base::Fail(valid.error());
  // The rows are checked without the mutex, against the inputs as they were; the writes then
  // run under it, and check again should a mapping or the configuration have changed meanwhile.
  // The clock only matters to a catalogue when it answers prices, so it is the one used here.
  Checked checked;
  base::Clock clock;
  {
    std::lock_guard lock(mu_);
    auto inputs = ReadInputs(*conn_);
    if (!inputs) return base::Fail(inputs.error());
    checked.inputs = std::move(*inputs);
    clock = now_;
  }
  RowChecker(clock, checked).Run(feed);

  std::lock_guard lock(mu_);
  auto inputs = ReadInputs(*conn_);
  if (!inputs) return base::Fail(inputs.error());
  if (!(*inputs == checked.inputs)) {
    checked.inputs = std::move(*inputs);
    RowChecker(now_, checked).Run(feed);
  }
  Import run(*conn_, now_, feed, checked);
  return run.Run(preview);
}

base::Result<Result> DB::Apply(const Feed& feed) { return RunImport(feed, false); }

base::Result<Result> DB::Preview(const Feed& feed) { return RunImport(feed, true); }

}  // namespace store
