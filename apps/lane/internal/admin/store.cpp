// The store itself: construction, wiring, the common steps of the edits, the overview and
// dashboard documents and the photographs.
#include <filesystem>
#include <mutex>
#include <utility>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/fiscal/fiscal.h"

namespace admin {

using base::Attr;

namespace {

// A reserved name in the photo store: under it lies the shop's logo and not an article's picture,
// so SavePhoto skips the article check for it and the service's logo_url follows it.
constexpr std::string_view kLogo = "store-logo";
// How many shifts the dashboard lists.
constexpr int kDashboardShifts = 90;

// Passes each call on to store::DB unchanged. The store works against the Database interface, so
// another implementation, such as one that fails on demand, can stand in or wrap this one.
class OnStoreDB final : public Database {
 public:
  explicit OnStoreDB(std::shared_ptr<store::DB> db) : db_(std::move(db)) {}
  base::Result<std::vector<products::Product>> Products() override { return db_->Products(); }
  base::Result<std::vector<products::EmbeddedBarcode>> EmbeddedBarcodes() override { return db_->EmbeddedBarcodes(); }
  base::Status ReplaceAll(const std::vector<products::Product>& articles,
                          const std::optional<std::vector<products::EmbeddedBarcode>>& templates) override {
    return db_->ReplaceAll(articles, templates);
  }
  base::Result<std::vector<store::Mapping>> Mappings() override { return db_->Mappings(); }
  base::Result<int64_t> SetMapping(std::string_view group, std::vector<std::string> categories,
                                   std::string_view decided_by) override {
    return db_->SetMapping(group, std::move(categories), decided_by);
  }
  base::Result<std::vector<store::GroupWaiting>> UnmappedGroups() override { return db_->UnmappedGroups(); }
  base::Result<std::vector<store::ImportRecord>> Imports(int limit) override { return db_->Imports(limit); }
  base::Result<std::vector<sales::ShiftSummary>> Shifts(int n) override { return db_->Shifts(n); }
  base::Status SaveConfig(const config::Config& config) override { return db_->SaveConfig(config); }
  base::Result<store::Result> Apply(const store::Feed& feed) override { return db_->Apply(feed); }
  base::Result<store::Result> Preview(const store::Feed& feed) override { return db_->Preview(feed); }
  base::Result<std::map<std::string, std::string>> FetchedPhotoSources() override { return db_->FetchedPhotoSources(); }
  base::Status RecordPhoto(store::PhotoRecord record) override { return db_->RecordPhoto(std::move(record)); }

 private:
  // Shared ownership keeps the database alive for as long as the adapter is in use, even if the
  // caller lets go of it.
  const std::shared_ptr<store::DB> db_;
};

// One error built on first use and shared by SavePhoto and DeletePhoto, so both refuse in the same
// words.
const base::Error& ErrNoPhotos() {
  static const base::Error err = base::Error::New("admin: photographs are not configured on this lane");
  return err;
}

// Dashboard times go out in UTC whatever timezone the shop is set to.
std::string UTCText(const base::Time& t) { return t.UTC().FormatRFC3339Nano(); }

}  // namespace

// Does not check for null itself; UseDatabase does so before it calls this.
std::shared_ptr<Database> OnDB(std::shared_ptr<store::DB> db) { return std::make_shared<OnStoreDB>(std::move(db)); }

std::vector<lane::DemoCode> DemoCodes(const products::Catalog& catalog) { return lanestore::DemoCodes(catalog); }

// Gives the key under which a payment kind's total stands in a dashboard row. Mobile payments are
// called "qr" there; the other kinds keep their fiscal name.
std::string KindKey(int kind) {
  if (kind == static_cast<int>(fiscal::PaymentKind::kMobile)) return "qr";
  return fiscal::String(static_cast<fiscal::PaymentKind>(kind));
}

base::json::value OverviewJSON(const Overview& overview) { return kOverviewJSON.Tree(overview); }
base::json::value DashboardJSON(const Dashboard& dashboard) { return kDashboardJSON.Tree(dashboard); }

// --- Construction and wiring ---

Store::Store(std::string config_path, std::string products_path, config::Config cfg,
             std::shared_ptr<const products::Catalog> cat, std::weak_ptr<lane::Service> svc,
             std::shared_ptr<audit::Log> trail)
    : config_path_(std::move(config_path)),
      products_path_(std::move(products_path)),
      svc_(std::move(svc)),
      cfg_(std::move(cfg)),
      cat_(std::move(cat)),
      trail_(std::move(trail)),
      log_(base::DiscardLogger()),
      snapshot_(std::make_shared<const config::Config>(cfg_)) {}

// The service is held weakly, so the store does not keep it alive and every use has to lock the
// pointer and cope with its absence. Database, photo store and protector are attached later
// through the Use methods, and until UseLog is called log lines are discarded.
std::shared_ptr<Store> Store::New(std::string config_path, std::string products_path, config::Config cfg,
                                  std::shared_ptr<const products::Catalog> cat, std::weak_ptr<lane::Service> svc,
                                  std::shared_ptr<audit::Log> trail) {
  return std::shared_ptr<Store>(new Store(std::move(config_path), std::move(products_path), std::move(cfg),
                                          std::move(cat), std::move(svc), std::move(trail)));
}

// Like the other wiring methods this takes the exclusive lock, so it waits for running readers and
// edits, and a second call replaces what the first one set.
void Store::OnPayButtons(ButtonsFunc buttons) {
  std::unique_lock lock(mu_);
  buttons_ = std::move(buttons);
}

void Store::OnHardware(HardwareFunc hardware) {
  std::unique_lock lock(mu_);
  hardware_ = std::move(hardware);
}

void Store::UsePhotos(std::shared_ptr<photos::Store> photos) {
  // The catalogue held is already shared with the service and the screens, so it is not given
  // a photo function here: a catalogue is changed only before it is shared. The process builds
  // its first catalogue with the photo store's URL; every one built here gets it too.
  std::unique_lock lock(mu_);
  photos_ = std::move(photos);
}

// From here on PushCatalogLocked leaves the service's catalogue alone and reports success. The
// store still builds and keeps its own catalogue in cat_.
void Store::UseRemoteCatalog() {
  std::unique_lock lock(mu_);
  remote_catalog_ = true;
}

// A null database must stay null and not become an adapter around nothing, because other methods
// decide by testing db_.
void Store::UseDatabase(std::shared_ptr<store::DB> db) { UseDatabase(db ? OnDB(std::move(db)) : nullptr); }

// The choice of db_ moves where edits are kept: with a database, the configuration and articles go
// there; without one, they go to the two files, and RebuildLocked fails.
void Store::UseDatabase(std::shared_ptr<Database> db) {
  std::unique_lock lock(mu_);
  db_ = std::move(db);
}

void Store::UseProtector(std::shared_ptr<config::Protector> protector) {
  std::unique_lock lock(mu_);
  protector_ = std::move(protector);
}

void Store::UseLog(std::shared_ptr<base::Logger> log) {
  std::unique_lock lock(mu_);
  // Null turns into the discarding logger, so log_ can be used without a check.
  log_ = log ? std::move(log) : base::DiscardLogger();
}

// --- Reading ---

config::Config Store::Config() const {
  // Returns a full copy, so the caller's document stays the same when a later edit is adopted.
  // Snapshot avoids both the copy and this lock.
  std::shared_lock lock(mu_);
  return cfg_;
}

bool Store::CentrallyManaged() const {
  std::shared_lock lock(mu_);
  return cfg_.server.Configured();
}

std::shared_ptr<const products::Catalog> Store::Catalog() const {
  // The catalogue is immutable and shared: an edit puts a new one in cat_, and a caller still
  // holding the old one can go on reading it.
  std::shared_lock lock(mu_);
  return cat_;
}

// Everything is read under one shared lock, so the counts, names and rules version belong to the
// same configuration.
admin::Overview Store::Overview(const std::optional<std::vector<std::string>>& addresses) const {
  std::shared_lock lock(mu_);
  admin::Overview o;
  o.central_server = cfg_.server.Configured();
  o.central_server_url = cfg_.server.url;
  o.lane_id = cfg_.lane.id;
  o.store = cfg_.store.name;
  o.timezone = cfg_.store.timezone;
  o.lane = cfg_.lane.id;
  o.rules_version = cfg_.rules.version;
  o.categories = static_cast<int64_t>(cfg_.rules.categories.size());
  o.windows = static_cast<int64_t>(cfg_.rules.windows.size());
  // A catalogue or photo store that is not there counts as 0 and is not an error.
  o.products = cat_ ? static_cast<int64_t>(cat_->Count()) : 0;
  o.photos = photos_ ? static_cast<int64_t>(photos_->Count()) : 0;
  o.review = cat_ ? static_cast<int64_t>(cat_->NeedsReview().size()) : 0;
  o.staff = static_cast<int64_t>(cfg_.staff.size());
  o.database_file = (std::filesystem::path(cfg_.lane.data_dir) / "store.db").string();
  o.bootstrap_file = config_path_;
  o.max_basket_items = cfg_.lane.max_basket_items;
  // Only an absent list makes the lane look up its own addresses; a list that is given but empty
  // is used as it is.
  o.network = netinfo::Describe(cfg_.lane.addr, addresses ? *addresses : netinfo::Local());
  return o;
}

// The database pointer and the open shift's id are taken under the lock and the query runs after
// it is released, so a slow read does not hold up edits. No database gives an empty dashboard
// without an error; a failed read gives its message and no rows.
admin::Dashboard Store::Dashboard() const {
  std::shared_ptr<Database> db;
  std::string open_id;
  {
    std::shared_lock lock(mu_);
    db = db_;
    // If the service is gone the id stays empty and no row is marked open.
    if (std::shared_ptr<lane::Service> svc = svc_.lock()) open_id = svc->Shift().id;
  }
  admin::Dashboard d;
  if (!db) return d;
  auto shifts = db->Shifts(kDashboardShifts);
  if (!shifts) {
    d.error = shifts.error().Message();
    return d;
  }
  for (const sales::ShiftSummary& s : *shifts) {
    // The empty id is ruled out before comparing, or a shift recorded without an id would look
    // open while no shift is. Amounts are turned into text here, so the document carries no raw
    // numbers for money.
    ShiftRow row{.shift_id = s.shift_id,
                 .lane_id = s.lane_id,
                 .started_at = UTCText(s.started_at),
                 .last_sale_at = UTCText(s.last_sale_at),
                 .open = !open_id.empty() && s.shift_id == open_id,
                 .sales = s.sales,
                 .refunds = s.refunds,
                 .sales_total = s.sales_total.String(),
                 .refunds_total = s.refunds_total.String(),
                 .net_total = s.net_total.String(),
                 .average_check = s.average_check.String()};
    for (const auto& [kind, amount] : s.by_kind) row.by_kind[KindKey(kind)] = amount.String();
    d.shifts.push_back(std::move(row));
  }
  return d;
}

std::string Store::PhotoURL(std::string_view sku) const {
  // The pointer is copied so that the URL is worked out without the lock; with no photo store the
  // answer is an empty string.
  std::shared_ptr<photos::Store> gallery;
  {
    std::shared_lock lock(mu_);
    gallery = photos_;
  }
  return gallery ? gallery->URL(sku) : "";
}

// --- Photographs ---

base::Status Store::SavePhoto(std::string_view sku, std::string_view bytes, const lane::Staff& staff) {
  std::shared_ptr<photos::Store> gallery;
  std::shared_ptr<const products::Catalog> cat;
  {
    // Held just long enough to copy the two pointers: the image is written without the lock, so
    // edits need not wait for the disk. The article check uses the catalogue as it was at this
    // moment.
    std::shared_lock lock(mu_);
    gallery = photos_;
    cat = cat_;
  }
  if (!gallery) return base::Fail(ErrNoPhotos());
  if (sku != kLogo && (!cat || !cat->BySKU(sku)))
    return base::Fail(base::Errorf("admin: no article %q in the price file", sku));
  // A failed save returns before the settings and the journal are touched, so no entry speaks of a
  // photograph that was not stored.
  if (base::Status saved = gallery->Save(sku, bytes); !saved) return saved;

  // The lock is needed again because RecordLocked reads cfg_ and trail_. Shared is enough, since
  // no field of the store changes.
  std::shared_lock lock(mu_);
  if (sku == kLogo) {
    if (std::shared_ptr<lane::Service> svc = svc_.lock()) {
      // The URL is asked for again after the save and handed to the service, which otherwise would
      // keep the address it had before.
      std::string url = gallery->URL(kLogo);
      svc->UpdateSettings([&](lane::Settings& s) { s.logo_url = url; });
    }
    RecordLocked(staff, "rules_changed", "логотип магазина обновлён");
  } else {
    RecordLocked(staff, "price_changed", "photograph updated for " + std::string(sku));
  }
  return base::Ok();
}

// Takes the same steps as SavePhoto but does not ask for the article, so the picture of an article
// that has left the catalogue can still be removed.
base::Status Store::DeletePhoto(std::string_view sku, const lane::Staff& staff) {
  std::shared_ptr<photos::Store> gallery;
  {
    std::shared_lock lock(mu_);
    gallery = photos_;
  }
  if (!gallery) return base::Fail(ErrNoPhotos());
  if (base::Status deleted = gallery->Delete(sku); !deleted) return deleted;

  std::shared_lock lock(mu_);
  if (sku == kLogo) {
    if (std::shared_ptr<lane::Service> svc = svc_.lock()) {
      // An empty logo_url is how the settings say there is no logo.
      svc->UpdateSettings([](lane::Settings& s) { s.logo_url.clear(); });
    }
    RecordLocked(staff, "rules_changed", "логотип магазина удалён");
  } else {
    RecordLocked(staff, "price_changed", "photograph removed for " + std::string(sku));
  }
  return base::Ok();
}

// --- Common steps ---

base::Time Store::Now() const {
  // The service's clock comes first, so audit entries follow the same time as the lane; the system
  // clock is used only once the service is gone.
  if (std::shared_ptr<lane::Service> svc = svc_.lock()) return svc->Now();
  return base::SystemClock()();
}

base::Clock Store::CatalogClock() const {
  // Captures a copy of the weak pointer and not this, because a catalogue is shared and may
  // outlive the store. The service is looked up on each call, so the clock keeps working after the
  // service has gone.
  return [svc = svc_] {
    if (std::shared_ptr<lane::Service> s = svc.lock()) return s->Now();
    return base::SystemClock()();
  };
}

// Needs mu_ held. Reads the adopted cfg_, so an edit that changes the categories affects
// catalogues built after AdoptLocked, not before.
products::Categories Store::CategoriesLocked() const {
  products::Categories categories;
  for (const auto& [id, bit] : cfg_.CategoryBits()) categories.emplace(id, policy::Restriction(bit));
  return categories;
}

// Needs mu_ held and a non-null catalogue. With no service, or with a remote catalogue, there is
// nothing to push and the result is success, so callers carry on with their own steps.
base::Status Store::PushCatalogLocked(const std::shared_ptr<const products::Catalog>& cat) {
  std::shared_ptr<lane::Service> svc = svc_.lock();
  if (!svc || remote_catalog_) return base::Ok();
  std::shared_ptr<lanestore::Catalog> adapter = lanestore::Catalog::New(cat);
  // The same adapter fills two of the service's roles, so both read from one catalogue and cannot
  // drift apart.
  return svc->SetCatalog(adapter, adapter, DemoCodes(*cat));
}

// Builds a fresh catalogue from the database rows and the current categories. Needs mu_ held
// exclusively, because it replaces cat_.
base::Result<std::shared_ptr<const products::Catalog>> Store::RebuildLocked() {
  if (!db_) return base::Fail(base::Error::New("admin: this lane keeps no database"));
  auto rows = db_->Products();
  if (!rows) return base::Fail(rows.error());
  auto templates = db_->EmbeddedBarcodes();
  if (!templates) return base::Fail(templates.error());
  auto built = products::FromRows(*rows, *templates, CategoriesLocked(), CatalogClock());
  if (!built) return base::Fail(built.error());
  // Must happen before the catalogue becomes const and is shared. The function holds the photo
  // store itself, so URLs still work if UsePhotos later installs another one.
  if (photos_) (*built)->UsePhotos([gallery = photos_](std::string_view sku) { return gallery->URL(sku); });
  std::shared_ptr<const products::Catalog> cat = std::move(*built);
  if (base::Status pushed = PushCatalogLocked(cat); !pushed) return base::Fail(pushed.error());
  // Assigned only after the service accepted the catalogue; any earlier failure leaves the store
  // and the service on the old one.
  cat_ = cat;
  return cat;
}

// Replaces the articles and keeps the rest of the current file, such as the embedded barcode
// templates. The order is build, push, save, adopt, with mu_ held exclusively throughout.
base::Status Store::InstallCatalogLocked(std::vector<products::Product> articles) {
  products::File file = cat_ ? cat_->File() : products::File{};
  file.products = std::move(articles);
  // Building comes first, so articles the catalogue rejects change nothing on the lane or in
  // storage.
  auto built = products::New(file, CategoriesLocked(), CatalogClock());
  if (!built) return base::Fail(built.error());
  if (photos_) (*built)->UsePhotos([gallery = photos_](std::string_view sku) { return gallery->URL(sku); });
  std::shared_ptr<const products::Catalog> cat = std::move(*built);
  // Pushed before it is saved: if the service refuses the catalogue, nothing has been written that
  // would have to be undone.
  if (base::Status pushed = PushCatalogLocked(cat); !pushed) return pushed;

  base::Status persisted =
      db_ ? db_->ReplaceAll(file.products, file.embedded_barcodes) : products::SaveFile(products_path_, file);
  if (!persisted) {
    // The service already has the new catalogue while storage has the old one. cat_ still holds
    // the previous one, which is pushed back so that the two agree again.
    std::shared_ptr<const products::Catalog> previous = cat_;
    return base::Fail(TakeBackLocked(
        [&]() -> base::Status { return previous ? PushCatalogLocked(previous) : base::Ok(); }, persisted.error()));
  }
  cat_ = std::move(cat);
  return base::Ok();
}

// Returns the original failure whether or not the restore works; a failed restore only reaches the
// log. If saving fails with A and pushing back fails with B, the caller gets A and the log line
// carries A as err and B as cause.
base::Error Store::TakeBackLocked(const std::function<base::Status()>& restore, base::Error failed) {
  if (base::Status restored = restore(); !restored) {
    log_->Err("could not take back a change that failed to save; it applies on the lane until the next change",
              {Attr("err", failed), Attr("cause", restored.error())});
  }
  return failed;
}

// The database comes first if there is one. The file is written only with a protector, since the
// credentials in it have to be sealed. Changes nothing in memory: adopting next is a separate
// step.
base::Status Store::SaveConfigLocked(config::Config& next) {
  if (db_) return db_->SaveConfig(next);
  if (!protector_) return base::Fail(base::Error::New("admin: no key to seal the configuration's credentials"));
  return config::Save(config_path_, next, *protector_);
}

// Needs mu_ held exclusively. The copy is made before snapshot_mu_ is taken, so readers of the
// snapshot wait only for a pointer swap. The locks are taken in the order mu_, then snapshot_mu_.
void Store::AdoptLocked(config::Config next) {
  cfg_ = std::move(next);
  auto snapshot = std::make_shared<const config::Config>(cfg_);
  std::lock_guard lock(snapshot_mu_);
  snapshot_ = std::move(snapshot);
}

// Takes only snapshot_mu_, so it does not wait for an edit that holds mu_; during such an edit it
// returns the last adopted configuration.
std::shared_ptr<const config::Config> Store::Snapshot() const {
  std::lock_guard lock(snapshot_mu_);
  return snapshot_;
}

// Needs mu_ held, shared or exclusive. Without a journal it does nothing. The lane id is the one
// in cfg_ now, so an entry made after AdoptLocked carries the new configuration's id.
void Store::RecordLocked(const lane::Staff& staff, std::string action, std::string reason) {
  if (!trail_) return;
  audit::AuditEntry entry;
  entry.at = Now();
  entry.lane_id = cfg_.lane.id;
  entry.staff_id = staff.id;
  entry.staff_name = staff.name;
  entry.action = std::move(action);
  entry.reason = std::move(reason);
  trail_->Record(entry);
}

void Store::Record(const lane::Staff& staff, std::string action, std::string reason) {
  // Code that already holds mu_ must call RecordLocked instead, because a thread may not lock this
  // mutex twice.
  std::shared_lock lock(mu_);
  RecordLocked(staff, std::move(action), std::move(reason));
}

std::vector<audit::AuditEntry> Store::Audit(int n) const {
  std::shared_ptr<audit::Log> trail;
  {
    // Only the pointer is read under the lock; the journal itself is read after it is released.
    std::shared_lock lock(mu_);
    trail = trail_;
  }
  return trail ? trail->Recent(n) : std::vector<audit::AuditEntry>{};
}

}  // namespace admin
