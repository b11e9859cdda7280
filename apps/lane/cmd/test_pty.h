// For tests: a pseudo-terminal whose slave a lamp opens by name, with a reader on the master
// side that records each line written and when it arrived.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/test_lane.h"

namespace cmd::testing {

// One pseudo-terminal: the lamp opens its slave by name, the reader takes what arrives on the
// master, line by line.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    name_ = ptsname(master_);
    reader_ = std::thread([this] { Read(); });
  }
  ~Pty() {
    stop_ = true;
    reader_.join();
    close(master_);
  }

  const std::string& Name() const { return name_; }
  // From now on the board answers bytes to whatever arrives.
  void Answer(std::string bytes) {
    std::lock_guard lock(mu_);
    answer_ = std::move(bytes);
  }

  struct Line {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Line& line : Lines()) texts.push_back(line.text);
    return texts;
  }
  // Waits until n lines have arrived.
  bool AwaitLines(size_t n) const {
    return Eventually([&] { return Lines().size() >= n; });
  }
  // Whether this process holds the slave open.
  bool SlaveOpen() const {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(fd.path(), ec) == name_) return true;
    }
    return false;
  }

 private:
  void Read() {
    std::string pending;
    while (!stop_) {
      pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 5) <= 0) continue;
      if ((p.revents & POLLIN) == 0) {
        // Nobody holds the slave: nothing to read until the lamp opens it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      const std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
      if (n <= 0) continue;
      pending.append(buf, static_cast<size_t>(n));
      std::lock_guard lock(mu_);
      if (!answer_.empty()) {
        EXPECT_EQ(write(master_, answer_.data(), answer_.size()), static_cast<ssize_t>(answer_.size()));
      }
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        lines_.push_back({pending.substr(0, end), at});
      }
    }
  }

  int master_ = -1;
  std::string name_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  std::string answer_;  // guarded by mu_
  std::thread reader_;
};

}  // namespace cmd::testing
