/*
 * Turns the command line into an Options value, driven by one table that also produces the usage
 * text. ParseOptions looks each name up in the table and writes through the member pointer of its
 * row, so a new option needs a field and a row but no parsing code. Problems, and a request for
 * help, come back as errors; nothing is printed here.
 */
#include "apps/lane/cmd/options.h"

#include <array>

#include "core/base/format.h"

namespace cmd {

namespace {

// One declared option: a text option names its text field, a flag its flag field.
struct Declared {
  std::string_view name;
  std::string_view help;
  // Exactly one of the two pointers is set in each row; the parser tests flag first and otherwise
  // writes through text.
  std::string Options::*text = nullptr;
  bool Options::*flag = nullptr;
};

// The size is written out, so it has to grow with each added row. Usage lists the options in this
// order.
constexpr std::array<Declared, 11> kDeclared{{
    {"dir", "directory holding the lane's data (default: next to the binary)", &Options::dir},
    {"addr", "address to serve on (overrides the stored setting)", &Options::addr},
    {"at", "pretend the local time is HH:MM, to demonstrate the hour rules", &Options::at_clock},
    {"no-browser", "do not open a browser on startup", nullptr, &Options::no_browser},
    {"no-scanner-bar", "hide the on-screen simulated scanner", nullptr, &Options::no_scanner_bar},
    {"demo-ofd-offline", "simulate an unavailable OFD and block sales", nullptr, &Options::ofd_offline},
    {"windowed", "open the lane in a normal window rather than full screen", nullptr, &Options::windowed},
    {"staff", "print the staff sign-in codes and exit", nullptr, &Options::show_staff},
    {"no-setup", "skip the first-run screen and use the sample shop", nullptr, &Options::no_setup},
    {"version", "print the version and exit", nullptr, &Options::show_version},
    {"updates", "where to look for new versions (overrides the stored setting)", &Options::update_url},
}};

const Declared* Find(std::string_view name) {
  for (const Declared& d : kDeclared) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The flag values the command line accepts.
bool ReadFlag(std::string_view text, bool& out) {
  // Only these exact spellings count: "yes" or "tRUE" is refused, and out is then left as it was.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) {
      out = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) {
      out = false;
      return true;
    }
  }
  return false;
}

}  // namespace

const base::Error& ErrHelp() {
  static const base::Error err = base::Error::New("help requested");
  return err;
}

base::Result<Options> ParseOptions(std::span<const std::string> args) {
  Options options;
  for (size_t i = 0; i < args.size();) {
    std::string_view arg = args[i];
    // A lone "-" also ends the options. Whatever follows is neither read nor reported.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not an option
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--"
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return base::Fail(base::Errorf("bad option syntax: %s", arg));
    }
    ++i;
    std::string_view value;
    bool has_value = false;
    // Splits at the first equals sign, so a value may contain more of them. "-addr=" gives an
    // empty value, which a text option accepts.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Declared* declared = Find(name);
    if (declared == nullptr) {
      // Checked only after the table, so a declared option named h or help would take precedence.
      if (name == "h" || name == "help") return base::Fail(ErrHelp());
      return base::Fail(base::Errorf("unknown option -%s", name));
    }
    if (declared->flag != nullptr) {
      bool on = true;
      if (has_value && !ReadFlag(value, on)) {
        return base::Fail(base::Errorf("option -%s takes true or false, not %q", name, value));
      }
      // A flag does not take the next argument: "-windowed false" turns it on and then stops at
      // "false", while "-windowed=false" turns it off.
      options.*declared->flag = on;
      continue;
    }
    if (!has_value) {
      if (i == args.size()) return base::Fail(base::Errorf("option -%s needs a value", name));
      // Takes the next argument as it is, even one that starts with a dash.
      value = args[i++];
    }
    // A repeated option overwrites the earlier value, so the last one wins.
    options.*declared->text = std::string(value);
  }
  return options;
}

std::string Usage(std::string_view program) {
  std::string out = base::Sprintf("Usage of %s:\n", program);
  for (const Declared& d : kDeclared) {
    out += base::Sprintf("  -%s%s\n        %s\n", d.name, d.text != nullptr ? " text" : "", d.help);
  }
  return out;
}

}  // namespace cmd
