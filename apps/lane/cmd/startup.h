// The pieces of the lane's start that stand on their own: the base directory, the clock of the
// -at option and the comparison with the built-in staff. The lane's files under the base
// directory:
//   config.json                 the legacy configuration file, imported once (import.h)
//   <catalogFile>               the legacy price file (products.json), imported once
//   secret.key                  the key that seals the configuration's credentials
//   data/orvel.log (and .1)     the log, always here
//   data/store.db               the database, always here
//   <dataDir>/audit.jsonl       the audit journal (dataDir "data" unless set)
//   photos/                     the photo store
// Safe from any thread: plain functions (BaseDir reads the working directory and the
// environment).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/policy/policy.h"
#include "core/products/catalog.h"

namespace cmd {

// The folder of the log file and of the database, whatever the settings say.
inline constexpr char kFixedDataDir[] = "data";
inline constexpr char kLogFile[] = "orvel.log";
inline constexpr char kDatabaseFile[] = "store.db";
inline constexpr char kConfigFile[] = "config.json";
inline constexpr char kAuditFile[] = "audit.jsonl";
inline constexpr char kPhotosDir[] = "photos";

// The base directory for the -dir option's text:
// - given: made absolute against the working directory ("could not resolve %s: %w") and
//   created with its missing parents, mode 0755 ("could not create %s: %w", the absolute path);
// - else the folder of the running executable (links resolved where they can be), unless that
//   is a temporary build (IsTempBuild against temp_dir);
// - else the working directory, whose error is returned.
// executable is the running program's path, none when it cannot be had.
base::Result<std::string> BaseDir(std::string_view dir_option, const std::optional<std::string>& executable,
                                  std::string_view temp_dir);
// BaseDir with this program's own path and SystemTempDir.
base::Result<std::string> BaseDir(std::string_view dir_option);

// Whether dir lies in temp_dir or is temp_dir itself, compared as cleaned paths, as a program
// built and run by a build tool in the temporary directory does. An empty temp_dir, or paths of
// which one is absolute and the other not, mean no.
bool IsTempBuild(std::string_view dir, std::string_view temp_dir);

// dir and name joined and cleaned as a path ("/srv/lane" and "./data/" give "/srv/lane/data").
std::string JoinPath(std::string_view dir, std::string_view name);

// The system's temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string SystemTempDir();

// The running program's path (executable_posix.cpp), none when the system does not tell.
std::optional<std::string> ExecutablePath();

// The clock for the -at option's text: the system clock without one; with one, the moment of
// today (in the rules' time zone) at that hour and minute plus the real time elapsed since,
// measured on the steady clock. It logs INFO "pretending it is" with local_time ("09:05 +05").
// A text other than hours of one or two digits (0 to 23), a colon and minutes of two digits
// (00 to 59) logs ERROR "bad -at value, expected HH:MM" with value and err and fails with
// ExitAtOnce, status 2 (run.h). The clock is safe and cheap to call from any thread: it only
// reads what was fixed when it was built.
base::Result<base::Clock> BuildClock(std::string_view at, base::Logger& log, const policy::RuleSet& rules);

// True when staff has as many members as the built-in list and each, position by position, has
// the built-in member's name and role and is not disabled (PINs, codes and badges are not
// compared).
bool SameStaffAsDefaults(const std::vector<config::Staff>& staff);

// The configuration's category bits in the catalogue's form.
products::Categories CategoriesOf(const config::Config& cfg);

}  // namespace cmd
