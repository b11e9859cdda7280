// The manager console store: the lane's working copy of the configuration and its installed
// catalogue, with the database, the audit journal, the photo store and the lane service behind
// them. It builds the documents the manager console reads, applies its edits, is the staff
// directory of sign-in and of badge scans, and carries out first-run set-up.
//
// Every edit decodes its input before the store's lock, then, holding the write lock,
// validates, persists, installs in the lane service and adopts the new copy only when both
// succeeded, and writes one audit entry. A failed edit leaves the working copy and catalogue as
// they were; a catalogue installed in the service whose persisting then fails is taken back.
//
// Safe from any thread. Lock order: the store's lock, then the lane service's mutex (inside
// the service's calls), then the audit journal's; the store's lock is never taken twice on one
// thread. Sign-in (ByCredentials) and badge scans (ByBarcode) never wait on the store's lock:
// they read an immutable snapshot of the working configuration, replaced atomically whenever a
// new copy is adopted, so a long edit never holds up the kiosk.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/internal/admin/mapping.h"
#include "apps/lane/internal/admin/products.h"
#include "apps/lane/internal/admin/rules.h"
#include "apps/lane/internal/admin/settings.h"
#include "apps/lane/internal/audit/audit.h"
#include "apps/lane/internal/lane/lane.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/server/signin.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/log.h"
#include "core/config/config.h"
#include "core/config/protect.h"
#include "core/hub/shared.h"
#include "core/netinfo/netinfo.h"
#include "core/photofetch/photofetch.h"
#include "core/photos/photos.h"
#include "core/products/catalog.h"
#include "core/sales/sales.h"
#include "core/sheetimport/sheetimport.h"
#include "core/store/db.h"

namespace admin {

// The database as the store uses it. store::DB fills it (OnDB); tests wrap it.
class Database {
 public:
  virtual ~Database() = default;
  virtual base::Result<std::vector<products::Product>> Products() = 0;
  virtual base::Result<std::vector<products::EmbeddedBarcode>> EmbeddedBarcodes() = 0;
  virtual base::Status ReplaceAll(const std::vector<products::Product>& articles,
                                  const std::optional<std::vector<products::EmbeddedBarcode>>& templates) = 0;
  // The group decisions, the undecided groups and the newest import records (store::DB's).
  virtual base::Result<std::vector<store::Mapping>> Mappings() = 0;
  virtual base::Result<int64_t> SetMapping(std::string_view group, std::vector<std::string> categories,
                                           std::string_view decided_by) = 0;
  virtual base::Result<std::vector<store::GroupWaiting>> UnmappedGroups() = 0;
  virtual base::Result<std::vector<store::ImportRecord>> Imports(int limit) = 0;
  // The newest n shifts' summaries, newest first.
  virtual base::Result<std::vector<sales::ShiftSummary>> Shifts(int n) = 0;
  // Validates and stores the document with its staff.
  virtual base::Status SaveConfig(const config::Config& config) = 0;
  // The feed import and the photo records (store::DB's): Apply writes a feed, Preview says what
  // it would do; the sources of fetched photographs by SKU; one article's photo record replaced.
  virtual base::Result<store::Result> Apply(const store::Feed& feed) = 0;
  virtual base::Result<store::Result> Preview(const store::Feed& feed) = 0;
  virtual base::Result<std::map<std::string, std::string>> FetchedPhotoSources() = 0;
  virtual base::Status RecordPhoto(store::PhotoRecord record) = 0;
};

// The database as the store's Database; db must not be null.
std::shared_ptr<Database> OnDB(std::shared_ptr<store::DB> db);

// The overview document of the manager console.
struct Overview {
  bool central_server = false;
  std::string central_server_url{};
  std::string lane_id{};
  std::string store{};
  std::string timezone{};
  std::string lane{};
  std::string rules_version{};
  int64_t categories = 0;
  int64_t windows = 0;
  int64_t products = 0;
  int64_t photos = 0;
  int64_t review = 0;
  int64_t staff = 0;
  std::string database_file{};
  std::string bootstrap_file{};
  int64_t max_basket_items = 0;
  netinfo::Info network{};

  bool operator==(const Overview&) const = default;
};

inline constexpr auto kOverviewJSON = base::JSONRecord<Overview>(
    base::Field("centralServer", &Overview::central_server),
    base::Field("centralServerUrl", &Overview::central_server_url), base::Field("laneId", &Overview::lane_id),
    base::Field("store", &Overview::store), base::Field("timezone", &Overview::timezone),
    base::Field("lane", &Overview::lane), base::Field("rulesVersion", &Overview::rules_version),
    base::Field("categories", &Overview::categories), base::Field("windows", &Overview::windows),
    base::Field("products", &Overview::products), base::Field("photos", &Overview::photos),
    base::Field("review", &Overview::review), base::Field("staff", &Overview::staff),
    base::Field("databaseFile", &Overview::database_file), base::Field("bootstrapFile", &Overview::bootstrap_file),
    base::Field("maxBasketItems", &Overview::max_basket_items),
    base::Field("network", &Overview::network, netinfo::kInfoJSON));

// One shift of the dashboard: times as RFC 3339 in UTC, amounts as text with two decimals,
// byKind by payment kind's name ("cash", "card", "qr", "payment(7)").
struct ShiftRow {
  std::string shift_id{};
  std::string lane_id{};
  std::string started_at{};
  std::string last_sale_at{};
  bool open = false;
  int64_t sales = 0;
  int64_t refunds = 0;
  std::string sales_total{};
  std::string refunds_total{};
  std::string net_total{};
  std::string average_check{};
  std::map<std::string, std::string> by_kind{};

  bool operator==(const ShiftRow&) const = default;
};

inline constexpr auto kShiftRowJSON = base::JSONRecord<ShiftRow>(
    base::Field("shiftId", &ShiftRow::shift_id), base::Field("laneId", &ShiftRow::lane_id),
    base::Field("startedAt", &ShiftRow::started_at), base::Field("lastSaleAt", &ShiftRow::last_sale_at),
    base::Field("open", &ShiftRow::open), base::Field("sales", &ShiftRow::sales),
    base::Field("refunds", &ShiftRow::refunds), base::Field("salesTotal", &ShiftRow::sales_total),
    base::Field("refundsTotal", &ShiftRow::refunds_total), base::Field("netTotal", &ShiftRow::net_total),
    base::Field("averageCheck", &ShiftRow::average_check), base::Field("byKind", &ShiftRow::by_kind));

// The dashboard: the last 90 shifts, or the database's error and none.
struct Dashboard {
  std::string error{};
  std::vector<ShiftRow> shifts{};

  bool operator==(const Dashboard&) const = default;
};

inline constexpr auto kDashboardJSON = base::JSONRecord<Dashboard>(
    base::OmitEmpty("error", &Dashboard::error), base::Field("shifts", &Dashboard::shifts, kShiftRowJSON));

// The demonstration scanner codes of a catalogue: one per barcode in Russian, then a marked
// beer in Data Matrix and a weighed cheese label.
std::vector<lane::DemoCode> DemoCodes(const products::Catalog& catalog);

// The key of a payment kind in the dashboard: "cash", "card", "qr" for kind 3, "payment(%d)".
std::string KindKey(int kind);

// What a settings save gives back: the import token the save made (empty when it made none) and
// the save's error. The token is set whenever the configuration holding it was stored, also when
// the bag-price step after it failed, so a stored token is never lost unseen.
struct SettingsSaved {
  std::string import_token{};
  base::Status status{};
};

class Store final : public server::Directory, public lane::StaffBarcodeDirectory {
 public:
  // The process's hardware hook: rebuilds terminals, fiscal operator and lamp from the new
  // configuration. Called once per saved settings edit and once per applied shared
  // configuration, after the configuration was stored and adopted, on the saving thread with
  // the store's write lock held: it must not call the store (nor wait for a thread that does),
  // and scans and sign-ins go on while it runs.
  using HardwareFunc = std::function<void(const config::Config&)>;
  // The service's pay buttons for a lane section.
  using ButtonsFunc = std::function<std::vector<lane::PayButton>(const config::Lane&)>;

  // A store over a copy of the configuration, the catalogue installed (already given its photo
  // function), the lane service (held weakly: none, or one gone, is a lane with nothing to
  // push into) and the audit journal (may be null), with no database, photo store, callbacks
  // or flags yet.
  static std::shared_ptr<Store> New(std::string config_path, std::string products_path, config::Config cfg,
                                    std::shared_ptr<const products::Catalog> cat, std::weak_ptr<lane::Service> svc,
                                    std::shared_ptr<audit::Log> trail);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- Wiring, each under the write lock. ---
  void OnPayButtons(ButtonsFunc buttons);
  void OnHardware(HardwareFunc hardware);
  // The photo store; catalogues the store builds from now on get its URL as photo function.
  void UsePhotos(std::shared_ptr<photos::Store> photos);
  // The lane's look-ups go to the shop server: no catalogue is installed in the service.
  void UseRemoteCatalog();
  void UseDatabase(std::shared_ptr<store::DB> db);
  void UseDatabase(std::shared_ptr<Database> db);
  // Seals the credentials when the configuration is saved to its file (no database).
  void UseProtector(std::shared_ptr<config::Protector> protector);
  // Where failures nobody is told of go; discarded until set.
  void UseLog(std::shared_ptr<base::Logger> log);
  // The options every spreadsheet import's photo downloader is built with (default: the
  // system's resolver, connections to the addresses themselves).
  void UsePhotoDownloads(photofetch::Options options);

  // --- Reading, each under the read lock. ---
  // A copy of the working configuration.
  config::Config Config() const;
  // The shop server address, trimmed, is not empty.
  bool CentrallyManaged() const;
  // The overview; addresses are the machine's own (netinfo::Local when none are given).
  admin::Overview Overview(const std::optional<std::vector<std::string>>& addresses = std::nullopt) const;
  // The last 90 shifts; the lock is held only to copy the database and ask the service's shift.
  admin::Dashboard Dashboard() const;
  // The photo store's address of the article; "" without a photo store.
  std::string PhotoURL(std::string_view sku) const;
  // The newest n audit entries, newest first (all for n <= 0); none without a journal.
  std::vector<audit::AuditEntry> Audit(int n) const;
  // The catalogue installed.
  std::shared_ptr<const products::Catalog> Catalog() const;

  // --- Settings and the shop server's shared configuration. ---
  // The settings document (settings.h).
  admin::Settings Settings() const;
  // Applies a settings edit (DecodeSettingsEdit's body) to the working configuration: the
  // shop-level keys only while no shop server address is stored (judged before the edit), the
  // terminals cleaned and merged with the stored ones, stored secrets kept where the edit leaves
  // them empty. Refuses the decoder's error, "admin: пакет %q не найден в прайс-листе" (not with
  // a remote catalogue), validation's and the rule set's errors, the lane service's refusal of
  // the rules and the save's error, each leaving configuration and lane as they were. Then
  // pushes the display and sale settings and the working hours into the lane service, runs the
  // hardware hook, audits "rules_changed", and changes the bag prices the edit lists for its
  // bagSkus (SetPrices, whose error is returned although the settings are saved).
  SettingsSaved SaveSettings(std::string_view body, const lane::Staff& staff);
  // Lays a shop server's shared configuration over the working one: badges for staff without,
  // validated, the catalogue rebuilt under the new categories (not persisted), rules and
  // catalogue installed (the catalogue not with a remote catalogue), saved and adopted, the
  // hardware hook run and the display settings pushed. Refuses validation's and the rule set's
  // errors, "admin: central rules do not fit the catalogue: %w", the lane service's refusals
  // unchanged (lane::ErrBusy stays recognisable through any wrapping) and the save's error; what
  // was installed is then taken back. Writes no audit entry.
  base::Status ApplyShared(const hub::SharedConfig& shared);
  // The shared configuration holds this lane's terminals (as of the last one applied).
  bool TerminalsCentral() const;
  // Stores a Kaspi terminal's new tokens and their expiry (RFC 3339) on every terminal whose key
  // (Terminal::ID) is key, and the certificate fingerprint recorded at registration when one is
  // given. Refuses "admin: no terminal called %q on this lane" and the save's error. Nothing is
  // pushed into the lane service.
  base::Status SaveTerminalToken(std::string_view key, std::string_view access, std::string_view refresh,
                                 std::string_view expires, std::string_view fingerprint = {});
  // Stores the terminal id learnt from the terminal on every terminal whose key is key; a key no
  // terminal has is no error (the configuration is saved unchanged). The save's error.
  base::Status SaveTerminalID(std::string_view key, std::string_view terminal_id);

  // --- Photographs. ---
  // Stores an article's photograph, or for "store-logo" the shop logo (which the lane shows at
  // once). Refuses "admin: photographs are not configured on this lane", "admin: no article %q
  // in the price file", and the photo store's errors unchanged. The picture is converted
  // without the store's lock.
  base::Status SavePhoto(std::string_view sku, std::string_view bytes, const lane::Staff& staff);
  // Removes one (none there is no error). Refuses "admin: photographs are not configured on
  // this lane" and the photo store's errors unchanged.
  base::Status DeletePhoto(std::string_view sku, const lane::Staff& staff);

  // --- Imports (import.cpp). ---
  // A back-office feed: decoded strictly (DecodeFeed's error unchanged), then, under the write
  // lock, applied updating known articles only (the database's refusals unchanged, the
  // truncation guard's among them), the photographs of renamed articles moved, the catalogue
  // rebuilt and installed (its error returned, the import staying stored) and one
  // "price_changed" entry by "integration" in the feed source's name. Refuses "admin: this lane
  // has no catalogue database".
  base::Result<store::Result> Import(std::string_view body);
  // A spreadsheet price list, parsed before the lock (the parser's error unchanged). A dry run
  // previews under the write lock and writes nothing; a real one applies the rows, moves the
  // photographs of renamed articles, downloads the linked photographs (ended by ctx), rebuilds
  // and installs the catalogue and writes one "price_changed" entry for the manager, in that
  // order. Refuses "admin: this lane has no catalogue database" and the steps' errors unchanged.
  // Scans, sign-ins and badge look-ups do not wait for it.
  base::Result<sheetimport::Report> ImportSheet(const base::Context& ctx, std::string_view workbook, bool dry,
                                                const lane::Staff& staff);

  // --- Products, prices and group mappings. ---
  // The products document, under the read lock.
  ProductsDocument Products() const;
  // Replaces the whole product list with the body's (DecodeProductsEdit, before the lock). A
  // held article that the list gives a price is released when it has no source group or its
  // group is decided. Refuses DecodeProductsEdit's messages, "admin: a price file with no
  // products would make the lane useless", "admin: product barcode %q is assigned to staff %q"
  // (a barcode equal to any member's badge, disabled members included), and the database's,
  // the catalogue's and the lane service's errors unchanged; a failed save is taken back. One
  // "price_changed" entry: "%d articles saved", then "; " and the price summary when prices
  // changed.
  base::Status SaveProducts(std::string_view body, const lane::Staff& staff);

  // Changes the prices of some articles (SKU -> price text, trimmed): an empty map, SKUs not in
  // the catalogue and prices empty or unchanged (as text) are ignored, and when nothing changes
  // nothing is done, not even an audit entry. Otherwise the catalogue is rebuilt, installed,
  // persisted (taken back when that fails) and adopted, with one "price_changed" entry whose
  // reason is the price summary. Refuses "admin: цены принадлежат центральному серверу" on a
  // centrally managed lane, the catalogue's and the lane service's refusals and the
  // database's errors unchanged.
  base::Status SetPrices(const std::map<std::string, std::string>& prices, const lane::Staff& staff);
  // The mapping document, under the read lock (the database is read with it held).
  MappingsDocument Mappings() const;
  // Decides one back-office group (DecodeMappingEdit, before the lock): the catalogue the
  // decision makes of the stored articles is built and installed first, then the decision is
  // stored (a failure takes the installation back) and the catalogue adopted, so a decision
  // the catalogue or the lane refuses stores nothing. Refuses DecodeMappingEdit's messages,
  // "admin: this lane has no catalogue database", "admin: unknown category %q" (not a category
  // of the rules; none at all is allowed), and the database's, the catalogue's and the lane
  // service's errors unchanged. One "rules_changed" entry: "группа «%s» → %s; освобождено
  // товаров: %d" (the group as sent, the categories joined with ", " or "без ограничений").
  base::Status SetMapping(std::string_view body, const lane::Staff& staff);

  // --- Sale rules and staff. ---
  // The rules document, under the read lock.
  RulesDocument Rules() const;
  // Applies a rules edit (DecodeRulesEdit, before the lock) to a copy of the configuration:
  // categories keep the bits of their ids and new ones get free bits, the staff list is merged
  // (MergeStaff) and given sign-in codes and badges, then checked: no badge may read as the
  // GTIN of an article, the document must validate and give a rule set, and the installed
  // catalogue must build with the new categories (a trial that is never installed). Then the
  // rule set is installed, the configuration saved (a failure takes the rule set back) and
  // adopted, with one "rules_changed" entry "rules updated to version %s". Refuses
  // DecodeRulesEdit's and MergeStaff's messages, "admin: a category has no id", "admin: staff
  // barcode %q already belongs to product %q", "admin: these rules would break the price file:
  // %w", validation's and the rule set's messages and the lane service's and the save's errors
  // unchanged; before the installation a refusal changes nothing.
  base::Status SaveRules(std::string_view body, const lane::Staff& staff);

  // --- Staff directory. ---
  // The active member with that sign-in code (normalised) and PIN; none otherwise. Verifies
  // without any lock; a hash made with weaker parameters is then replaced and saved (never on
  // a centrally managed lane, and not while an edit holds the store), which never changes the
  // answer.
  std::optional<lane::Staff> ByCredentials(std::string_view uid, std::string_view pin) override;
  // The active attendant or manager whose badge is the trimmed code exactly.
  std::optional<lane::Staff> ByBarcode(std::string_view code) override;

  // --- First run. ---
  // Starts a standalone shop with its first manager; gives the manager's sign-in code and PIN,
  // to be shown once. Refuses StartShop's messages (also once set up), the save's errors.
  base::Result<config::FirstRunCredentials> FirstRun(std::string_view shop, std::string_view manager);
  // Links the lane to a shop server from its next start. Refuses "нужен адрес сервера", "нужен
  // ключ кассы — он напечатан в консоли сервера", "нужен номер кассы, например lane-1" (in this
  // order, before the lock), "первичная настройка уже пройдена", validation's and the save's
  // errors. An address without "http://" or "https://" gets "http://" in front.
  base::Status JoinServer(std::string_view addr, std::string_view key, std::string_view lane_id);

 private:
  friend class StorePeer;  // the tests' window on the common steps

  Store(std::string config_path, std::string products_path, config::Config cfg,
        std::shared_ptr<const products::Catalog> cat, std::weak_ptr<lane::Service> svc,
        std::shared_ptr<audit::Log> trail);

  // --- Common steps of the edits, with the write lock held. ---
  // Rebuilds the catalogue from the database and installs it (not with a remote catalogue);
  // the service's refusal is returned and the store keeps its catalogue.
  base::Result<std::shared_ptr<const products::Catalog>> RebuildLocked();
  // Moves the photographs of the result's renamed articles to their new SKUs; a move that fails
  // is audited by "integration"/"каталог" and the rest go on.
  void FollowRenamesLocked(const store::Result& result);
  // Builds a catalogue of the current one's file with these articles, installs it, persists
  // the articles and only then adopts it. A failed persist takes the installation back.
  base::Status InstallCatalogLocked(std::vector<products::Product> articles);
  // Installs a catalogue in the service with its demonstration codes.
  base::Status PushCatalogLocked(const std::shared_ptr<const products::Catalog>& cat);
  // The step after a change was installed in the service and its persisting failed: restore
  // puts the previous state back; when it cannot (the lane busy by then), one ERROR line. The
  // persisting error is given back.
  base::Error TakeBackLocked(const std::function<base::Status()>& restore, base::Error failed);
  // Releases the held articles of a list that it gives a price (Priced), unless their source
  // group is one no decision covers; the database's error when it cannot tell.
  base::Status ReleasePricedLocked(std::vector<products::Product>& articles) const;
  // Persists a configuration document (the database, else the file); the call's error.
  base::Status SaveConfigLocked(config::Config& next);
  // The settings edit from the lock on; the new import token.
  base::Result<std::string> SaveSettingsLocked(const SettingsEdit& edit, const lane::Staff& staff);
  // Replaces the lane service's display and sale settings, demonstration codes and working
  // hours with the working copy's.
  void PushSettingsLocked();
  // Makes next the working copy and its snapshot.
  void AdoptLocked(config::Config next);
  // One audit entry (held lock: either mode); record takes the read lock itself.
  void RecordLocked(const lane::Staff& staff, std::string action, std::string reason);
  void Record(const lane::Staff& staff, std::string action, std::string reason);
  // Replaces the hash of the member with id when it is still old, with the write lock; skipped
  // while an edit holds the lock (a later sign-in upgrades it).
  void UpgradeHash(const std::string& id, const std::string& old_hash, std::string_view pin);
  base::Time Now() const;
  base::Clock CatalogClock() const;
  products::Categories CategoriesLocked() const;

  const std::string config_path_;
  const std::string products_path_;
  const std::weak_ptr<lane::Service> svc_;

  mutable std::shared_mutex mu_;
  config::Config cfg_;
  std::shared_ptr<const products::Catalog> cat_;
  std::shared_ptr<Database> db_;
  std::shared_ptr<audit::Log> trail_;
  std::shared_ptr<photos::Store> photos_;
  HardwareFunc hardware_;
  ButtonsFunc buttons_;
  bool remote_catalog_ = false;
  bool terminals_central_ = false;
  std::shared_ptr<config::Protector> protector_;
  std::shared_ptr<base::Logger> log_;
  photofetch::Options downloads_;

  // What sign-in and badge scans read: the working copy as last adopted, swapped and copied
  // under a lock of its own that is held for nothing else (never the store's lock). A plain
  // mutex rather than std::atomic<std::shared_ptr>, whose lock bit in libstdc++ 12
  // ThreadSanitizer cannot follow.
  std::shared_ptr<const config::Config> Snapshot() const;
  mutable std::mutex snapshot_mu_;
  std::shared_ptr<const config::Config> snapshot_;  // guarded by snapshot_mu_
};

// {"centralServer", ..., "network"}.
base::json::value OverviewJSON(const Overview& overview);
// {"error"?, "shifts"}.
base::json::value DashboardJSON(const Dashboard& dashboard);

}  // namespace admin
