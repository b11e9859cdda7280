// Shared set-up of the store's tests: a lane in a fresh folder with the real database, audit
// journal and photo store, a settable clock and the real lane service over fakes, and a window
// on the store's common steps.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "core/base/temp_dir.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/config/protect.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace admin {

// Lets tests run the store's Locked steps directly. Those steps expect mu_ to be held, so each
// method here takes it exclusively first, as an edit would.
class StorePeer {
 public:
  static base::Status Install(Store& s, std::vector<products::Product> articles) {
    std::unique_lock lock(s.mu_);
    return s.InstallCatalogLocked(std::move(articles));
  }
  static base::Result<std::shared_ptr<const products::Catalog>> Rebuild(Store& s) {
    std::unique_lock lock(s.mu_);
    return s.RebuildLocked();
  }
  // Runs f with the store's write lock held.
  static void WithWriteLock(Store& s, const std::function<void()>& f) {
    // f must not call a store method that takes mu_, such as Config or Audit, or the thread would
    // block on itself. Snapshot has its own mutex and can be called.
    std::unique_lock lock(s.mu_);
    f();
  }
};

namespace testing {

// A hash with far weaker parameters than the lane's (PIN "12345678"): quick to verify.
inline constexpr char kCheapHash[] = "argon2id$v=19$m=8,t=1,p=1$c2FsdDhieXQ$pLdsmZNEebociRg6cTjKYA";
inline constexpr char kCheapPIN[] = "12345678";

// 2026-03-10 12:00 in Almaty.
inline base::Time Noon() { return base::Time::FromUnix(1773126000); }

// The built-in document with a manager and two attendants (one disabled), all on kCheapHash.
inline config::Config TestConfig() {
  config::Config cfg = config::Default();
  cfg.lane.id = "lane-1";
  // Tests rely on this order and pick members by index, for instance staff[1] for attendant-1, so
  // new members belong at the end.
  cfg.staff = {
      {.id = "manager-1",
       .uid = "ABCDEF",
       .name = "Айгуль",
       .barcode = "BADGE-M",
       .role = "manager",
       .pin_hash = kCheapHash},
      {.id = "attendant-1",
       .uid = "GHJKLM",
       .name = "Ержан",
       .barcode = "BADGE-A",
       .role = "attendant",
       .pin_hash = kCheapHash},
      {.id = "attendant-2",
       .uid = "PQRSTU",
       .name = "Off duty",
       .barcode = "BADGE-OFF",
       .role = "attendant",
       .pin_hash = kCheapHash,
       .disabled = true},
  };
  return cfg;
}

// The same mapping as Store::CategoriesLocked, so the fixture's first catalogue carries the same
// restrictions as one the store builds from this configuration.
inline products::Categories CategoriesOf(const config::Config& cfg) {
  products::Categories categories;
  for (const auto& [id, bit] : cfg.CategoryBits()) categories.emplace(id, policy::Restriction(bit));
  return categories;
}

// The database as the store sees it, failing on demand.
class FlakyDB : public Database {
 public:
  explicit FlakyDB(std::shared_ptr<Database> inner) : inner_(std::move(inner)) {}
  // The next ReplaceAll runs before() and then fails with err, storing nothing.
  void FailNextReplace(base::Error err, std::function<void()> before = {}) {
    // The error and the hook are set together under the lock, so a ReplaceAll on another thread
    // takes both or neither.
    std::lock_guard lock(mu_);
    replace_error_ = std::move(err);
    before_replace_ = std::move(before);
  }
  // The next SaveConfig fails with err, storing nothing.
  void FailNextSave(base::Error err) { FailNextSaveConfig(std::move(err)); }
  // Arms one failure only: SaveConfig takes the error out when it uses it, and the save after that
  // goes through.
  void FailNextSaveConfig(base::Error err) {
    std::lock_guard lock(mu_);
    save_error_ = std::move(err);
  }
  // The next SetMapping fails with err, storing nothing.
  void FailNextMapping(base::Error err) {
    std::lock_guard lock(mu_);
    mapping_error_ = std::move(err);
  }
  // Every read of the mappings, the undecided groups and the imports fails with err.
  void FailCatalogueReads(base::Error err) {
    // Unlike the FailNext methods this one lasts: the error is copied on each read and not used
    // up.
    std::lock_guard lock(mu_);
    read_error_ = std::move(err);
  }
  void FailShifts(base::Error err) {
    // Also lasts, and wins over anything given to SetShifts.
    std::lock_guard lock(mu_);
    shifts_error_ = std::move(err);
  }
  // From now on Shifts returns this list whole, whatever number of shifts is asked for, and the
  // real database is not read.
  void SetShifts(std::vector<sales::ShiftSummary> shifts) {
    std::lock_guard lock(mu_);
    shifts_ = std::move(shifts);
  }
  // Counts attempts, including those made to fail. Saves made directly on the inner database are
  // not seen.
  int Saves() const {
    std::lock_guard lock(mu_);
    return saves_;
  }

  // Not affected by FailCatalogueReads, so a catalogue can still be rebuilt while the mapping
  // reads fail.
  base::Result<std::vector<products::Product>> Products() override { return inner_->Products(); }
  base::Result<std::vector<products::EmbeddedBarcode>> EmbeddedBarcodes() override {
    return inner_->EmbeddedBarcodes();
  }
  base::Status ReplaceAll(const std::vector<products::Product>& articles,
                          const std::optional<std::vector<products::EmbeddedBarcode>>& templates) override {
    std::optional<base::Error> err;
    std::function<void()> before;
    {
      std::lock_guard lock(mu_);
      // Swapping with an empty optional takes the error and clears it in one step, which is what
      // limits the failure to one call.
      err.swap(replace_error_);
      before.swap(before_replace_);
    }
    // Runs outside the lock, so the hook may use this object again. In InstallCatalogLocked the
    // service already has the new catalogue by now, so the hook can act between the push and the
    // attempt to take it back. The store's mu_ is held there, so the hook must not take it.
    if (before) before();
    if (err) return base::Fail(*err);
    return inner_->ReplaceAll(articles, templates);
  }
  base::Result<std::vector<store::Mapping>> Mappings() override {
    if (auto err = ReadError()) return base::Fail(*err);
    return inner_->Mappings();
  }
  base::Result<int64_t> SetMapping(std::string_view group, std::vector<std::string> categories,
                                   std::string_view decided_by) override {
    std::optional<base::Error> err;
    {
      std::lock_guard lock(mu_);
      // Taken out under the lock and acted on after it, so one failure is spent on one call.
      err.swap(mapping_error_);
    }
    if (err) return base::Fail(*err);
    return inner_->SetMapping(group, std::move(categories), decided_by);
  }
  base::Result<std::vector<store::GroupWaiting>> UnmappedGroups() override {
    if (auto err = ReadError()) return base::Fail(*err);
    return inner_->UnmappedGroups();
  }
  base::Result<std::vector<store::ImportRecord>> Imports(int limit) override {
    if (auto err = ReadError()) return base::Fail(*err);
    return inner_->Imports(limit);
  }
  base::Result<std::vector<sales::ShiftSummary>> Shifts(int n) override {
    // The lock is kept over the inner call too, so Shifts calls run one at a time here.
    std::lock_guard lock(mu_);
    if (shifts_error_) return base::Fail(*shifts_error_);
    if (shifts_) return *shifts_;
    return inner_->Shifts(n);
  }
  base::Status SaveConfig(const config::Config& config) override {
    std::optional<base::Error> err;
    {
      std::lock_guard lock(mu_);
      // Counted before the error is looked at, so a failed save counts as well.
      ++saves_;
      err.swap(save_error_);
    }
    if (err) return base::Fail(*err);
    return inner_->SaveConfig(config);
  }
  base::Result<store::Result> Apply(const store::Feed& feed) override { return inner_->Apply(feed); }
  base::Result<store::Result> Preview(const store::Feed& feed) override { return inner_->Preview(feed); }
  base::Result<std::map<std::string, std::string>> FetchedPhotoSources() override {
    return inner_->FetchedPhotoSources();
  }
  base::Status RecordPhoto(store::PhotoRecord record) override { return inner_->RecordPhoto(std::move(record)); }

 private:
  // Returns a copy and leaves the error in place, so each later read fails too.
  std::optional<base::Error> ReadError() const {
    std::lock_guard lock(mu_);
    return read_error_;
  }

  const std::shared_ptr<Database> inner_;
  // Mutable because the const methods Saves and ReadError lock it.
  mutable std::mutex mu_;
  std::optional<base::Error> mapping_error_;
  std::optional<base::Error> save_error_;
  std::optional<base::Error> read_error_;
  std::optional<base::Error> replace_error_;
  std::function<void()> before_replace_;
  std::optional<base::Error> shifts_error_;
  std::optional<std::vector<sales::ShiftSummary>> shifts_;
  int saves_ = 0;
};

// A lane in a fresh folder: the sample shop in a real database, the audit journal and the
// photo store there, the lane service over fakes, and the store over all of them.
struct Lane {
  // Uses EXPECT and not ASSERT, since GoogleTest does not allow fatal assertions in a constructor.
  // The configuration is handed to the store but not saved, so the database holds no document
  // until a test or an edit writes one.
  explicit Lane(config::Config config = TestConfig(), bool with_trail = true) : cfg(std::move(config)) {
    auto opened = store::DB::Open(dir.File("store.db"), clock.Func());
    EXPECT_TRUE(opened.has_value()) << opened.error().Message();
    db = std::move(*opened);
    // The key file lies in the same temporary folder, so each lane seals its credentials with a
    // key of its own.
    db->UseProtector(config::NewKeyFileProtector(dir.File("secret.key")));
    products::File sample = products::Sample();
    EXPECT_TRUE(db->ReplaceAll(sample.products, sample.embedded_barcodes).has_value());
    // Read back from the database and not taken from the sample, so the first catalogue is built
    // in the same way as in RebuildLocked.
    auto built = products::FromRows(*db->Products(), *db->EmbeddedBarcodes(), CategoriesOf(cfg), clock.Func());
    EXPECT_TRUE(built.has_value()) << built.error().Message();
    cat = *built;
    // Without a journal trail stays null, and the store's audit calls then do nothing and return
    // no entries.
    if (with_trail) {
      // This local journal is the audit log and hides the member of the same name, which is the
      // fake store passed to the service further down.
      auto journal = audit::Log::Open(dir.File("data/audit.jsonl"));
      EXPECT_TRUE(journal.has_value());
      trail = std::move(*journal);
    }
    // Opened but not given to the store: until a test calls UsePhotos with it, SavePhoto and
    // DeletePhoto refuse.
    auto gallery_opened = photos::Store::Open(dir.File("photos"));
    EXPECT_TRUE(gallery_opened.has_value());
    gallery = *gallery_opened;
    // The store sees the database only through this wrapper. A test that uses db directly goes
    // past the counter and the planned failures.
    flaky = std::make_shared<FlakyDB>(OnDB(db));
    auto rules = cfg.RuleSet();
    EXPECT_TRUE(rules.has_value());
    svc =
        lane::Service::New(cfg.lane.id, *rules, lanestore::Catalog::New(cat), terminal, fiscal, journal, clock.Func());
    // The service's own lines are dropped, so lines collects only what is logged through log,
    // which the store uses.
    svc->UseLog(base::DiscardLogger());
    // Comes after the service because the store needs it, and gets copies of cfg and the shared
    // pointers. The two file paths matter only while no database is set.
    admin = Store::New(dir.File("config.json"), dir.File("products.json"), cfg, cat, svc, trail);
    admin->UseDatabase(std::shared_ptr<Database>(flaky));
    admin->UseLog(log);
    svc->UseStaffBarcodes(admin);
  }

  // Online with a shift open, a basket started and one sample article scanned.
  void StartBasketWithLine() {
    // The steps build on each other: a shift must be open before a basket can start, and a basket
    // before an article is scanned. A failed ASSERT leaves only this method, so the calling test
    // runs on.
    svc->SetConnectivity(true, true, "");
    ASSERT_TRUE(svc->OpenShift(base::Context::Background(), "orvel").has_value());
    ASSERT_TRUE(svc->StartTransaction().has_value());
    base::Status scanned = svc->Scan(BreadCode(), "ean13", clock.Now(), "test");
    ASSERT_TRUE(scanned.has_value()) << scanned.error().Message();
    ASSERT_TRUE(svc->Busy());
  }
  // The barcode of the sample's bread.
  std::string BreadCode() const {
    // Gives an empty string if the sample has no such article, and the scan in StartBasketWithLine
    // then has no barcode to work with.
    auto found = cat->BySKU("bread-500");
    return found ? found->gtin.String() : "";
  }

  // Declared first so that it is destroyed last, after the members that keep files in the folder.
  base::TempDir dir{"admin-test"};
  // Must stand before the log, the terminal and the fiscal fake, whose initialisers call
  // clock.Func(). Tests move the time for the whole lane by setting this one clock.
  base::SettableClock clock{Noon()};
  // The configuration as it was passed in; the store works on its own copy, so tests can compare
  // the two to see whether anything changed.
  config::Config cfg;
  std::shared_ptr<base::MemorySink> lines = std::make_shared<base::MemorySink>();
  // Starts at the info level, so anything below it does not reach lines.
  std::shared_ptr<base::Logger> log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{lines},
                                                                     base::Level::kInfo, clock.Func());
  std::shared_ptr<store::DB> db;
  std::shared_ptr<FlakyDB> flaky;
  std::shared_ptr<const products::Catalog> cat;
  std::shared_ptr<audit::Log> trail;
  std::shared_ptr<photos::Store> gallery;
  std::shared_ptr<lanetest::FakeStore> journal = std::make_shared<lanetest::FakeStore>();
  std::shared_ptr<testsupport::FakeTerminal> terminal = std::make_shared<testsupport::FakeTerminal>(clock.Func());
  std::shared_ptr<testsupport::FakeFiscal> fiscal = std::make_shared<testsupport::FakeFiscal>(clock.Func());
  std::shared_ptr<lane::Service> svc;
  std::shared_ptr<Store> admin;
};

}  // namespace testing
}  // namespace admin
