// The start-up steps run in this process on fresh base directories, with the real database,
// configuration, catalogue, audit journal and photo store.
#include "apps/lane/cmd/startup.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/lane/cmd/import.h"
#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/test_console.h"
#include "core/base/file.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/products/product.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

// One start of the lane on a base directory: the three steps that open its files, in their order.
struct Start {
  // The steps run one after another and the first failure ends the loop, so status holds that
  // step's error and the later steps never see a process whose earlier files did not open. A start
  // that went through leaves the last step's success in it.
  explicit Start(Options options) : process(std::move(options), console) {
    const std::vector<Step> steps = {&Process::OpenWorkingDirectory, &Process::OpenDatabase, &Process::LoadCatalogue};
    for (const Step& step : steps) {
      status = step(process);
      if (!status) break;
    }
  }
  // Some tests call Close themselves before this runs, so Close has to accept a second call on the
  // same process.
  ~Start() { process.Close(); }

  // Declared before process because members are built in this order and destroyed in reverse: the
  // process is handed the console in the constructor and still writes to it while closing.
  testing::TextConsole console;
  Process process;
  base::Status status;
};

// Naming dir keeps the start away from BaseDir's fallbacks, which would be the test binary's
// folder or the working directory. Everything else keeps its default, and the tests set single
// fields on the result.
Options On(const std::string& dir) {
  Options o;
  o.dir = dir;
  return o;
}

// Splits the log file at newlines. A file that cannot be read gives no lines, the same as an empty
// one. A last line without a newline is kept, and a trailing newline adds no empty line: "a\nb"
// gives "a" (end 1, at 2) and "b" (end 3, at 4), then the loop stops.
std::vector<std::string> LogLines(const std::string& base) {
  auto text = base::file::ReadWhole(base + "/data/orvel.log");
  std::vector<std::string> lines;
  if (!text) return lines;
  for (size_t at = 0; at < text->size();) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    lines.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The lines holding what, each without its time stamp.
std::vector<std::string> Logged(const std::string& base, std::string_view what) {
  // Callers compare the whole vector or its size, so they check how often a line was written as
  // well as its text. Starts on the same base append to one log, so the result covers all of them.
  std::vector<std::string> found;
  for (const std::string& line : LogLines(base)) {
    if (line.find(what) == std::string::npos) continue;
    // The + 1 steps over the space, so a result begins with "level=". For a line without " level="
    // find gives npos, which wraps to 0 here, and the whole line is returned.
    found.push_back(line.substr(line.find(" level=") + 1));
  }
  return found;
}

// Changes the stored configuration (and the ledger) of a base the lane has started on once.
void EditStored(const std::string& base, const std::function<void(config::Config&)>& edit, bool record_sale = false) {
  // Works on the database directly, between two starts, with the key file set as protector before
  // the load because the stored credentials are sealed with it. A failed ASSERT leaves just this
  // function: the calling test goes on and fails in its own checks.
  auto db = store::DB::Open(base + "/data/store.db");
  ASSERT_TRUE(db) << db.error().Message();
  (*db)->UseProtector(config::NewKeyFileProtector(base + "/secret.key"));
  auto stored = (*db)->LoadConfig();
  ASSERT_TRUE(stored && *stored);
  config::Config c = **stored;
  edit(c);
  // An edit may add a member with an empty uid and barcode, as the "a third member" case does.
  // Both are dealt with before the save, so that the edited list is stored as a complete one.
  c.EnsureStaffUIDs();
  c.EnsureStaffBarcodes();
  base::Status saved = (*db)->SaveConfig(c);
  ASSERT_TRUE(saved) << saved.error().Message();
  // A sale changes the ledger and leaves the configuration alone, which lets a test tell the two
  // signs of a used lane apart.
  if (record_sale) {
    ASSERT_TRUE(
        (*db)->RecordSale(sales::Sale{.fiscal_id = "F-1", .lane_id = "lane-01", .issued_at = base::Time::NowUTC()}));
  }
  ASSERT_TRUE((*db)->Close());
}

// Reads what was persisted, as opposed to Process::cfg, which also carries the overrides of the
// running start. It uses EXPECT because ASSERT needs a function returning void; when nothing is
// stored the caller gets an empty Config and its comparisons go on.
config::Config Stored(const std::string& base) {
  auto db = store::DB::Open(base + "/data/store.db");
  EXPECT_TRUE(db);
  (*db)->UseProtector(config::NewKeyFileProtector(base + "/secret.key"));
  auto stored = (*db)->LoadConfig();
  EXPECT_TRUE(stored && *stored) << (stored ? "none stored" : stored.error().Message());
  return stored && *stored ? **stored : config::Config{};
}

// The base is a folder that does not exist yet inside the temporary one, so this start also has to
// create it. The inner block closes the process before the log, the database and the files are
// examined from outside.
TEST(Startup, FirstStartOnAnEmptyBase) {
  base::TempDir tmp("startup-first");
  const std::string base = tmp.File("lane");
  {
    Start s(On(base));
    ASSERT_TRUE(s.status) << s.status.error().Message();
    const Process& p = s.process;
    EXPECT_EQ(p.base_dir, base);
    EXPECT_EQ(p.config_path, base + "/config.json");
    EXPECT_EQ(p.products_path, base + "/products.json");
    EXPECT_EQ(p.data_dir, base + "/data");
    EXPECT_TRUE(p.first_run);
    EXPECT_FALSE(p.imported);
    EXPECT_TRUE(p.cfg.SetupNeeded());
    ASSERT_TRUE(p.cat);
    EXPECT_TRUE(p.cat->All().empty());
    // The templates for embedded barcodes are there although the catalogue has no articles: the
    // two are filled independently.
    EXPECT_EQ(p.cat->EmbeddedTemplates().Templates.size(), 2u);
    EXPECT_TRUE(p.trail && p.gallery);
    // The lines also went to standard error, first.
    EXPECT_NE(s.console.err.find("msg=\"no configuration yet; started from the defaults\""), std::string::npos);
  }
  EXPECT_EQ(Logged(base, "defaults"),
            (std::vector<std::string>{"level=INFO msg=\"no configuration yet; started from the defaults\""}));
  EXPECT_EQ(Logged(base, "PINs"),
            (std::vector<std::string>{"level=WARN msg=\"the default staff PINs are in use — change them in the "
                                      "manager screen\""}));
  EXPECT_EQ(Logged(base, "price list").size(), 1u);
  const config::Config stored = Stored(base);
  // Without a set-up time the lane stays in its first run, and the next start finds the same state
  // unless something marks the lane as used.
  EXPECT_EQ(stored.store.setup_at, "");
  ASSERT_EQ(stored.staff.size(), 2u);
  for (const config::Staff& member : stored.staff) {
    // The log tells each member's code once, under the uid that was stored, so the uids logged and
    // the uids saved have to be the same.
    EXPECT_EQ(Logged(base, "code=" + member.uid).size(), 1u) << member.name;
  }
  // No PIN reaches the log, nor stays in plain form in the database.
  for (const config::Staff& member : config::Default().staff) {
    // An empty PIN would turn the search below into one for a bare "=", which every key=value line
    // contains.
    ASSERT_FALSE(member.pin.empty());
    for (const std::string& line : LogLines(base)) {
      // The "=" ties the match to the beginning of a logged value, so the same digits inside a
      // time stamp or a longer number do not count.
      EXPECT_EQ(line.find("=" + member.pin), std::string::npos) << line;
    }
  }
  for (const config::Staff& member : stored.staff) EXPECT_TRUE(member.pin.empty());
  EXPECT_TRUE(fs::exists(base + "/secret.key"));
  EXPECT_TRUE(fs::exists(base + "/data/audit.jsonl"));
  EXPECT_TRUE(fs::is_directory(base + "/photos"));
  EXPECT_FALSE(fs::exists(base + "/config.json")) << "the defaults are never written to the legacy file";
}

// With no_setup the start does what the set-up screen would otherwise be needed for: it stamps
// setup_at and fills the empty catalogue with the 14 sample articles, so first_run is false at
// once.
TEST(Startup, NoSetupSeedsTheSampleShop) {
  base::TempDir tmp("startup-nosetup");
  Options o = On(tmp.Path());
  o.no_setup = true;
  {
    Start s(o);
    ASSERT_TRUE(s.status) << s.status.error().Message();
    EXPECT_FALSE(s.process.first_run);
    EXPECT_EQ(s.process.cat->All().size(), 14u);
    EXPECT_EQ(s.process.cat->All(), products::Sample().products);
  }
  // Kept for comparison with the second start, which must leave the first stamp alone even though
  // it is given no_setup again.
  const std::string setup_at = Stored(tmp.Path()).store.setup_at;
  EXPECT_NE(setup_at, "");
  EXPECT_EQ(Logged(tmp.Path(), "sample one"),
            (std::vector<std::string>{"level=INFO msg=\"no catalogue yet; started from the sample one\" articles=14"}));
  // Again: nothing changes, the catalogue is not seeded twice.
  Start again(o);
  ASSERT_TRUE(again.status);
  EXPECT_EQ(Stored(tmp.Path()).store.setup_at, setup_at);
  EXPECT_EQ(again.process.cat->All().size(), 14u);
  // Both starts write to the same log, so a count of one shows that the second did not seed again
  // and that it kept the earlier lines.
  EXPECT_EQ(Logged(tmp.Path(), "sample one").size(), 1u);
}

// A stored configuration without a set-up time counts as set up once the lane has been used.
TEST(Startup, UsedLaneIsMarkedSetUp) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;
    bool sale;
    bool set_up;
  };
  // Each case changes one thing against the defaults, and the first, which changes nothing, is the
  // control. The staff edits are differences that SameStaffAsDefaults reports; the server and the
  // sale count as use with the staff untouched.
  const Case cases[] = {
      {"untouched defaults", [](config::Config&) {}, false, false},
      {"a renamed member", [](config::Config& c) { c.staff[0].name = "Айгерим Сейткали"; }, false, true},
      {"another role", [](config::Config& c) { c.staff[0].role = "manager"; }, false, true},
      {"a disabled member", [](config::Config& c) { c.staff[0].disabled = true; }, false, true},
      {"a third member",
       [](config::Config& c) {
         // A copy of the first member, so the built-in positions still match and just the number
         // differs, 3 against 2. The uid and barcode are emptied because copies would clash with
         // the first member's.
         config::Staff extra = c.staff[0];
         extra.id = "attendant-2";
         extra.uid = "";
         extra.barcode = "";
         c.staff.push_back(extra);
       },
       false, true},
      {"a shop server",
       [](config::Config& c) {
         c.server.url = "http://127.0.0.1:9";
         c.server.token = config::Secret("lane-key");
       },
       false, true},
      {"one recorded sale", [](config::Config&) {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir tmp("startup-used");
    { ASSERT_TRUE(Start(On(tmp.Path())).status); }
    EditStored(tmp.Path(), c.edit, c.sale);
    Start s(On(tmp.Path()));
    ASSERT_TRUE(s.status) << s.status.error().Message();
    // The mark is decided and saved within the same start: first_run is already false in memory,
    // and the stored setup_at is filled in as well.
    EXPECT_EQ(s.process.first_run, !c.set_up);
    EXPECT_EQ(Stored(tmp.Path()).store.setup_at.empty(), !c.set_up);
  }
}

TEST(Startup, LegacyConfigurationIsImportedOnceAndMovedAside) {
  base::TempDir tmp("startup-legacy");
  const std::string base = tmp.Path();
  config::Config legacy = config::Default();
  legacy.store.name = "Дүкен №5";
  // A text that can be searched for: it must be missing from the archived file and still come back
  // in plain form from the database on the next start.
  legacy.integration.token = config::Secret("feed-token-1");
  ASSERT_TRUE(base::file::WriteAtomic(base + "/config.json", base::MustEncodeJSON(config::WireJSON(legacy)), 0644));
  // The usual archive name is already taken. The import must not overwrite it, so the file moves
  // to the next free name, config.json.imported.2.
  ASSERT_TRUE(base::file::WriteAtomic(base + "/config.json.imported", "an earlier import", 0644));
  {
    Start s(On(base));
    ASSERT_TRUE(s.status) << s.status.error().Message();
    EXPECT_TRUE(s.process.imported);
    EXPECT_FALSE(s.process.first_run);
    EXPECT_EQ(s.process.cfg.store.name, "Дүкен №5");
  }
  EXPECT_FALSE(fs::exists(base + "/config.json"));
  EXPECT_EQ(*base::file::ReadWhole(base + "/config.json.imported"), "an earlier import");
  const std::string archived = base + "/config.json.imported.2";
  auto text = base::file::ReadWhole(archived);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("feed-token-1"), std::string::npos) << "the credential is sealed in the archived file";
  EXPECT_NE(text->find("sealed:"), std::string::npos);
  // The file was written with mode 0644 and is archived as 0600, so the move also narrows who can
  // read it.
  EXPECT_EQ(*base::file::Permissions(archived), 0600u);
  EXPECT_EQ(Logged(base, "old configuration"),
            (std::vector<std::string>{"level=INFO msg=\"imported the old configuration file into the database; it "
                                      "is no longer read\" was=" +
                                      base + "/config.json moved_to=" + archived}));
  // An imported configuration takes the place of the defaults, so the line about starting from
  // them must not appear. The import also sets setup_at, which a fresh default start leaves empty.
  EXPECT_TRUE(Logged(base, "defaults").empty());
  EXPECT_NE(Stored(base).store.setup_at, "");

  // The next start reads the database, and the sealed credential opens there.
  Start again(On(base));
  ASSERT_TRUE(again.status) << again.status.error().Message();
  EXPECT_FALSE(again.process.imported);
  EXPECT_EQ(again.process.cfg.integration.token.Plain(), "feed-token-1");
  EXPECT_EQ(again.process.cfg.store.name, "Дүкен №5");
  EXPECT_EQ(Logged(base, "old configuration").size(), 1u);
}

TEST(Startup, LegacyFilesThatDoNotReadStayInPlace) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
  };
  // The three cases fail at different depths: valid JSON with an unknown key, JSON that breaks
  // off, and well-formed JSON whose article lacks a required field. None may be skipped or half
  // imported.
  const Case cases[] = {
      {"a configuration with a key it does not know", "config.json", R"({"store": {"nmae": "x"}})"},
      {"a price file that is not JSON", "products.json", "{\"version\": 1, \"products\": ["},
      {"a price file with an article without a price", "products.json",
       R"({"version": 1, "products": [{"sku": "a", "names": {"ru": "А"}, "vat": "16", "unit": "piece"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir tmp("startup-badlegacy");
    const std::string path = tmp.File(c.file);
    ASSERT_TRUE(base::file::WriteAtomic(path, c.text, 0644));
    Start s(On(tmp.Path()));
    ASSERT_FALSE(s.status);
    const std::string prefix = "could not read " + path + " to import it: ";
    EXPECT_TRUE(s.status.error().Message().starts_with(prefix)) << s.status.error().Message();
    // Something has to follow the prefix, namely the cause. Its wording is left open here.
    EXPECT_GT(s.status.error().Message().size(), prefix.size());
    EXPECT_EQ(*base::file::ReadWhole(path), c.text);
    EXPECT_FALSE(fs::exists(path + ".imported"));
    // Closed by hand because s lives to the end of the loop body, and the second start should not
    // share the base with an open one.
    s.process.Close();
    // Nothing of it was stored: the next start tries again.
    Start again(On(tmp.Path()));
    EXPECT_FALSE(again.status);
  }
}

TEST(Startup, LegacyPriceFileSeedsTheCatalogue) {
  base::TempDir tmp("startup-prices");
  products::File file = products::Sample();
  // Three articles, one of them held for review, give the two log lines different counts:
  // articles=3 for the import and articles=1 for the warning.
  file.products.resize(3);
  file.products[2].needs_review = true;
  file.products[2].review_reason = "group";
  ASSERT_TRUE(products::SaveFile(tmp.File("products.json"), file));
  {
    Start s(On(tmp.Path()));
    ASSERT_TRUE(s.status) << s.status.error().Message();
    EXPECT_TRUE(s.process.first_run) << "a price file alone does not make the lane set up";
    EXPECT_EQ(s.process.cat->All(), file.products);
  }
  EXPECT_FALSE(fs::exists(tmp.File("products.json")));
  EXPECT_TRUE(fs::exists(tmp.File("products.json.imported")));
  EXPECT_EQ(Logged(tmp.Path(), "old price file"),
            (std::vector<std::string>{"level=INFO msg=\"imported the old price file into the database; it is no "
                                      "longer read\" was=" +
                                      tmp.File("products.json") + " moved_to=" + tmp.File("products.json.imported") +
                                      " articles=3"}));
  EXPECT_EQ(Logged(tmp.Path(), "held until"),
            (std::vector<std::string>{"level=WARN msg=\"articles are held until a manager maps their product "
                                      "group\" articles=1 screen=/manager"}));
}

// A lane tied to a shop server must not fill its own catalogue, even when it is empty and both
// local sources, the price file and the sample, are on offer.
TEST(Startup, LaneWithAShopServerIsNeverSeeded) {
  base::TempDir tmp("startup-shop");
  { ASSERT_TRUE(Start(On(tmp.Path())).status); }
  EditStored(tmp.Path(), [](config::Config& c) {
    c.server.url = "https://shop.example:8443";
    c.server.token = config::Secret("lane-key");
  });
  // An emptied catalogue and a price file beside it.
  {
    auto db = store::DB::Open(tmp.File("data/store.db"));
    ASSERT_TRUE(db && (*db)->ReplaceAll({}, std::vector<products::EmbeddedBarcode>{}));
  }
  ASSERT_TRUE(products::SaveFile(tmp.File("products.json"), products::Sample()));
  Options o = On(tmp.Path());
  // On a lane without a server this option seeds the sample into an empty catalogue, so it has to
  // be on for the empty result below to mean anything.
  o.no_setup = true;
  Start s(o);
  ASSERT_TRUE(s.status) << s.status.error().Message();
  EXPECT_TRUE(s.process.cat->All().empty());
  // The price file is neither read in nor renamed, so it would still be there for a later import.
  EXPECT_TRUE(fs::exists(tmp.File("products.json")));
  EXPECT_FALSE(fs::exists(tmp.File("products.json.imported")));
}

TEST(Startup, OverridesAndStoredPathsStayOutOfTheStore) {
  base::TempDir tmp("startup-override");
  { ASSERT_TRUE(Start(On(tmp.Path())).status); }
  EditStored(tmp.Path(), [](config::Config& c) {
    // One path climbs out of the base with ".." and the other is absolute. Both count as outside,
    // and each is replaced by its built-in path for this run while the stored value is kept.
    c.lane.data_dir = "../elsewhere";
    c.lane.catalog_file = "/etc/products.json";
  });
  Options o = On(tmp.Path());
  o.addr = "0.0.0.0:9090";
  Start s(o);
  ASSERT_TRUE(s.status) << s.status.error().Message();
  EXPECT_EQ(s.process.cfg.lane.addr, "0.0.0.0:9090");
  EXPECT_EQ(s.process.data_dir, tmp.File("data"));
  EXPECT_EQ(s.process.products_path, tmp.File("products.json"));
  // The comparison is exact, so the order is part of it: catalogFile is checked before dataDir.
  EXPECT_EQ(Logged(tmp.Path(), "outside the lane's folder"),
            (std::vector<std::string>{
                "level=WARN msg=\"a stored path leads outside the lane's folder; the built-in one is used\" "
                "setting=catalogFile value=/etc/products.json",
                "level=WARN msg=\"a stored path leads outside the lane's folder; the built-in one is used\" "
                "setting=dataDir value=../elsewhere"}));
  EXPECT_FALSE(fs::exists(tmp.File("../elsewhere")));
  const config::Config stored = Stored(tmp.Path());
  // The address given as an option reaches the running configuration and must not be saved with
  // it, or one start with an option would change all later ones.
  EXPECT_EQ(stored.lane.addr, config::Default().lane.addr);
  EXPECT_EQ(stored.lane.data_dir, "../elsewhere") << "the stored settings stay as the manager left them";
}

TEST(Startup, BadSecretKeyEndsTheStart) {
  base::TempDir tmp("startup-key");
  { ASSERT_TRUE(Start(On(tmp.Path())).status); }
  // Replaces the key made by the first start with a text of 5 bytes, the number the error reports.
  // The start has to fail instead of making a new key, since a new key could not open what the old
  // one sealed.
  ASSERT_TRUE(base::file::WriteAtomic(tmp.File("secret.key"), "short", 0600));
  Start s(On(tmp.Path()));
  ASSERT_FALSE(s.status);
  EXPECT_NE(
      s.status.error().Message().find("config: secret key \"" + tmp.File("secret.key") + "\": holds 5 bytes, want 32"),
      std::string::npos)
      << s.status.error().Message();
}

// A descriptor without FD_CLOEXEC would be inherited by a program this process executes, which
// would then hold the log, the database or the journal open. The test compares the descriptors
// listed in /proc/self/fd before and after a start.
TEST(Startup, EveryFileOpenedIsCloseOnExec) {
  auto open_fds = [] {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(entry.path().filename()));
    return fds;
  };
  base::TempDir tmp("startup-cloexec");
  const std::set<int> before = open_fds();
  Options o = On(tmp.Path());
  o.no_setup = true;
  Start s(o);
  ASSERT_TRUE(s.status) << s.status.error().Message();
  int opened = 0;
  for (int fd : open_fds()) {
    if (before.count(fd) != 0) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the listing's own descriptor
    ++opened;
    EXPECT_TRUE(flags & FD_CLOEXEC) << fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
  }
  EXPECT_GE(opened, 3) << "the log, the database and the audit journal at least";
}

// The hour is given with one digit and logged with two, so "9:05" becomes "09:05". The clock keeps
// running from 9:05:00, and the minute check holds as long as the start takes under a minute.
TEST(Startup, AtClockIsLoggedTwice) {
  base::TempDir tmp("startup-at");
  Options o = On(tmp.Path());
  o.at_clock = "9:05";
  Start s(o);
  ASSERT_TRUE(s.status) << s.status.error().Message();
  const base::Zone zone = *base::Zone::Load("Asia/Almaty");
  const base::Time now = zone.In(s.process.clock());
  EXPECT_EQ(now.ToCivil().hour, 9);
  EXPECT_EQ(now.ToCivil().minute, 5);
  // The zone's abbreviation is asked for and not spelled out, because it depends on the time zone
  // data of the system. A single BuildClock call logs this line once; the two equal lines are a
  // property of the whole start.
  const std::string line = "level=INFO msg=\"pretending it is\" local_time=\"09:05 " + zone.Abbreviation(now) + "\"";
  EXPECT_EQ(Logged(tmp.Path(), "pretending"), (std::vector<std::string>{line, line}));
}

TEST(Startup, LogFolderThatCannotBeMadeLeavesTheConsole) {
  base::TempDir tmp("startup-nolog");
  // A plain file named data blocks the folder that both the log and the database need, which shows
  // the different weight of the two failures.
  ASSERT_TRUE(base::file::WriteAtomic(tmp.File("data"), "a file where the folder should be", 0644));
  Start s(On(tmp.Path()));
  // The log only warns; the database, in the same folder, then fails the start.
  ASSERT_FALSE(s.status);
  EXPECT_TRUE(s.console.err.starts_with("time=")) << s.console.err;
  EXPECT_NE(s.console.err.find(" level=WARN msg=\"could not open the log file; logging to the console only\" "
                               "err=\"file: mkdir " +
                               tmp.File("data") + ": not a directory\"\n"),
            std::string::npos)
      << s.console.err;
  EXPECT_TRUE(s.status.error().Message().starts_with("store: creating ")) << s.status.error().Message();
}

TEST(Startup, CloseActionsEndJournalDatabaseThenLog) {
  base::TempDir tmp("startup-close");
  auto s = std::make_unique<Start>(On(tmp.Path()));
  ASSERT_TRUE(s->status);
  // These copies keep the database and the journal objects alive, so they can still be called
  // after Close and be seen to refuse work.
  std::shared_ptr<store::DB> db = s->process.db;
  std::shared_ptr<audit::Log> trail = s->process.trail;
  s->process.Close();
  EXPECT_FALSE(db->Count()) << "the database is closed";
  // The logger itself stays usable after Close. It has lost its file and goes on writing to the
  // console, so late messages are not lost.
  s->process.log->Info("after the close actions");
  EXPECT_TRUE(Logged(tmp.Path(), "after the close").empty()) << "the log file is closed";
  EXPECT_NE(s->console.err.find("after the close actions"), std::string::npos) << "standard error still works";
  audit::AuditEntry entry;
  entry.at = base::Time::NowUTC();
  entry.action = "refund";
  // The call reports nothing that is checked here, so the proof is the file: it exists since the
  // start and is still empty.
  trail->Record(entry);
  EXPECT_EQ(*base::file::ReadWhole(tmp.File("data/audit.jsonl")), "") << "the journal is closed";
}

TEST(BaseDir, Table) {
  base::TempDir tmp("basedir");
  const std::string cwd = fs::current_path().string();
  ASSERT_TRUE(base::file::WriteAtomic(tmp.File("plain"), "x", 0644));
  struct Case {
    const char* name;
    std::string option;
    std::optional<std::string> executable;
    std::string temp_dir;
    std::string want;  // empty: an error
    std::string error = "";
  };
  // The temporary folder is matched by whole path components after cleaning. "/scratchfs" shares
  // the letters of "/scratch" but is another folder; "/scratch/..cache" is inside, its ".." being
  // part of a name; "/scratch/../opt/lane" cleans to "/opt/lane", whose folder "/opt" is outside.
  const Case cases[] = {
      {"the option, made with its parents", tmp.File("a/b/"), "/opt/lane/lane", "/scratch", tmp.File("a/b")},
      {"the option, an existing folder", tmp.Path(), "/opt/lane/lane", "/scratch", tmp.Path()},
      {"the option under a file",
       tmp.File("plain/sub"),
       {},
       "/scratch",
       "",
       "could not create " + tmp.File("plain/sub") + ": file: mkdir " + tmp.File("plain") + ": not a directory"},
      {"beside the program", "", "/opt/lane/lane", "/scratch", "/opt/lane"},
      {"a build in the temporary folder", "", "/scratch/go-build1/b001/exe/lane", "/scratch", cwd},
      {"the temporary folder itself", "", "/scratch/lane", "/scratch/", cwd},
      {"a name beginning with dots inside it", "", "/scratch/..cache/lane", "/scratch", cwd},
      {"a folder that only begins like it", "", "/scratchfs/lane", "/scratch", "/scratchfs"},
      {"climbing out of it", "", "/scratch/../opt/lane", "/scratch", "/opt"},
      {"no temporary folder known", "", "/scratch/x/lane", "", "/scratch/x"},
      {"a relative temporary folder", "", "/scratch/x/lane", "scratch", "/scratch/x"},
      {"no program path", "", {}, "/scratch", cwd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = BaseDir(c.option, c.executable, c.temp_dir);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    // Just the option's folder is created. The program's folder is returned as it is, so paths
    // such as "/opt/lane" need not exist for this table.
    if (!c.option.empty()) {
      EXPECT_TRUE(fs::is_directory(*got));
    }
  }
}

TEST(BuildClock, RefusedForms) {
  base::TempDir tmp("clock");
  const policy::RuleSet rules = *config::Default().RuleSet();
  // The list covers values past the range (24:00, 12:60), a wrong number of digits, spaces, signs,
  // other separators, trailing text and a newline. The digit nine in "٩:05" is not an ASCII one,
  // so digits of other scripts are refused too.
  const char* refused[] = {"24:00", "7:5", "07:05:00", "9 :05", " 9:05", "9:05 ", "12:60", "123:00",
                           "9:",    ":05", "9.05",     "+9:05", "-1:00", "9:5a",  "٩:05",  "09:05\n"};
  for (const char* at : refused) {
    SCOPED_TRACE(at);
    auto sink = std::make_shared<base::MemorySink>();
    base::Logger log({sink});
    auto clock = BuildClock(at, log, rules);
    ASSERT_FALSE(clock);
    // The error carries its own type, so a caller can tell this case from others and take the exit
    // status from it.
    const ExitAtOnce* exit = base::As<ExitAtOnce>(clock.error());
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 2);
    ASSERT_EQ(sink->Lines().size(), 1u);
    const std::string line = sink->Lines()[0];
    // The expected value goes through LogValue as well, because inputs with spaces or a newline
    // are not written to the log as they stand.
    EXPECT_NE(line.find(" level=ERROR msg=\"bad -at value, expected HH:MM\" value=" + base::LogValue(at) + " err="),
              std::string::npos)
        << line;
  }
  // The accepted forms include both ends of the day, 0:00 and 23:59, and the same time with one
  // and with two digits for the hour.
  for (const char* at : {"9:05", "09:05", "0:00", "23:59"}) {
    SCOPED_TRACE(at);
    auto sink = std::make_shared<base::MemorySink>();
    base::Logger log({sink});
    ASSERT_TRUE(BuildClock(at, log, rules));
    ASSERT_EQ(sink->Lines().size(), 1u);
    EXPECT_NE(sink->Lines()[0].find("msg=\"pretending it is\""), std::string::npos);
  }
}

TEST(BuildClock, RunsOnFromThePretendedMoment) {
  const policy::RuleSet rules = *config::Default().RuleSet();
  // A logger without sinks drops its lines; this test looks at the clock alone.
  base::Logger log({});
  auto clock = BuildClock("21:30", log, rules);
  ASSERT_TRUE(clock);
  const base::Time first = (*clock)();
  const base::Civil civil = rules.location->In(first).ToCivil();
  EXPECT_EQ(civil.hour, 21);
  EXPECT_EQ(civil.minute, 30);
  // The pretended moment is rebuilt from the date the clock itself gave, so the comparison does
  // not depend on today's date. A reading taken one second after the clock was built gives a
  // difference of one second, well under the limit.
  EXPECT_LT(first.Sub(rules.location->FromCivil(civil.year, civil.month, civil.day, 21, 30, 0, 0)), base::seconds(5));
  const base::Time later = (*clock)();
  // Two readings may be equal on a coarse clock, so the test asks that the second is not earlier,
  // not that it is later.
  EXPECT_FALSE(later.Before(first));
  auto none = BuildClock("", log, rules);
  ASSERT_TRUE(none);
  EXPECT_LT(base::Time::NowUTC().Sub((*none)()), base::seconds(5));
}

TEST(SameStaffAsDefaults, ComparesCountNameRoleAndDisabled) {
  const std::vector<config::Staff> builtin = config::Default().staff;
  EXPECT_TRUE(SameStaffAsDefaults(builtin));
  // Changes the fields that are not compared, for every member, and the lists must still count as
  // the same.
  std::vector<config::Staff> other_pins = builtin;
  for (config::Staff& s : other_pins) {
    s.pin = "0000";
    s.uid = "ABC123";
    s.barcode = "X";
  }
  EXPECT_TRUE(SameStaffAsDefaults(other_pins));
  // The same two members in the other order: a comparison as sets would accept them, the one by
  // position does not.
  std::vector<config::Staff> swapped{builtin[1], builtin[0]};
  EXPECT_FALSE(SameStaffAsDefaults(swapped));
  EXPECT_FALSE(SameStaffAsDefaults({builtin[0]}));
  EXPECT_FALSE(SameStaffAsDefaults({}));
}

}  // namespace
}  // namespace cmd
