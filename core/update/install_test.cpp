/*
 * Exercises the program swap and the restart on real files and processes. Small shell scripts play
 * the old and new programs, so running the file shows which version is in place. The swap tests
 * call ReplaceProgram with a hook that runs before each step and either returns an error, which
 * the swap handles, or kills the process, which leaves the disk as it was at that moment. A
 * successful RestartFrom ends the process that called it, so that test calls it in a forked child
 * and reads the report written by the started helper.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/update/program.h"
#include "core/update/update.h"

namespace update {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "#!/bin/sh\necho old\n";
const std::string kNew = "#!/bin/sh\necho new\n";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Two lower-case hex digits per byte, high half first: 0xa7 gives kHex[10], 'a', then kHex[7],
// '7'. Computed here without FileSHA256, so the two check each other.
std::string Sha(std::string_view bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : out) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The temporary stream closes at the end of its statement, which matters because Linux refuses to
// execute a file still open for writing. The mode is set afterwards and so does not depend on the
// umask.
void Write(const std::string& path, std::string_view text, fs::perms mode = fs::perms(0755)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

std::string Read(const std::string& path) {
  base::Result<std::string> text = base::file::ReadWhole(path);
  return text ? *text : std::string("<missing>");
}

// What the program at path prints when run, or "<does not run>".
std::string Runs(const std::string& path) {
  // The quotes keep a path with blanks in one piece; a path holding a single quote would break the
  // command.
  FILE* p = ::popen(("'" + path + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return "<does not run>";
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A missing or non-executable file still gets a shell from popen; the shell then exits with 127
  // or 126, which is how it is noticed here.
  int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<does not run>";
  return out;
}

// A program in a folder of its own and a verified download beside it.
struct Install {
  // Must stay the first member: both paths below are built from it, and members are initialized in
  // order of declaration.
  base::TempDir tmp{"update-install-test"};
  std::string program = tmp.File("lane");
  std::string download = tmp.File("updates-lane-2.8.0");
  Install() {
    Write(program, kOld);
    Write(download, kNew);
  }
};

TEST(Replace, Steps) {
  const base::Error disk = base::Error::New("disk full");
  struct Case {
    const char* name;
    std::function<void(Install&)> before_all;
    std::string fail_at;  // steps whose hook fails, blank separated
    // "-" passes an empty digest, since an empty field already means the digest of kNew. That
    // digest is not recomputed from the file, so an altered download fails to match.
    std::string digest;   // empty: the download's
    std::string error;    // a prefix; empty: none
    const char* runs;     // what the program prints afterwards
    bool kept_old;        // ".old" holds the previous program
    bool download_left;
  };
  const Case cases[] = {
      {"success", {}, "", "", "", "new\n", true, false},
      {"an earlier .old is replaced", [](Install& i) { Write(i.program + ".old", "#!/bin/sh\necho ancient\n"); }, "",
       "", "", "new\n", true, false},
      {"the digest in upper case", {}, "", Upper(Sha(kNew)), "", "new\n", true, false},
      {"altered after download", [](Install& i) { Write(i.download, "#!/bin/sh\necho evil\n"); }, "", "",
       "update: the downloaded file no longer matches its checksum; it has been removed", "old\n", false, false},
      {"an empty digest",
       {},
       "",
       "-",
       "update: the downloaded file no longer matches its checksum; it has been removed",
       "old\n",
       false,
       false},
      {"the download is gone", [](Install& i) { fs::remove(i.download); }, "", "",
       "update: the downloaded file is gone: file: open ", "old\n", false, false},
      {"a program deployed through a symlink",
       [](Install& i) {
         // The link still runs the old program, but the lstat in Swap sees the link itself and
         // refuses before the first step. The download has passed its check by then and stays.
         fs::rename(i.program, i.tmp.File("real-lane"));
         fs::create_symlink(i.tmp.File("real-lane"), i.program);
       },
       "", "", "update: this lane is deployed through a symlink; update it through the deployment that installed it",
       "old\n", false, true},
      {"the program cannot be kept",
       {},
       "aside",
       "",
       "update: could not move the running program aside: disk full",
       "old\n",
       false,
       true},
      {"a download on another volume is copied", {}, "rename", "", "", "new\n", true, false},
      {"the move fails: the old program stays",
       {},
       "rename copy",
       "",
       "update: could not put the new version in place: disk full",
       "old\n",
       true,
       true},
      {"the mode cannot be set",
       {},
       "mode",
       "",
       "update: the new version is in place but not executable: disk full",
       "new\n",
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install i;
    if (c.before_all) c.before_all(i);
    const std::string digest = c.digest.empty() ? Sha(kNew) : c.digest == "-" ? std::string() : c.digest;
    base::Status replaced = ReplaceProgram(i.program, i.download, digest, [&](std::string_view step) -> base::Status {
      // A new stream for each call, as reading uses it up. With "rename copy", the failed rename
      // sends MoveInto to the copy, whose hook fails too, before any ".new" file is made.
      std::istringstream steps(c.fail_at);
      for (std::string s; steps >> s;) {
        if (s == step) return base::Fail(disk);
      }
      return base::Ok();
    });
    if (c.error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(replaced) << replaced.error().Message();
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_TRUE(replaced.error().Message().starts_with(c.error)) << replaced.error().Message();
    }
    EXPECT_EQ(Runs(i.program), c.runs);
    // A false kept_old makes no claim about ".old"; the file is simply not looked at.
    if (c.kept_old) {
      EXPECT_EQ(Runs(i.program + ".old"), "old\n");
    }
    EXPECT_EQ(fs::exists(i.download), c.download_left);
    EXPECT_FALSE(fs::exists(i.program + ".new"));
  }
}

// A child killed before any step of the swap leaves a program under the program's name that
// runs, old or new, and the previous one beside it once it was kept.
TEST(Replace, KilledBetweenSteps) {
  // The "copy" row has to fail "rename" first, because a rename that works never reaches the copy.
  // In the "mode" row the new program runs before its chmod because the download was already
  // written with mode 0755.
  struct Case {
    const char* kill_at;
    const char* fail_first;  // a step whose hook fails before the kill
    const char* runs;
  } cases[] = {
      {"aside", "", "old\n"}, {"rename", "", "old\n"}, {"copy", "rename", "old\n"},
      {"mode", "", "new\n"},  {"", "", "new\n"},  // not killed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill_at);
    Install i;
    Write(i.program + ".old", "#!/bin/sh\necho ancient\n");
    const std::string digest = Sha(kNew);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by the signal or by _exit, so it neither destroys its copies of the
    // parent's objects nor goes on to run the remaining tests.
    if (child == 0) {
      base::Status replaced = ReplaceProgram(i.program, i.download, digest, [&](std::string_view step) -> base::Status {
        if (step == c.kill_at) ::raise(SIGKILL);
        if (step == c.fail_first) return base::Fail(base::Error::New("cross-device link"));
        return base::Ok();
      });
      ::_exit(replaced ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (std::string(c.kill_at).empty()) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      // Death by SIGKILL also proves that the step was reached; otherwise the child would have
      // exited with 0 or 1.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_EQ(Runs(i.program), c.runs);
    const std::string old = Runs(i.program + ".old");
    // Swap unlinks the earlier ".old" before the "aside" hook and links the new one after it, so a
    // kill there leaves none. "ancient" is wrong in every row.
    EXPECT_TRUE(old == "old\n" || (std::string(c.kill_at) == "aside" && !fs::exists(i.program + ".old"))) << old;
  }
}

// A child restarts into the helper: the helper runs in a session of its own, in its own folder,
// with the child's arguments and environment, its standard streams on /dev/null and none of
// the child's descriptors (a listening socket, an open database file); the child exits 0 about
// 2 s later.
TEST(Restart, DetachedAndClean) {
  base::TempDir tmp("update-restart-test");
  const std::string report = tmp.File("report");
  const std::string helper = LANE_RESTART_HELPER;
  const auto started = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("LANE_RESTART_REPORT", report.c_str(), 1);
    // Neither this socket nor the file below is opened close-on-exec, so a plain exec would pass
    // both on to the helper.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)::listen(listener, 4);
    int database = ::open(tmp.File("store.db").c_str(), O_RDWR | O_CREAT, 0600);
    // Each exit code names a failure: 4 for this setup, 3 for a helper that did not start, 5 for a
    // child still alive after the 30 s sleep. The sleep leaves the delayed exit time to end the
    // process with 0.
    if (listener < 0 || database < 0) ::_exit(4);
    if (!RestartFrom(helper)) ::_exit(3);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The delay is 2 s; 100 ms are allowed for timer differences.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));

  // The helper is not a child of this process, so waitpid cannot wait for it; the report is polled
  // for up to 200 × 50 ms, 10 s.
  for (int i = 0; i < 200 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string text = Read(report);
  std::istringstream lines(text);
  std::string pid, sid, cwd;
  std::vector<std::string> args, fds;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("pid ")) pid = line.substr(4);
    if (line.starts_with("sid ")) sid = line.substr(4);
    if (line.starts_with("cwd ")) cwd = line.substr(4);
    if (line.starts_with("arg ")) args.push_back(line.substr(4));
    // "fd " is one letter shorter than the other prefixes: "fd 0 /dev/null" gives "0 /dev/null".
    if (line.starts_with("fd ")) fds.push_back(line.substr(3));
  }
  ASSERT_FALSE(pid.empty()) << text;
  // The leader of a session has a session id equal to its process id.
  EXPECT_EQ(sid, pid) << "a session of its own";
  EXPECT_NE(sid, std::to_string(::getsid(0)));
  EXPECT_EQ(cwd, fs::canonical(fs::path(helper).parent_path()).string());
  // The forked child shares this process's command line, and RestartFrom drops its first entry,
  // the program's name.
  std::vector<std::string> ours = CommandLine();
  ours.erase(ours.begin());
  EXPECT_EQ(args, ours);
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"})) << text;
}

// Called without a fork: both starts fail, and RestartFrom returns the error before it arranges
// the exit that would end the test run.
TEST(Restart, AProgramThatWillNotStart) {
  base::TempDir tmp("update-restart-test");
  const std::string not_executable = tmp.File("lane");
  Write(not_executable, kNew, fs::perms(0644));
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {tmp.File("missing"), "update: the new version is in place but would not start: start " + tmp.File("missing") +
                                ": No such file or directory"},
      {not_executable,
       "update: the new version is in place but would not start: start " + not_executable + ": Permission denied"},
  };
  for (const Case& c : cases) {
    base::Status restarted = RestartFrom(c.path);
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace update
