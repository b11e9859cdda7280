// For tests: the program's start-up steps on a fresh base directory, the configuration edited
// before assembly, and the log file's lines read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/startup.h"
#include "apps/lane/cmd/test_console.h"
#include "core/base/file.h"
#include "core/base/temp_dir.h"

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

// A lane of its own whose clock starts at noon, within the sample shop's hours.
inline Options AtNoon(const std::string& dir) {
  Options o = NoSetup(dir);
  o.at_clock = "12:00";
  return o;
}

// A running lane at noon with its shift open, the configuration edited before assembly.
struct RunningLane {
  explicit RunningLane(const std::function<void(config::Config&)>& edit) : lane(AtNoon(dir.Path()), edit) {
    if (!lane.status) return;
    (void)p().svc->CheckFiscal(base::Context::Background());
    opened = p().svc->OpenShift(base::Context::Background(), "orvel");
  }
  Process& p() { return lane.process; }
  // Starts a basket holding one line, so that the lane is busy.
  void Busy() {
    ASSERT_TRUE(p().svc->StartTransaction());
    for (const products::Product& article : p().cat->All()) {
      for (const std::string& code : article.barcodes) {
        if (p().svc->Scan(code, "ean13", p().clock(), "test") && p().svc->Busy()) return;
      }
    }
    FAIL() << "no article of the sample shop could be scanned";
  }
  std::vector<std::string> Buttons() {
    std::vector<std::string> labels;
    for (const lane::PayButtonView& b : p().svc->Snapshot().pay_buttons) labels.push_back(b.label);
    return labels;
  }
  std::shared_ptr<payment::Terminal> Built(const std::string& id) {
    std::shared_lock read(p().term_mu);
    auto found = p().terminals.find(id);
    return found == p().terminals.end() ? nullptr : found->second;
  }

  base::TempDir dir{"lane-test"};
  Assembled lane;
  base::Status opened = base::Ok();
};

// Waits up to a minute for what a background task does (a stuck task, not a measurement).
inline bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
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
