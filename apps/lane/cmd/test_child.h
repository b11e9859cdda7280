// The lane program run as a child process by a test, its two output streams collected as they
// come. LANE_PROGRAM names the program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace cmd::testing {

// The lane program started in the background, its two output streams collected as they come.
class Child {
 public:
  // The program with args, in the test's environment or in env ("NAME=value" each).
  explicit Child(const std::vector<std::string>& args, std::optional<std::vector<std::string>> env = std::nullopt) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, no_input, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Nothing else of the test's (or of whatever started it) reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> argv_text{LANE_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
      for (std::string& e : *env) envp.push_back(e.data());
      envp.push_back(nullptr);
    }
    EXPECT_EQ(posix_spawn(&pid_, LANE_PROGRAM, &actions, nullptr, argv.data(), env ? envp.data() : environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    close(no_input);
    reader_ = std::thread([this, o = out[0], e = err[0]] { Read(o, e); });
  }
  ~Child() {
    if (!waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t Pid() const { return pid_; }
  void Signal(int signo) { kill(pid_, signo); }

  // Waits until standard error holds text: false when the streams closed first or a minute
  // passed (a stuck start, not a measurement).
  bool WaitFor(std::string_view text) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return err_.find(text) != std::string::npos || closed_;
    }) && err_.find(text) != std::string::npos;
  }

  struct Ended {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
  };
  Ended Wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    waited_ = true;
    if (reader_.joinable()) reader_.join();
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
  }

  std::string Out() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Err() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void Read(int out, int err) {
    std::vector<pollfd> fds{{out, POLLIN, 0}, {err, POLLIN, 0}};
    while (!fds.empty()) {
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      for (auto it = fds.begin(); it != fds.end();) {
        if (it->revents == 0) {
          ++it;
          continue;
        }
        char buffer[4096];
        ssize_t n = read(it->fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard lock(mu_);
          (it->fd == err ? err_ : out_).append(buffer, static_cast<size_t>(n));
          changed_.notify_all();
          ++it;
          continue;
        }
        close(it->fd);
        it = fds.erase(it);
      }
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool closed_ = false;
};

}  // namespace cmd::testing
