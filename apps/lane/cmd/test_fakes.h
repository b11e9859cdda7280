// Fake browsers for the screen's tests: executables that record their process id and argument
// vector beside themselves (<executable>.argv, written whole once) and then sleep, so that a
// test can see exactly what was started and whether it was ended.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file.h"

namespace cmd::testing {

// Writes the fake executable dir/name; its path.
inline std::string WriteFake(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  const std::string script =
      "#!/bin/sh\n"
      "printf '%s\\0' \"$$\" \"$@\" > \"$0.argv.part\"\n"
      "/bin/mv \"$0.argv.part\" \"$0.argv\"\n"
      "exec /bin/sleep 600\n";
  EXPECT_TRUE(base::file::WriteAtomic(path, script, 0755));
  return path;
}

// What a fake was started with.
struct Started {
  pid_t pid = -1;
  std::vector<std::string> argv;  // after the program's own name
};

// The record of the fake at path, waiting up to a minute for it (a stuck start, not a
// measurement); none when it never came.
inline std::optional<Started> AwaitStarted(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (true) {
    if (auto text = base::file::ReadWhole(path + ".argv")) {
      Started started;
      size_t at = 0;
      for (size_t end; (end = text->find('\0', at)) != std::string::npos; at = end + 1) {
        std::string part = text->substr(at, end - at);
        if (started.pid < 0) {
          started.pid = std::stoi(part);
        } else {
          started.argv.push_back(std::move(part));
        }
      }
      return started;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether the fake at path was ever started (its record is there now).
inline bool WasStarted(const std::string& path) {
  struct stat st {};
  return ::stat((path + ".argv").c_str(), &st) == 0;
}

// Ends the fake at path when it was started, so that none outlives a failed test.
inline void StopFake(const std::string& path) {
  auto text = base::file::ReadWhole(path + ".argv");
  if (!text || text->find('\0') == std::string::npos) return;
  ::kill(std::stoi(text->substr(0, text->find('\0'))), SIGKILL);
}

// Waits up to a minute until no process pid exists any more (ended and reaped); whether it went.
inline bool AwaitGone(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (::kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether process pid is still running (a zombie counts as ended).
inline bool Running(pid_t pid) {
  auto stat = base::file::ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] != 'Z';
}

}  // namespace cmd::testing
