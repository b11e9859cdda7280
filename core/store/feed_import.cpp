// The back-office feed import: rows converted to articles, matched by identity or SKU, renamed,
// refused or held for review, and written all together; a full feed delists what it leaves
// out, guarded against a feed that was cut short.
//
// The import works on a copy of the catalogue in memory (catalog_image.h), read on the store's
// reading connection and written back a slice at a time, so the journal, the ledger and every
// other caller of the database wait for one slice at most. Writers of the catalogue, the group mappings, the photo
// records and the configuration wait for the whole import instead.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/products/catalog.h"
#include "core/store/catalog_image.h"
#include "core/store/catalog_internal.h"
#include "core/store/db.h"
#include "core/store/feed_checker.h"
#include "core/store/feed_claims.h"
#include "core/store/feed_rows.h"

namespace store {

namespace {

using detail::CatalogueImage;
using detail::Claims;

// The SKU an article stored under a rename's target waits under until a later row of the same
// feed claims it or the rows end. A feed's SKUs are trimmed, so they never begin with a space.
constexpr std::string_view kParkedPrefix = " renamed away ";

// SQLite's own length of the log, in pages, at which a commit copies it into the file.
constexpr int kDefaultAutoCheckpoint = 1000;
// Slices of an import's writes between two checkpoints of the log.
constexpr int kSlicesPerCheckpoint = 16;

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

// The checks and the trial build free a great many small blocks. The allocator gathers them up
// now, rather than at the first larger allocation made holding the database (SQLite's), which
// would then take a tenth of a second for it.
void GatherFreed() {
#ifdef __GLIBC__
  (void)malloc_trim(0);
#endif
}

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

// One run of an import or preview of a feed that passed CheckMode, on the catalogue in memory,
// with its rows checked against the stored inputs.
class Import {
 public:
  Import(CatalogueImage& image, const base::Clock& now, const Feed& feed, const detail::Checked& checked)
      : image_(image), now_(now), feed_(feed), checked_(checked), mappings_(checked.inputs.mappings) {}

  base::Result<Result> Run() {
    result_.mode = feed_.mode;
    result_.items = static_cast<int64_t>(feed_.items.size());
    full_ = feed_.mode == "full";
    ReadIndexes();
    if (auto guarded = GuardTruncation(); !guarded) return base::Fail(guarded.error());
    if (auto written = WriteRows(); !written) return base::Fail(written.error());
    ClearParked();
    if (full_) {
      if (auto delisted = DelistMissing(); !delisted) return base::Fail(delisted.error());
    }
    result_.new_groups.assign(new_groups_.begin(), new_groups_.end());
    if (auto built = TrialBuild(); !built) return base::Fail(built.error());
    return result_;
  }

 private:
  void ReadIndexes() {
    // Stored sellable codes only count for articles this import cannot delist: all of them in a
    // partial feed; in a full feed those that update-known-only spares (no back-office id). The
    // others either get a row of this feed, which brings its own codes, or are delisted.
    std::unordered_set<std::string> claiming;
    for (const CatalogueImage::Row* row : image_.RowsInOrder()) {
      const products::Product& p = row->article;
      if (detail::Sellable(p) && (!full_ || (feed_.update_known_only && p.pos_id.empty()))) {
        if (!p.item_code.empty()) claims_.AddStored(Claims::kItemCode, p.item_code, p.sku);
        if (!p.plu.empty()) claims_.AddStored(Claims::kPLU, p.plu, p.sku);
        claiming.insert(p.sku);
      }
      skus_.emplace(p.sku, p.disabled);
    }
    if (!claiming.empty()) {
      for (const auto& [code, c] : image_.CodesInOrder()) {
        if (!claiming.contains(c->sku)) continue;
        if (auto gtin = catalog::Normalize(*code)) claims_.AddStored(Claims::kBarcode, gtin->String(), c->sku);
      }
    }
    identity_ = detail::CatalogueIdentity::Of(image_);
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
    if (detail::DelistsTooMany(have, would_delist)) {
      return base::Fail(ErrTruncated{have, static_cast<int64_t>(incoming.size()), would_delist}.Error());
    }
    return base::Ok();
  }

  bool Stored(const std::string& sku) const { return image_.Find(sku) != nullptr; }

  // The catalogue's refusal of a sellable article's codes against those the other sellable
  // articles hold. The article's own SKUs before and after a rename (matched, p.sku) and
  // parked articles do not count as holders.
  std::string CodeRefusal(const products::Product& p, const std::string& matched) {
    if (!detail::Sellable(p)) return {};
    auto conflict = claims_.Find(
        p, [&](const std::string& owner) { return owner == p.sku || owner == matched || parked_.contains(owner); });
    if (!conflict) return {};
    static constexpr products::CodeKind kKinds[] = {products::CodeKind::kBarcode, products::CodeKind::kItemCode,
                                                    products::CodeKind::kPLU};
    return products::CodeClash(kKinds[conflict->kind], conflict->code, conflict->owner, p.sku).Message();
  }

  // Renames the stored article old_sku to new_sku. An article stored under new_sku is parked
  // aside with its barcodes and photo record, so that a later row can still claim it (an SKU
  // swap); what is parked when the rows end is deleted. A photo record under new_sku without
  // an article goes, so that the moved one takes its place.
  void RenameRow(const std::string& old_sku, const std::string& new_sku) {
    if (Stored(new_sku)) {
      std::string park;
      do {
        park = std::string(kParkedPrefix) + std::to_string(++parked_count_);
      } while (Stored(park));
      image_.Move(new_sku, park);
      identity_.Move(new_sku, park);
      claims_.Move(new_sku, park);
      parked_.emplace(park, new_sku);
    } else {
      image_.RemovePhoto(new_sku);
    }
    image_.Move(old_sku, new_sku);
    identity_.Move(old_sku, new_sku);
    claims_.Move(old_sku, new_sku);
    skus_.erase(old_sku);
    skus_[new_sku] = false;
    result_.renamed.push_back(Rename{Original(old_sku), new_sku});
    parked_.erase(old_sku);
  }

  std::string Original(const std::string& sku) const {
    auto it = parked_.find(sku);
    return it == parked_.end() ? sku : it->second;
  }

  // The stored owner of code when it is another article than sku; a parked owner gives the code
  // up. Empty when the code is free.
  std::string ConflictingBarcode(const std::string& code, const std::string& sku) {
    const std::string* owner = image_.OwnerOf(code);
    if (!owner || *owner == sku) return {};
    if (!parked_.contains(*owner)) return *owner;
    image_.RemoveCode(code);
    return {};
  }

  base::Status WriteRows() {
    int64_t next_position = static_cast<int64_t>(skus_.size());
    for (size_t i = 0; i < feed_.items.size(); ++i) {
      const Item& row = feed_.items[i];
      const std::string sku = Trimmed(row.sku);
      std::optional<std::string> matched = identity_.Resolve(Trimmed(row.pos_id), row.barcodes, Trimmed(row.plu));
      // An identity left behind by a row that was never written matches nothing.
      if (matched && *matched != sku && !Stored(*matched)) matched.reset();
      const bool known = matched || skus_.contains(sku);
      if (feed_.update_known_only && !known) continue;

      const products::Product& article = checked_.articles[i];
      if (const std::string& refusal = checked_.refusals[i]; !refusal.empty()) {
        result_.rejected.push_back(Rejection{row.sku, refusal});
        continue;
      }
      if (matched && *matched != sku) RenameRow(*matched, sku);
      identity_.Remember(article);

      bool refused = false;
      for (const std::string& code : article.barcodes) {
        std::string owner = ConflictingBarcode(code, sku);
        if (owner.empty()) continue;
        result_.rejected.push_back(
            Rejection{row.sku, base::Sprintf("barcode %s already belongs to %s; free it there first", code, owner)});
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
      written_.insert(sku);
      int64_t position = 0;  // a stored row keeps its own
      if (stored) {
        ++result_.updated;
      } else {
        ++result_.created;
        position = next_position++;
      }
      if (article.needs_review) ++result_.review;
      if (auto upserted = image_.Upsert(position, StampNow(), article); !upserted) return upserted;
      claims_.Remove(sku);
      if (detail::Sellable(article)) claims_.Add(sku, article);
    }
    return base::Ok();
  }

  // Deletes what renames parked and no later row claimed, as a rename deletes its target.
  void ClearParked() {
    for (const auto& [park, original] : parked_) image_.Remove(park);
    parked_.clear();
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
    if (!feed_.confirm_truncation && detail::DelistsTooMany(have, count)) {
      return base::Fail(ErrTruncated{have, result_.items, count}.Error());
    }
    std::sort(missing.begin(), missing.end());
    for (const std::string& sku : missing) {
      image_.Delist(sku, StampNow());
      ++result_.delisted;
    }
    return base::Ok();
  }

  // The catalogue the lane would load after this import must build; its error is returned.
  base::Status TrialBuild() const {
    auto built = products::FromRows(image_.Articles(), image_.Templates(), checked_.inputs.categories, now_);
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

  CatalogueImage& image_;
  const base::Clock& now_;
  const Feed& feed_;
  const detail::Checked& checked_;
  const detail::MappingIndex& mappings_;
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
  std::lock_guard catalogue(catalogue_mu_);
  const detail::Hold hold = [this](const detail::Work& work) {
    std::lock_guard lock(mu_);
    return work(*conn_);
  };
  // A connection of the import's own reads the catalogue, so that the import waits for no other
  // reader; later it copies the log into the file between the write slices, so that neither the
  // import's commits nor anyone else's do it holding the database. Should it not open, the
  // reading connection reads and the commits copy the log as always.
  std::unique_ptr<sqlite::Connection> own;
  if (auto opened = sqlite::Connection::Open(path_)) own = std::move(*opened);
  // The clock only matters to a catalogue when it answers prices, so the one of the start is
  // used throughout; the history row is stamped at the end.
  base::Clock clock;
  std::optional<CatalogueImage> image;
  base::Result<Result> result;
  {
    {
      std::lock_guard lock(mu_);
      clock = now_;
    }
    // The inputs and the catalogue as of one moment, read without holding the database.
    detail::Checked checked;
    auto read = [&](sqlite::Connection& conn) -> base::Status {
      auto inputs = detail::ReadInputs(conn);
      if (!inputs) return base::Fail(inputs.error());
      checked.inputs = std::move(*inputs);
      auto catalogue = CatalogueImage::Read(conn);
      if (!catalogue) return base::Fail(catalogue.error());
      image.emplace(std::move(*catalogue));
      return base::Ok();
    };
    base::Status done;
    if (own) {
      auto snapshot = sqlite::Snapshot::Begin(*own);
      done = snapshot ? read(*own) : base::Status(base::Fail(snapshot.error()));
    } else {
      done = ReadWhole(read);
    }
    if (!done) return base::Fail(done.error());
    detail::CheckRows(feed, clock, checked);
    result = Import(*image, clock, feed, checked).Run();
  }
  if (!result || preview) return result;
  GatherFreed();

  std::unique_ptr<sqlite::Connection> checkpoints;
  if (own && hold([](sqlite::Connection& conn) { return conn.AutoCheckpoint(0); })) checkpoints = std::move(own);
  // Every slice's pages are in the log; a checkpoint every so many slices keeps it a few
  // megabytes long without flushing the file for each.
  int slices = 0;
  const detail::Settle settle = [&](bool flush) {
    if (checkpoints && (++slices % kSlicesPerCheckpoint == 0 || flush)) (void)checkpoints->Checkpoint();
  };
  auto written = image->Write(hold, settle, [&](sqlite::Connection& conn) -> base::Status {
    auto record = conn.Cached(
        "INSERT INTO imports (at, source, mode, items, created, updated, delisted, review, note) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!record) return base::Fail(base::Errorf("store: recording the import: %w", record.error()));
    record->BindAll(StampNowLocked(), feed.source, feed.mode, result->items, result->created, result->updated,
                    result->delisted, result->review, detail::ImportNote(*result));
    if (auto run = record->Run(); !run) return base::Fail(base::Errorf("store: recording the import: %w", run.error()));
    return base::Ok();
  });
  if (checkpoints) {
    (void)checkpoints->Checkpoint();
    (void)hold([](sqlite::Connection& conn) { return conn.AutoCheckpoint(kDefaultAutoCheckpoint); });
  }
  if (!written) return base::Fail(written.error());
  return result;
}

base::Result<Result> DB::Apply(const Feed& feed) { return RunImport(feed, false); }

base::Result<Result> DB::Preview(const Feed& feed) { return RunImport(feed, true); }

}  // namespace store
