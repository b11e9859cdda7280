// The legacy files of older lanes, read once into the database and then moved aside, and the
// staff listing of the -staff option.
//
// An older lane kept its configuration in base/config.json and its price list in a JSON price
// file beside it. Each is read when the database has nothing of its own; once the database
// holds its content the file is moved to its first free name of the form <name>.imported,
// <name>.imported.2, <name>.imported.3, ..., so that it is never read again. A file that cannot
// be read stays where it is, and the start fails, so that the next start tries again.
// Used from the program's main task only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/cmd/console.h"
#include "apps/lane/cmd/fatal.h"
#include "apps/lane/cmd/options.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/config/protect.h"
#include "core/products/catalog.h"

namespace cmd {

// The most names Archive tries, the file's own ".imported" one included.
inline constexpr int kMaxArchiveNames = 10000;

// The configuration to start from when the database holds none.
struct LegacyConfig {
  config::Config config;
  bool found = false;  // read from the legacy file, which is to be moved aside once stored
};
// With no file at path: the built-in configuration, prepared (normalised and validated; its
// error returned). Otherwise, also when it cannot be told whether a file is there: the file read
// by config::Load with protector (which seals its credentials and makes it mode 0600 in place);
// a failure is "could not read %s to import it: %w". Nothing is moved here.
base::Result<LegacyConfig> ImportConfigFile(const std::string& path, config::Protector& protector);

// The catalogue to seed an empty database with.
struct LegacyCatalogue {
  products::File file;
  bool found = false;  // read from the legacy price file, which is to be moved aside once stored
};
// With no file at path: the sample shop whole with no_setup, else its version and label
// templates without articles. Otherwise the price file read by products::Load with categories
// and clock, as its catalogue gives it back (templates, then every article in catalogue
// order); a failure is "could not read %s to import it: %w". Nothing is moved here.
base::Result<LegacyCatalogue> ImportPriceFile(const std::string& path, const products::Categories& categories,
                                              bool no_setup, const base::Clock& clock);

// Moves the file at path to its first free ".imported" name and gives that name. A name counts
// as free only when the system says nothing is there, and the move never replaces anything
// (a name taken meanwhile moves on to the next). Fails with "could not move %s aside after
// importing it: %w" when a name cannot be looked at, when the first kMaxArchiveNames names are
// all taken, or when the rename fails; the file is then where it was.
base::Result<std::string> Archive(const std::string& path);

// The staff table of the listing: a heading row ("КОД", "СОТРУДНИК", "РОЛЬ", empty), then one
// row per member in list order, disabled ones included: sign-in code, name, "менеджер" or
// "сотрудник", "отключён" or empty; every row "%-8s  %-22s  %-10s  %s\n" padded by characters
// (longer values are not cut); then "\nКод набирают перед PIN. Он же печатается на бейдже.".
std::string StaffTable(const std::vector<config::Staff>& staff);

// The -staff option: opens the database in the base directory of the -dir option (creating it
// when missing) with the system clock, reads the stored configuration (credentials opened with
// the key beside the database), reports the staff table, or that the lane is not set up yet
// when none is stored, titled "Коды сотрудников", and closes the database. Opens no log.
// Returns BaseDir's, the database's and the stored configuration's errors.
base::Status PrintStaff(const Options& options, Console& console, Dialogs& dialogs);

// Prints an empty line, text and a line break, and an empty line on standard output, then shows
// text under title in an information box.
void Report(Console& console, Dialogs& dialogs, std::string_view title, std::string_view text);

}  // namespace cmd
