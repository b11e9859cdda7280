// The lane's command line: options with one or two leading dashes, a text option's value after
// "=" or as the next argument, a flag set by its name alone or by "=true"/"=false" (also 1, 0,
// t, f, T, F, TRUE, FALSE, True, False). Parsing stops at the first argument that is not an
// option, or after "--"; what follows is ignored. An option given twice keeps its last value.
// Safe from any thread: plain functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace cmd {

// The parsed command line, filled once by ParseOptions and copied into the process record.
struct Options {
  std::string dir{};            // -dir: the base directory (default: next to the binary)
  std::string addr{};           // -addr: the listen address, over the stored setting
  std::string at_clock{};       // -at: "HH:MM", a pretended local time
  bool no_browser = false;      // -no-browser: no screen is shown at start
  bool no_scanner_bar = false;  // -no-scanner-bar: the demonstration scanner bar stays off
  bool ofd_offline = false;     // -demo-ofd-offline: the simulated register reports the operator unreachable
  bool windowed = false;        // -windowed: an ordinary window, without the keyboard lock
  bool show_staff = false;      // -staff: print the staff sign-in codes and exit
  bool no_setup = false;        // -no-setup: no first-run screen, the sample shop
  bool show_version = false;    // -version: print the build record and exit
  std::string update_url{};     // -updates: the update manifest address, "off" for none

  bool operator==(const Options&) const = default;
};

// Asking for help ("-h", "-help", with any value): the caller prints Usage and ends with status 0.
const base::Error& ErrHelp();

// Parses args (the program's arguments without its name). Refuses, for the caller to print
// with Usage and end with status 2: "unknown option -%s", "bad option syntax: %s",
// "option -%s needs a value", "option -%s takes true or false, not %q"; ErrHelp() for help.
base::Result<Options> ParseOptions(std::span<const std::string> args);

// Every option in its order of declaration with its help text, under "Usage of <program>:".
std::string Usage(std::string_view program);

}  // namespace cmd
