// The first three start-up steps: base directory and log, database and configuration,
// catalogue with the audit journal and the photo store.
#include "apps/lane/cmd/startup.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "apps/lane/cmd/import.h"
#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "core/base/file.h"
#include "core/base/format.h"

namespace cmd {

namespace fs = std::filesystem;
using base::Attr;
using base::Errorf;
using base::Fail;

namespace {

// path cleaned as Go's filepath.Clean does: "." and ".." elements resolved, no trailing slash.
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  // Works on the text alone, without looking at the disk: "lane//data/../x/" becomes "lane/x/" and
  // then "lane/x". The loop below spares a lone "/", which is the root.
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// A stored path that is absolute or climbs out with "..": it would lead outside the base.
bool LeavesTheBase(std::string_view path) {
  if (path.starts_with('/')) return true;
  // Compares whole elements, so "..cache" passes while "a/.." does not. A ".." counts wherever it
  // stands: "a/../b" is refused although it would resolve to a place inside. An empty path has one
  // empty element and passes.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// Reads "H:MM" or "HH:MM": hours 0 to 23, minutes 00 to 59, nothing else.
base::Status ReadHoursMinutes(std::string_view text, int& hours, int& minutes) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t colon = text.find(':');
  const base::Error shape = base::Error::New("want one or two digits of hours, a colon and two digits of minutes");
  // The length test pins the minutes to two characters: "7:05" has its colon at 1 and a length of
  // 4, while "7:5" is one short and is refused.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return Fail(shape);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != colon && !digit(text[i])) return Fail(shape);
  }
  // The outputs are written before the range checks, so after a range error they hold the values
  // that were refused; "24:00" leaves 24 in hours. After a shape error they are untouched.
  hours = 0;
  for (size_t i = 0; i < colon; ++i) hours = hours * 10 + (text[i] - '0');
  minutes = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  if (hours > 23) return Fail(base::Error::New("hour out of range"));
  if (minutes > 59) return Fail(base::Error::New("minute out of range"));
  return base::Ok();
}

}  // namespace

// The parts are joined as text, so a name with a leading slash stays under dir: "/srv" and "/data"
// give "/srv/data", where the path operator of std::filesystem would give "/data". A ".." in name
// is still resolved and can climb out of dir, which is why ApplySettings checks stored paths
// first.
std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return Clean(name);
  return Clean(std::string(dir) + "/" + std::string(name));
}

std::string SystemTempDir() {
  const char* dir = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Passed on as it is, it would make IsTempBuild answer false
  // for every folder.
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// Decides by the path from temp_dir to dir, on the text alone. With "/tmp" as temp_dir,
// "/tmp/b1/x" gives "b1/x" and counts, "/home/lane" gives "../home/lane" and does not, and "/tmp"
// itself gives "." and counts.
bool IsTempBuild(std::string_view dir, std::string_view temp_dir) {
  if (temp_dir.empty()) return false;
  const fs::path candidate(Clean(dir)), temp(Clean(temp_dir));
  if (candidate.is_absolute() != temp.is_absolute()) return false;
  const fs::path rel = candidate.lexically_relative(temp);
  if (rel.empty()) return false;
  // Only a first element of exactly ".." leaves the folder; "..cache" is a name inside it.
  const std::string text = rel.string();
  return text != ".." && !text.starts_with("../");
}

// Three sources in falling order: the option, the folder of the program, the current directory.
// Only a folder named by the option is created, and a failure there is returned instead of trying
// the next source.
base::Result<std::string> BaseDir(std::string_view dir_option, const std::optional<std::string>& executable,
                                  std::string_view temp_dir) {
  if (!dir_option.empty()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(dir_option), ec);
    if (ec) return Fail(Errorf("could not resolve %s: %s", dir_option, ec.message()));
    const std::string dir = Clean(absolute.string());
    if (base::Status made = base::file::MakeDirs(dir, 0755); !made) {
      return Fail(Errorf("could not create %s: %w", dir, made.error()));
    }
    return dir;
  }
  if (executable) {
    std::error_code ec;
    // Symbolic links are followed, so a program started through a link works in the folder of the
    // real file, not in that of the link. If that fails, the path is used as it was given.
    fs::path resolved = fs::canonical(*executable, ec);
    if (ec) resolved = *executable;
    const std::string dir = Clean(resolved.parent_path().string());
    // A program that lies in the temporary folder falls through to the current directory.
    if (!IsTempBuild(dir, temp_dir)) return dir;
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Fail(Errorf("getwd: %s", ec.message()));
  return Clean(cwd.string());
}

base::Result<std::string> BaseDir(std::string_view dir_option) {
  return BaseDir(dir_option, ExecutablePath(), SystemTempDir());
}

base::Result<base::Clock> BuildClock(std::string_view at, base::Logger& log, const policy::RuleSet& rules) {
  if (at.empty()) return base::SystemClock();
  int hours = 0, minutes = 0;
  if (base::Status read = ReadHoursMinutes(at, hours, minutes); !read) {
    log.Err("bad -at value, expected HH:MM", {Attr("value", at), Attr("err", read.error())});
    return Fail(base::Error::WithDetail(base::Sprintf("bad -at value %q: %s", at, read.error().Message()),
                                        ExitAtOnce{2}, {read.error()}));
  }
  const base::Zone zone = rules.location.value_or(base::Zone());
  const auto real_start = std::chrono::steady_clock::now();
  // Only the time of day is pretended; the date is today's in the zone of the rules, which can
  // differ from the UTC date around midnight.
  const base::Civil today = zone.In(base::Time::NowUTC()).ToCivil();
  const base::Time pretended = zone.FromCivil(today.year, today.month, today.day, hours, minutes, 0, 0);
  // Read back from the computed time instead of repeating the option, so the log shows what the
  // clock really starts from.
  const base::Civil shown = pretended.ToCivil();
  log.Info("pretending it is",
           {Attr("local_time", base::Sprintf("%02d:%02d %s", shown.hour, shown.minute, zone.Abbreviation(pretended)))});
  // The pretended time moves on with the steady clock, so setting the system clock does not shift
  // it. Started at 21:58, it reads 22:01 three minutes later.
  return base::Clock([pretended, real_start] {
    return pretended.Add(std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - real_start));
  });
}

// Compares position by position, so the same people in another order count as changed, and so does
// a disabled member. Only name, role and the disabled flag are looked at.
bool SameStaffAsDefaults(const std::vector<config::Staff>& staff) {
  const std::vector<config::Staff> builtin = config::Default().staff;
  if (staff.size() != builtin.size()) return false;
  for (size_t i = 0; i < staff.size(); ++i) {
    if (staff[i].name != builtin[i].name || staff[i].role != builtin[i].role || staff[i].disabled) return false;
  }
  return true;
}

// SeedCatalogue and LoadCatalogue both take the mapping from here, so the import and the built
// catalogue use the same restrictions for a category.
products::Categories CategoriesOf(const config::Config& cfg) {
  products::Categories categories;
  for (const auto& [id, bit] : cfg.CategoryBits()) categories.emplace(id, policy::Restriction(bit));
  return categories;
}

// Has to run before the other steps: they build their paths from base_dir and report through log,
// and both are set here.
base::Status Process::OpenWorkingDirectory() {
  auto dir = BaseDir(opt.dir);
  if (!dir) return Fail(dir.error());
  base_dir = std::move(*dir);
  config_path = JoinPath(base_dir, kConfigFile);

  std::vector<std::shared_ptr<base::LogSink>> sinks{console.ErrLog()};
  // The log file lies in the fixed data directory because no configuration has been read at this
  // point, so a configured one is not known yet.
  auto file = base::OpenLogFile(JoinPath(JoinPath(base_dir, kFixedDataDir), kLogFile));
  if (file) {
    sinks.push_back(*file);
    OnClose([sink = *file] { sink->Close(); });
  }
  log = std::make_shared<base::Logger>(std::move(sinks), base::Level::kInfo);
  // Losing the file does not stop the start. The warning waits until here because the logger that
  // carries it has only just been made.
  if (!file) log->Warn("could not open the log file; logging to the console only", {Attr("err", file.error())});
  return base::Ok();
}

// OpenDatabase calls this twice, first on the built-in defaults and then on the real
// configuration, so each result must simply replace the earlier one.
base::Status Process::ApplySettings() {
  // Kept before the option replaces it, so that the configured address stays known beside the one
  // in use.
  stored_addr = cfg.lane.addr;
  if (!opt.addr.empty()) cfg.lane.addr = opt.addr;
  auto rule_set = cfg.RuleSet();
  if (!rule_set) return Fail(rule_set.error());
  rules = std::move(*rule_set);
  auto built = BuildClock(opt.at_clock, *log, rules);
  if (!built) return Fail(built.error());
  clock = std::move(*built);

  // The legacy price file and the data directory stay inside the base, whatever is stored.
  const config::Lane builtin = config::Default().lane;
  // Only the path in use falls back; cfg keeps the stored value. A dataDir of "../shared", for
  // example, gives a warning and the built-in directory.
  auto inside = [this](const char* setting, const std::string& value, const std::string& fallback) {
    if (!LeavesTheBase(value)) return value;
    log->Warn("a stored path leads outside the lane's folder; the built-in one is used",
              {Attr("setting", setting), Attr("value", value)});
    return fallback;
  };
  products_path = JoinPath(base_dir, inside("catalogFile", cfg.lane.catalog_file, builtin.catalog_file));
  data_dir = JoinPath(base_dir, inside("dataDir", cfg.lane.data_dir, builtin.data_dir));
  return base::Ok();
}

base::Status Process::OpenDatabase() {
  // The database wants a clock to open with, while the real settings lie inside that database. The
  // defaults bridge the gap until they are loaded.
  cfg = config::Default();
  if (base::Status applied = ApplySettings(); !applied) return applied;

  protector = config::NewKeyFileProtector(JoinPath(base_dir, config::kSecretKeyFile), log);
  // The path uses the built-in data directory, not data_dir: a setting stored in the database
  // cannot say where the database is.
  auto opened =
      store::DB::Open(JoinPath(JoinPath(base_dir, config::Default().lane.data_dir), kDatabaseFile), clock, log);
  if (!opened) return Fail(opened.error());
  db = std::move(*opened);
  OnClose([db = db] { (void)db->Close(); });
  db->UseProtector(protector);

  auto stored = db->LoadConfig();
  if (!stored) return Fail(stored.error());
  std::string legacy_file;  // the imported file, moved aside once its content is stored
  // Two layers: the result tells whether reading worked, the optional inside it whether a
  // configuration was stored at all. Only a missing one leads to the import; a failed read ends
  // the start above.
  if (*stored) {
    cfg = std::move(**stored);
  } else {
    auto fresh = ImportSettings(legacy_file);
    if (!fresh) return Fail(fresh.error());
    cfg = std::move(*fresh);
  }

  // Setup is left open only for a lane that shows no sign of use. One that has traded, was just
  // imported or runs with no_setup is marked as set up on the spot; otherwise first_run is set and
  // cfg is saved unmarked.
  if (!cfg.SetupNeeded() || opt.no_setup) {
    if (cfg.SetupNeeded()) cfg.MarkSetup(clock());
  } else {
    auto traded = HasTraded();
    if (!traded) return Fail(traded.error());
    if (*traded || imported) {
      cfg.MarkSetup(clock());
    } else {
      first_run = true;
    }
  }
  // Saved before the second ApplySettings puts the address option into cfg, so an address given
  // for one run does not become the stored one. A failure here returns with the old file still in
  // place, ready to be imported at the next start.
  if (base::Status saved = db->SaveConfig(cfg); !saved) return saved;
  if (!legacy_file.empty()) {
    auto moved = Archive(legacy_file);
    if (!moved) return Fail(moved.error());
    log->Info("imported the old configuration file into the database; it is no longer read",
              {Attr("was", legacy_file), Attr("moved_to", *moved)});
  }

  // The second pass replaces the rules, clock and paths made from the defaults. The database still
  // holds the clock it was opened with, so UseClock has to follow.
  if (base::Status applied = ApplySettings(); !applied) return applied;
  db->UseClock(clock);
  for (const config::Staff& member : cfg.staff) {
    if (member.disabled) continue;
    log->Info("staff sign-in code", {Attr("staff", member.name), Attr("role", member.role), Attr("code", member.uid)});
  }
  return base::Ok();
}

// Leaves the file where it is and only reports its path; OpenDatabase moves it after saving.
// imported_from stays empty when no file was found, which tells the caller that there is nothing
// to move. The protector must exist by now, as it is dereferenced here.
base::Result<config::Config> Process::ImportSettings(std::string& imported_from) {
  auto legacy = ImportConfigFile(config_path, *protector);
  if (!legacy) return Fail(legacy.error());
  if (legacy->found) {
    imported = true;
    imported_from = config_path;
  } else {
    log->Info("no configuration yet; started from the defaults");
    log->Warn("the default staff PINs are in use — change them in the manager screen");
  }
  return std::move(legacy->config);
}

base::Result<bool> Process::HasTraded() {
  // The settings can answer without a query: a configured server or a changed staff list counts as
  // use even if nothing was ever sold. Otherwise a single sale is enough, so only one is asked
  // for.
  if (cfg.server.Configured() || !SameStaffAsDefaults(cfg.staff)) return true;
  auto sales = db->RecentSales(1);
  if (!sales) return Fail(sales.error());
  return !sales->empty();
}

base::Status Process::LoadCatalogue() {
  auto empty = db->Empty();
  if (!empty) return Fail(empty.error());
  // A lane with a shop server looks its articles up there and is never seeded.
  if (*empty && !cfg.server.Configured()) {
    if (base::Status seeded = SeedCatalogue(); !seeded) return seeded;
  }
  // Read back after any seeding, so a freshly imported catalogue takes the same way through the
  // database as one from an earlier run.
  auto rows = db->Products();
  if (!rows) return Fail(rows.error());
  auto templates = db->EmbeddedBarcodes();
  if (!templates) return Fail(templates.error());
  auto built = products::FromRows(*rows, *templates, CategoriesOf(cfg), clock);
  if (!built) return Fail(built.error());
  std::shared_ptr<products::Catalog> catalog = std::move(*built);
  cat = catalog;
  // Held articles do not stop the start; the warning gives their number and the screen where they
  // are mapped.
  if (size_t held = catalog->NeedsReview().size(); held > 0) {
    log->Warn("articles are held until a manager maps their product group",
              {Attr("articles", held), Attr("screen", "/manager")});
  }

  // The journal follows the configured data directory, so ApplySettings must have set data_dir
  // before this step. The photo store below lies directly under the base instead.
  auto journal = audit::Log::Open(JoinPath(data_dir, kAuditFile));
  if (!journal) return Fail(journal.error());
  trail = std::move(*journal);
  trail->UseLogger(log);
  OnClose([trail = trail] { (void)trail->Close(); });

  auto opened = photos::Store::Open(JoinPath(base_dir, kPhotosDir));
  if (!opened) return Fail(opened.error());
  gallery = std::move(*opened);
  // The catalogue is not shared yet: it may still be given its photo addresses.
  catalog->UsePhotos([gallery = gallery](std::string_view sku) { return gallery->URL(sku); });
  return base::Ok();
}

base::Status Process::SeedCatalogue() {
  auto legacy = ImportPriceFile(products_path, CategoriesOf(cfg), opt.no_setup, clock);
  if (!legacy) return Fail(legacy.error());
  const std::vector<products::Product>& articles = legacy->file.products;
  // Stored before the price file is moved aside, so a failed write leaves the file in place for
  // another try.
  if (base::Status replaced = db->ReplaceAll(articles, legacy->file.embedded_barcodes); !replaced) return replaced;
  // Articles can be present without a file, as the sample catalogue. Only a file that was really
  // found is archived, and that happens even if it held no articles.
  if (legacy->found) {
    auto moved = Archive(products_path);
    if (!moved) return Fail(moved.error());
    log->Info("imported the old price file into the database; it is no longer read",
              {Attr("was", products_path), Attr("moved_to", *moved), Attr("articles", articles.size())});
  } else if (!articles.empty()) {
    log->Info("no catalogue yet; started from the sample one", {Attr("articles", articles.size())});
  } else {
    log->Info("no catalogue yet; the price list starts empty — load one in the manager screen");
  }
  return base::Ok();
}

}  // namespace cmd
