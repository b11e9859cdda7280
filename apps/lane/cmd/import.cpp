/*
 * Supplies the configuration and catalogue for a database that has none, moves files aside, and
 * prints the staff listing. Both import functions use built-in data only when the file is surely
 * absent; in doubt they go on to the loader, so its error stops the import. Their found flag tells
 * the caller whether there is a file to pass to Archive, which must wait until the content is
 * stored. The listing goes from PrintStaff through StaffTable to Report, which writes to the
 * console and a message box.
 */
#include "apps/lane/cmd/import.h"

#include <memory>
#include <utility>

#include "apps/lane/cmd/startup.h"
#include "core/base/file.h"
#include "core/base/format.h"
#include "core/store/db.h"

namespace cmd {

using base::Errorf;
using base::Fail;

namespace {

constexpr char kStaffTitle[] = "Коды сотрудников";

// Whether path is certainly free of any file: an error means it cannot be told.
bool CertainlyMissing(const std::string& path) {
  auto there = base::file::Exists(path);
  // A failed lookup gives false, the same as a file that exists. The callers then try to load it,
  // and an unreadable file is not mistaken for a new lane.
  return there && !*there;
}

}  // namespace

base::Result<LegacyConfig> ImportConfigFile(const std::string& path, config::Protector& protector) {
  if (CertainlyMissing(path)) {
    LegacyConfig fresh{config::Default(), false};
    // The built-in configuration needs the same preparation before use. Its error is passed on
    // without the "could not read" text, since no file was read.
    if (base::Status prepared = fresh.config.Prepare(); !prepared) return Fail(prepared.error());
    return fresh;
  }
  auto loaded = config::Load(path, protector);
  if (!loaded) return Fail(Errorf("could not read %s to import it: %w", path, loaded.error()));
  // created: the file went away meanwhile, and Load wrote the defaults there itself.
  return LegacyConfig{std::move(loaded->config), !loaded->created};
}

base::Result<LegacyCatalogue> ImportPriceFile(const std::string& path, const products::Categories& categories,
                                              bool no_setup, const base::Clock& clock) {
  if (CertainlyMissing(path)) {
    LegacyCatalogue sample{products::Sample(), false};
    // Only the articles are dropped; the rest of the sample, such as its barcode templates, stays.
    if (!no_setup) sample.file.products.clear();
    return sample;
  }
  auto loaded = products::Load(path, categories, clock);
  if (!loaded) return Fail(Errorf("could not read %s to import it: %w", path, loaded.error()));
  return LegacyCatalogue{loaded->catalog->File(), !loaded->created};
}

base::Result<std::string> Archive(const std::string& path) {
  auto refuse = [&path](const base::Error& cause) {
    return Fail(Errorf("could not move %s aside after importing it: %w", path, cause));
  };
  // The first name has no number and the second ends in 2, so ".imported.1" is never used. With
  // ".imported" and ".imported.3" taken, the loop stops at n = 2 and fills the gap.
  for (int n = 1; n <= kMaxArchiveNames; ++n) {
    const std::string candidate = n == 1 ? path + ".imported" : base::Sprintf("%s%s.%d", path, ".imported", n);
    auto there = base::file::Exists(candidate);
    if (!there) return refuse(there.error());
    if (*there) continue;
    // Looking and renaming are two steps, so the name can be taken in between. The rename then
    // fails with ErrExist and the loop tries the next name; any other error ends the attempt.
    base::Status moved = base::file::RenameNoReplace(path, candidate);
    if (moved) return candidate;
    if (!base::Is(moved.error(), base::file::ErrExist())) return refuse(moved.error());
  }
  return refuse(base::Error::New(base::Sprintf("the first %d names for it are taken", kMaxArchiveNames)));
}

// Only the exact role "manager" is shown as "менеджер"; any other value, "Manager" included, is
// listed as "сотрудник".
std::string StaffTable(const std::vector<config::Staff>& staff) {
  constexpr std::string_view kRow = "%-8s  %-22s  %-10s  %s\n";
  std::string text = base::Sprintf(kRow, "КОД", "СОТРУДНИК", "РОЛЬ", "");
  for (const config::Staff& member : staff) {
    text += base::Sprintf(kRow, member.uid, member.name, member.role == "manager" ? "менеджер" : "сотрудник",
                          member.disabled ? "отключён" : "");
  }
  text += "\nКод набирают перед PIN. Он же печатается на бейдже.";
  return text;
}

void Report(Console& console, Dialogs& dialogs, std::string_view title, std::string_view text) {
  // The text is printed before the box opens, because on Windows the box holds the program until
  // it is closed.
  console.Out("\n" + std::string(text) + "\n\n");
  ShowMessageBox(dialogs, title, text, kIconInformation);
}

base::Status PrintStaff(const Options& options, Console& console, Dialogs& dialogs) {
  auto dir = BaseDir(options.dir);
  if (!dir) return Fail(dir.error());
  // The data folder comes from the built-in configuration: the stored one lies inside the database
  // and cannot be read before it is open.
  auto opened =
      store::DB::Open(JoinPath(JoinPath(*dir, config::Default().lane.data_dir), kDatabaseFile), base::SystemClock());
  if (!opened) return Fail(opened.error());
  std::unique_ptr<store::DB> db = std::move(*opened);
  // The protector has to be in place before LoadConfig, which needs the key to open the stored
  // credentials.
  db->UseProtector(config::NewKeyFileProtector(JoinPath(*dir, config::kSecretKeyFile)));
  auto stored = db->LoadConfig();
  if (!stored) {
    (void)db->Close();
    return Fail(stored.error());
  }
  // There are two levels here: a failed read was returned above, and an empty value means that the
  // read worked but nothing has been stored yet.
  if (*stored) {
    Report(console, dialogs, kStaffTitle, StaffTable((*stored)->staff));
  } else {
    Report(console, dialogs, kStaffTitle, "Эта касса ещё не настроена: запустите её один раз, потом смотрите коды.");
  }
  (void)db->Close();
  return base::Ok();
}

}  // namespace cmd
