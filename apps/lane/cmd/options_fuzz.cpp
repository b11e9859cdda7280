// Command lines: the input's NUL bytes split it into arguments. Invariants: parsing never fails
// otherwise than with its own messages; the options of a command line that parses are parsed
// again from the same arguments to the same options, and a text option's value is one of the
// arguments (or the part of one after "=").
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/lane/cmd/options.h"
#include "core/base/fuzz.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

bool FromArguments(const std::string& value, const std::vector<std::string>& args) {
  if (value.empty()) return true;
  for (const std::string& a : args) {
    if (a == value || (a.size() > value.size() && a.ends_with("=" + value))) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  base::Result<cmd::Options> options = cmd::ParseOptions(args);
  if (!options) {
    const std::string& text = options.error().Message();
    Check(base::Is(options.error(), cmd::ErrHelp()) || text.starts_with("unknown option -") ||
          text.starts_with("bad option syntax: ") || text.starts_with("option -"));
    return 0;
  }
  base::Result<cmd::Options> again = cmd::ParseOptions(args);
  Check(again.has_value() && *again == *options);
  for (const std::string* value : {&options->dir, &options->addr, &options->at_clock, &options->update_url}) {
    Check(FromArguments(*value, args));
  }
  return 0;
}
