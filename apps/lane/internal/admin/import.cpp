// The catalogue's bulk imports: a back-office feed (Import) and a spreadsheet price list
// (ImportSheet), and the photographs that follow renamed articles.
#include <mutex>
#include <utility>

#include "apps/lane/internal/admin/admin.h"
#include "core/base/format.h"
#include "core/base/text.h"

namespace admin {

namespace {

// The staff name of a feed that does not say where it comes from.
constexpr std::string_view kUnknownSource = "неизвестный источник";

const base::Error& ErrNoCatalogue() {
  static const base::Error err = base::Error::New("admin: this lane has no catalogue database");
  return err;
}

// The database as the spreadsheet import's catalogue.
class CatalogueOf final : public sheetimport::Catalogue {
 public:
  explicit CatalogueOf(Database& db) : db_(db) {}
  base::Result<store::Result> Apply(const store::Feed& feed) override { return db_.Apply(feed); }
  base::Result<std::map<std::string, std::string>> FetchedPhotoSources() override { return db_.FetchedPhotoSources(); }
  base::Result<store::Result> Preview(const store::Feed& feed) override { return db_.Preview(feed); }
  base::Status RecordPhoto(store::PhotoRecord record) override { return db_.RecordPhoto(std::move(record)); }

 private:
  Database& db_;
};

// The guarded downloader as the import's fetcher.
class Downloads final : public sheetimport::Fetcher {
 public:
  explicit Downloads(std::shared_ptr<photofetch::Fetcher> fetcher) : fetcher_(std::move(fetcher)) {}
  base::Result<std::string> Fetch(const base::Context& ctx, std::string_view link) override {
    return fetcher_->Fetch(ctx, link);
  }

 private:
  const std::shared_ptr<photofetch::Fetcher> fetcher_;
};

// The photo store as the import's gallery.
class GalleryOf final : public sheetimport::Gallery {
 public:
  explicit GalleryOf(std::shared_ptr<photos::Store> photos) : photos_(std::move(photos)) {}
  base::Status Save(std::string_view sku, std::string_view bytes) override { return photos_->Save(sku, bytes); }

 private:
  const std::shared_ptr<photos::Store> photos_;
};

}  // namespace

void Store::UsePhotoDownloads(photofetch::Options options) {
  std::unique_lock lock(mu_);
  downloads_ = std::move(options);
}

void Store::FollowRenamesLocked(const store::Result& result) {
  if (!photos_) return;
  static const lane::Staff kCatalogue{.id = "integration", .name = "каталог"};
  for (const store::Rename& rename : result.renamed) {
    if (base::Status moved = photos_->Rename(rename.from, rename.to); !moved) {
      RecordLocked(
          kCatalogue, "price_changed",
          base::Sprintf("фотография %s не переехала в %s: %s", rename.from, rename.to, moved.error().Message()));
    }
  }
}

base::Result<store::Result> Store::Import(std::string_view body) {
  auto feed = store::DecodeFeed(body);
  if (!feed) return base::Fail(feed.error());
  feed->update_known_only = true;
  const std::string source = base::TrimSpace(feed->source).empty() ? std::string(kUnknownSource) : feed->source;

  std::unique_lock lock(mu_);
  if (!db_) return base::Fail(ErrNoCatalogue());
  auto result = db_->Apply(*feed);
  if (!result) return base::Fail(result.error());
  std::vector<store::Item>().swap(feed->items);  // written: its rows are not needed again
  FollowRenamesLocked(*result);
  auto rebuilt = RebuildLocked();
  // The import is stored either way, so it is audited either way; a catalogue that could not be
  // installed is then the operation's error, and the next successful rebuild installs it.
  RecordLocked(lane::Staff{.id = "integration", .name = source}, "price_changed",
               base::Sprintf("%s feed from %s: +%d ~%d -%d, %d held for review", result->mode, source, result->created,
                             result->updated, result->delisted, result->review));
  if (!rebuilt) return base::Fail(rebuilt.error());
  return std::move(*result);
}

base::Result<sheetimport::Report> Store::ImportSheet(const base::Context& ctx, std::string_view workbook, bool dry,
                                                     const lane::Staff& staff) {
  auto plan = sheetimport::Parse(workbook, "", "Excel");
  if (!plan) return base::Fail(plan.error());

  std::unique_lock lock(mu_);
  if (!db_) return base::Fail(ErrNoCatalogue());
  CatalogueOf catalogue(*db_);
  if (dry) {
    auto preview = sheetimport::Preview(catalogue, *plan);
    if (!preview) return base::Fail(preview.error());
    return sheetimport::NewReport(*plan, *preview, true);
  }

  auto applied = sheetimport::ApplyCatalogue(catalogue, *plan);
  if (!applied) return base::Fail(applied.error());
  // The renamed articles take their old photographs before the downloads, so that a row that
  // renames an article and links a photograph ends with the linked one, which is the one its
  // photo record describes.
  FollowRenamesLocked(applied->result);
  std::optional<GalleryOf> gallery;
  if (photos_) gallery.emplace(photos_);
  Downloads downloads(photofetch::Fetcher::New(downloads_));
  sheetimport::SheetOutcome written = *applied;  // what the audit tells when the downloads fail
  auto fetched =
      sheetimport::FetchPhotos(ctx, catalogue, gallery ? &*gallery : nullptr, &downloads, *plan, std::move(*applied));
  if (fetched) written = std::move(*fetched);
  auto rebuilt = RebuildLocked();
  // The rows are stored whatever became of the photographs and the rebuild: they are audited.
  sheetimport::Report report = sheetimport::NewReport(*plan, written, false);
  RecordLocked(staff, "price_changed", "загрузка из Excel, " + report.Summary());
  if (!fetched) return base::Fail(fetched.error());
  if (!rebuilt) return base::Fail(rebuilt.error());
  return report;
}

}  // namespace admin
