// Tests only: the program a restart starts. It writes what it was given and inherited to the
// file named by LANE_RESTART_REPORT, one fact a line: its process and session ids, its parent,
// its working folder, its arguments, and where each open descriptor leads.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* report = std::getenv("LANE_RESTART_REPORT");
  if (report == nullptr) return 2;
  std::string text;
  text += "pid " + std::to_string(getpid()) + "\n";
  text += "sid " + std::to_string(getsid(0)) + "\n";
  char cwd[4096];
  text += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      target[n > 0 ? n : 0] = '\0';
      text += std::string("fd ") + e->d_name + " " + target + "\n";
    }
    closedir(dir);
  }
  // Written under another name first and renamed, so the test never reads half a report.
  const std::string part = std::string(report) + ".part";
  FILE* f = std::fopen(part.c_str(), "w");
  if (f == nullptr) return 3;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::rename(part.c_str(), report);
  return 0;
}
