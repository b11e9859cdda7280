#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/update/program.h"

extern char** environ;

namespace update {

base::Result<std::string> RunningProgram() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return base::Fail(base::Errorf("readlink /proc/self/exe: %s", std::strerror(errno)));
  if (n == 0 || static_cast<size_t>(n) >= path.size()) {
    return base::Fail(base::Error::New("readlink /proc/self/exe: the path is too long"));
  }
  path.resize(static_cast<size_t>(n));
  return path;
}

std::vector<std::string> CommandLine() {
  std::vector<std::string> out;
  base::Result<std::string> text = base::file::ReadWhole("/proc/self/cmdline", size_t{1} << 20);
  if (!text) return out;
  // NUL-terminated arguments, one after another.
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    out.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

base::Status StartDetached(const std::string& path, const std::vector<std::string>& args, const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return base::Fail(base::Error::New(std::strerror(rc)));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return base::Fail(base::Error::New(std::strerror(rc)));
  }
  // Standard streams on /dev/null, nothing else of ours open in the child: no listening socket,
  // no database, no log file, whatever the flags they were opened with.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // A session of its own; the signals this process blocks or ignores (the stop signals, SIGPIPE)
  // are the child's to set up again.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // glibc reports a program that cannot be run (missing, not executable, a bad folder) here.
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(base::Errorf("start %s: %s", path, std::strerror(rc)));
  return base::Ok();
}

void ExitAfter(base::Duration delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    ::_exit(0);
  }).detach();
}

}  // namespace update
