// The lane program run as a child process: its command line, its streams, its exit status and
// the fatal path's one byte of standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/lane/cmd/options.h"
#include "core/base/temp_dir.h"
#include "core/release/release.h"

extern char** environ;

namespace cmd {
namespace {

struct Exit {
  bool exited = false;  // false: ended by a signal
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with args in the folder cwd, standard input from stdin_fd; collects both
// output streams until the program closes them. With close_out, the read end of standard
// output is closed before the program starts writing.
Exit RunProgram(const std::vector<std::string>& args, const std::string& cwd, int stdin_fd, bool close_out = false) {
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv_text{LANE_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (close_out) close(out[0]);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, LANE_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);

  Exit result;
  std::vector<pollfd> open_fds{{err[0], POLLIN, 0}};
  if (!close_out) open_fds.push_back({out[0], POLLIN, 0});
  while (!open_fds.empty()) {
    if (poll(open_fds.data(), open_fds.size(), -1) < 0 && errno != EINTR) break;
    for (auto it = open_fds.begin(); it != open_fds.end();) {
      if (it->revents == 0) {
        ++it;
        continue;
      }
      char buffer[4096];
      ssize_t n = read(it->fd, buffer, sizeof buffer);
      if (n > 0) {
        (it->fd == err[0] ? result.err : result.out).append(buffer, static_cast<size_t>(n));
        ++it;
        continue;
      }
      close(it->fd);
      it = open_fds.erase(it);
    }
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

bool Empty(const std::string& folder) { return std::filesystem::is_empty(folder); }

const std::string kPrompt = "Нажмите Enter, чтобы закрыть окно…";

TEST(Program, CommandLines) {
  base::TempDir data("lane-program-dir");
  const std::string version = release::ThisBuild().String() + "\n";
  const std::string usage = Usage("lane");
  const std::string not_serving = "\norvel: this build of the lane does not serve yet\n\n" + kPrompt;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"-version"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"-version=true"}, 0, version, ""},
      {{"-version", "false"}, 0, version, ""},
      {{"-staff", "-version"}, 0, version, ""},
      {{"-dir", data.Path(), "-version"}, 0, version, ""},
      {{"-dir=" + data.Path(), "-version"}, 0, version, ""},
      {{"-version=false", "-staff"}, 1, "", "\norvel: the staff listing is not part of this build yet\n\n" + kPrompt},
      {{"-h"}, 0, "", usage},
      {{"-help"}, 0, "", usage},
      {{"-bogus"}, 2, "", "unknown option -bogus\n" + usage},
      {{"-windowed=maybe"}, 2, "", "option -windowed takes true or false, not \"maybe\"\n" + usage},
      {{"-windowed", "-dir"}, 2, "", "option -dir needs a value\n" + usage},
      {{}, 1, "", not_serving},
      {{"--", "-bogus"}, 1, "", not_serving},
      {{"serve", "-bogus"}, 1, "", not_serving},
      {{"-dir", "-version"}, 1, "", not_serving},  // "-version" is the folder's name
  };
  const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(no_input, 0);
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE(line);
    base::TempDir cwd("lane-program-cwd");
    Exit got = RunProgram(c.args, cwd.Path(), no_input);
    EXPECT_TRUE(got.exited);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    // Nothing is created, where the program runs or in its base directory.
    EXPECT_TRUE(Empty(cwd.Path()));
    EXPECT_TRUE(Empty(data.Path()));
  }
  close(no_input);
}

TEST(Program, FatalPathReadsOneByteOfInput) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(write(input[1], "yes\n", 4), 4);
  close(input[1]);
  base::TempDir cwd("lane-program-cwd");
  Exit got = RunProgram({}, cwd.Path(), input[0]);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(got.err.ends_with(kPrompt));
  char rest[8];
  EXPECT_EQ(read(input[0], rest, sizeof rest), 3);  // "es\n" stays unread
  close(input[0]);
}

TEST(Program, ClosedOutputDoesNotEndTheProcessBySignal) {
  const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(no_input, 0);
  base::TempDir cwd("lane-program-cwd");
  Exit got = RunProgram({"-version"}, cwd.Path(), no_input, /*close_out=*/true);
  close(no_input);
  EXPECT_TRUE(got.exited) << "ended by signal " << got.status;
  EXPECT_EQ(got.status, 0);
}

}  // namespace
}  // namespace cmd
