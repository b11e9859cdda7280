// The lane program run as a child process: its command line, its streams, its exit status and
// the fatal path's one byte of standard input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/lane/cmd/options.h"
#include "core/base/file.h"
#include "core/base/log.h"
#include "core/base/temp_dir.h"
#include "core/base/time.h"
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

// How the program is started.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;                // the folder it runs in
  int stdin_fd = -1;              // its standard input
  bool close_out = false;         // standard output's read end closed before it starts
  bool close_err_reader = false;  // standard error's read end closed before it starts
  bool without_err = false;       // started with no descriptor 2 at all
  // Once it logs "lane ready" (on standard error, or in this log file when given), it is sent
  // SIGTERM.
  bool stop_when_ready = false;
  std::string ready_log = "";
};

const char kReady[] = "msg=\"lane ready\"";

// A loopback port nobody listens on now.
std::string FreeAddress() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
  close(s);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// The program's folder stands as the temporary directory, so that the program counts as a
// temporary build and takes the folder it runs in as its base unless -dir says otherwise. It is
// also the whole search path, so that the screen the program shows finds no browser to start.
std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (!var.starts_with("TMPDIR=") && !var.starts_with("PATH=")) env.emplace_back(*e);
  }
  const std::string folder = std::filesystem::path(LANE_PROGRAM).parent_path().string();
  env.push_back("TMPDIR=" + folder);
  env.push_back("PATH=" + folder);
  return env;
}

// Runs the program as launch says; collects both output streams until the program closes
// them.
Exit RunProgram(const Launch& launch) {
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, launch.stdin_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (launch.without_err) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  std::vector<std::string> argv_text{LANE_PROGRAM};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = Environment();
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  if (launch.close_out) close(out[0]);
  if (launch.close_err_reader) close(err[0]);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, LANE_PROGRAM, &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);

  Exit result;
  bool stopped = false;
  auto ready = [&] {
    if (!launch.ready_log.empty()) {
      auto text = base::file::ReadWhole(launch.ready_log);
      return text && text->find(kReady) != std::string::npos;
    }
    return result.err.find(kReady) != std::string::npos;
  };
  std::vector<pollfd> open_fds;
  if (!launch.close_err_reader) open_fds.push_back({err[0], POLLIN, 0});
  if (!launch.close_out) open_fds.push_back({out[0], POLLIN, 0});
  while (!open_fds.empty() || (launch.stop_when_ready && !stopped)) {
    if (launch.stop_when_ready && !stopped && ready()) {
      kill(pid, SIGTERM);
      stopped = true;
    }
    if (open_fds.empty()) {
      usleep(20000);
      siginfo_t info{};
      if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
      continue;
    }
    if (poll(open_fds.data(), open_fds.size(), launch.stop_when_ready ? 20 : -1) < 0 && errno != EINTR) break;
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
  if (launch.stop_when_ready) {
    EXPECT_TRUE(stopped) << "it never became ready";
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

Exit RunProgram(const std::vector<std::string>& args, const std::string& cwd, int stdin_fd, bool close_out = false) {
  return RunProgram(Launch{.args = args, .cwd = cwd, .stdin_fd = stdin_fd, .close_out = close_out});
}

bool Empty(const std::string& folder) { return std::filesystem::is_empty(folder); }

const std::string kPrompt = "Нажмите Enter, чтобы закрыть окно…";

const std::string kNotSetUp = "Эта касса ещё не настроена: запустите её один раз, потом смотрите коды.";

const std::string kBannerStart = "\n  Магазин — касса самообслуживания\n";
const std::string kShuttingDown = "level=INFO msg=\"shutting down\"\n";

TEST(Program, CommandLines) {
  base::TempDir data("lane-program-dir");
  const std::string version = release::ThisBuild().String() + "\n";
  const std::string usage = Usage("lane");
  const std::string addr = FreeAddress();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    // The base it opens, relative to where it runs: the start's log lines come before err
    // there; empty: it opens nothing, and err is all of standard error.
    std::string base = "";
    bool serves = false;  // it serves until told to stop: out is the banner, err ends the log
  };
  const Case cases[] = {
      {{"-version"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"-version=true"}, 0, version, ""},
      {{"-version", "false"}, 0, version, ""},
      {{"-staff", "-version"}, 0, version, ""},
      {{"-dir", data.Path(), "-version"}, 0, version, ""},
      {{"-dir=" + data.Path(), "-version"}, 0, version, ""},
      {{"-h"}, 0, "", usage},
      {{"-help"}, 0, "", usage},
      {{"-bogus"}, 2, "", "unknown option -bogus\n" + usage},
      {{"-windowed=maybe"}, 2, "", "option -windowed takes true or false, not \"maybe\"\n" + usage},
      {{"-windowed", "-dir"}, 2, "", "option -dir needs a value\n" + usage},
      {{"-version=false", "-staff"}, 0, "\n" + kNotSetUp + "\n\n", "", "."},
      {{"-addr", addr}, 0, kBannerStart, kShuttingDown, ".", true},
      {{"-addr", addr, "--", "-bogus"}, 0, kBannerStart, kShuttingDown, ".", true},
      {{"-addr", addr, "serve", "-bogus"}, 0, kBannerStart, kShuttingDown, ".", true},
      {{"-addr", addr, "-dir", "-version"}, 0, kBannerStart, kShuttingDown, "-version", true},  // the folder's name
      {{"-addr", addr, "-dir", "shop/lane-2/"}, 0, kBannerStart, kShuttingDown, "shop/lane-2", true},
  };
  const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(no_input, 0);
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE(line);
    base::TempDir cwd("lane-program-cwd");
    Exit got = RunProgram(Launch{.args = c.args, .cwd = cwd.Path(), .stdin_fd = no_input, .stop_when_ready = c.serves});
    EXPECT_TRUE(got.exited);
    EXPECT_EQ(got.status, c.status);
    if (c.serves) {
      EXPECT_TRUE(got.out.starts_with(c.out)) << got.out;
    } else {
      EXPECT_EQ(got.out, c.out);
    }
    EXPECT_TRUE(Empty(data.Path()));
    if (c.base.empty()) {
      EXPECT_EQ(got.err, c.err);
      EXPECT_TRUE(Empty(cwd.Path())) << "nothing is created where the program runs";
      continue;
    }
    EXPECT_TRUE(got.err.ends_with(c.err)) << got.err;
    const std::string base = cwd.Path() + "/" + c.base;
    EXPECT_TRUE(std::filesystem::exists(base + "/data/store.db"));
    if (c.serves) {
      // What the log file holds is what standard error showed.
      auto log = base::file::ReadWhole(base + "/data/orvel.log");
      ASSERT_TRUE(log);
      EXPECT_EQ(*log, got.err);
      EXPECT_NE(log->find(" level=INFO msg=\"no configuration yet; started from the defaults\"\n"), std::string::npos);
    }
  }
  close(no_input);
}

// The lines of a log text, each without its time stamp.
std::vector<std::string> Untimed(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("time=")) << line;
    lines.push_back(line.substr(line.find(' ') + 1));
    at = end + 1;
  }
  return lines;
}

TEST(Program, BadAtEndsAtOnceWithStatus2) {
  const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(no_input, 0);
  for (const char* at : {"24:00", "7:5", "07:05:00", "9:05 pm"}) {
    SCOPED_TRACE(at);
    base::TempDir cwd("lane-program-at");
    Exit got = RunProgram({"-at", at}, cwd.Path(), no_input);
    EXPECT_TRUE(got.exited);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    const std::string line = "level=ERROR msg=\"bad -at value, expected HH:MM\" value=" + base::LogValue(at);
    ASSERT_EQ(Untimed(got.err).size(), 1u) << got.err;
    EXPECT_TRUE(Untimed(got.err)[0].starts_with(line + " err=")) << got.err;
    // The line reached the file, and nothing else was opened.
    EXPECT_EQ(*base::file::ReadWhole(cwd.Path() + "/data/orvel.log"), got.err);
    EXPECT_FALSE(std::filesystem::exists(cwd.Path() + "/data/store.db"));
  }
  base::TempDir cwd("lane-program-at");
  Exit got = RunProgram(Launch{.args = {"-at", "9:05", "-addr", FreeAddress()},
                               .cwd = cwd.Path(),
                               .stdin_fd = no_input,
                               .stop_when_ready = true});
  close(no_input);
  EXPECT_EQ(got.status, 0);
  const base::Zone zone = *base::Zone::Load("Asia/Almaty");
  const std::string pretending =
      "level=INFO msg=\"pretending it is\" local_time=\"09:05 " + zone.Abbreviation(base::Time::NowUTC()) + "\"";
  int seen = 0;
  for (const std::string& line : Untimed(*base::file::ReadWhole(cwd.Path() + "/data/orvel.log"))) {
    if (line.find("pretending") == std::string::npos) continue;
    EXPECT_EQ(line, pretending);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}

// Standard error closed under the program (a reader gone, or no descriptor at all): every line
// still reaches the file, once. No screen is shown: its lines would race the serving task's.
TEST(Program, LogFileWithoutStandardError) {
  const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(no_input, 0);
  base::TempDir reference("lane-program-ref");
  const std::string addr = FreeAddress();
  // Within the working hours, so that the shift schedule says the same in every run.
  Exit open_err = RunProgram(Launch{.args = {"-no-browser", "-at", "12:00", "-addr", addr},
                                    .cwd = reference.Path(),
                                    .stdin_fd = no_input,
                                    .stop_when_ready = true});
  const std::vector<std::string> want = Untimed(*base::file::ReadWhole(reference.Path() + "/data/orvel.log"));
  ASSERT_GE(want.size(), 4u);
  for (bool without_err : {false, true}) {
    SCOPED_TRACE(without_err ? "no descriptor 2" : "a pipe nobody reads");
    base::TempDir cwd("lane-program-noerr");
    Exit got = RunProgram(Launch{.args = {"-no-browser", "-at", "12:00", "-addr", addr},
                                 .cwd = cwd.Path(),
                                 .stdin_fd = no_input,
                                 .close_err_reader = !without_err,
                                 .without_err = without_err,
                                 .stop_when_ready = true,
                                 .ready_log = cwd.Path() + "/data/orvel.log"});
    EXPECT_TRUE(got.exited) << "ended by signal " << got.status;
    EXPECT_EQ(got.status, 0);
    std::vector<std::string> lines = Untimed(*base::file::ReadWhole(cwd.Path() + "/data/orvel.log"));
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // The sign-in codes differ from one base to the next, and the time may have moved on.
      if (lines[i].find("staff sign-in code") != std::string::npos) continue;
      if (lines[i].find(kReady) != std::string::npos) continue;
      EXPECT_EQ(lines[i], want[i]);
    }
  }
  close(no_input);
}

TEST(Program, StaffListingAfterAStart) {
  const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(no_input, 0);
  base::TempDir cwd("lane-program-staff");
  ASSERT_EQ(RunProgram(Launch{.args = {"-no-setup", "-addr", FreeAddress()},
                              .cwd = cwd.Path(),
                              .stdin_fd = no_input,
                              .stop_when_ready = true})
                .status,
            0);
  Exit got = RunProgram({"-staff"}, cwd.Path(), no_input);
  close(no_input);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out.starts_with("\nКОД       СОТРУДНИК               РОЛЬ        \n")) << got.out;
  EXPECT_NE(got.out.find("  Дана Жұмабаева          сотрудник   \n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("  Ерлан Тұрсынов          менеджер    \n"), std::string::npos) << got.out;
  EXPECT_TRUE(got.out.ends_with("\nКод набирают перед PIN. Он же печатается на бейдже.\n\n")) << got.out;
}

TEST(Program, FatalPathReadsOneByteOfInput) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(write(input[1], "yes\n", 4), 4);
  close(input[1]);
  base::TempDir cwd("lane-program-cwd");
  // A base directory that cannot be made (a file stands in its way) ends the start at once.
  ASSERT_TRUE(base::file::WriteAtomic(cwd.File("taken"), "x", 0644));
  Exit got = RunProgram({"-dir", "taken/lane"}, cwd.Path(), input[0]);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(got.err.starts_with("\norvel: could not create ")) << got.err;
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
