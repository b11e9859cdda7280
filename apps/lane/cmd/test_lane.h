// For tests: the program's start-up steps on a fresh base directory, the configuration edited
// before assembly, and the log file's lines read back.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/startup.h"
#include "apps/lane/cmd/test_console.h"
#include "core/base/file.h"

namespace cmd::testing {

// The steps of the lane program run in order until one fails; edit changes the configuration
// once the database is open, before anything is built from it.
struct Assembled {
  explicit Assembled(Options options, const std::function<void(config::Config&)>& edit = {})
      : process(std::move(options), console) {
    for (const Step& step : LaneProgram().steps) {
      status = step(process);
      if (!status) break;
      if (edit && process.db && !edited) {
        edit(process.cfg);
        edited = true;
      }
    }
  }
  ~Assembled() { process.Close(); }

  TextConsole console;
  Process process;
  base::Status status;
  bool edited = false;
};

// A lane of its own in dir that needs no first-run set-up.
inline Options NoSetup(const std::string& dir) {
  Options o;
  o.dir = dir;
  o.no_setup = true;
  return o;
}

// The lines of the process's log file, without their time stamps and line breaks. Safe while
// other threads log: the file is read, not the console.
inline std::vector<std::string> LogLines(const Process& p) {
  std::vector<std::string> lines;
  auto text = base::file::ReadWhole(JoinPath(JoinPath(p.base_dir, kFixedDataDir), kLogFile));
  if (!text) return lines;
  size_t at = 0;
  for (size_t end; (end = text->find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text->substr(at, end - at);
    const size_t level = line.find(" level=");
    lines.push_back(level == std::string::npos ? line : line.substr(level + 1));
  }
  return lines;
}

// Whether a log line begins with this text (its level and message, say).
inline bool Logged(const Process& p, const std::string& start) {
  for (const std::string& line : LogLines(p)) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

}  // namespace cmd::testing
