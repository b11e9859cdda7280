/*
 * Implements the console on descriptors 0 to 2 with plain system calls; SetUpConsole must run
 * before other files are opened, while the numbers of missing streams are still free.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "apps/lane/cmd/console.h"

namespace cmd {

namespace {

void WriteAll(int fd, std::string_view text) {
  // A write may take only part of the text, so the loop sends the rest; an interrupted call is
  // repeated, and any other failure drops what remains.
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

class PosixConsole final : public Console {
 public:
  void Out(std::string_view text) override { WriteAll(STDOUT_FILENO, text); }
  void Err(std::string_view text) override { WriteAll(STDERR_FILENO, text); }
  void ReadByte() override {
    char byte = 0;
    // Repeats only after a signal; a byte, end of input or another error ends the wait.
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  std::shared_ptr<base::LogSink> ErrLog() override { return std::make_shared<base::FdSink>(STDERR_FILENO); }
};

}  // namespace

Console& SystemConsole() {
  static PosixConsole console;
  return console;
}

void SetUpConsole() {
  signal(SIGPIPE, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd: the ones below it are open by now.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) close(null);
  }
}

}  // namespace cmd
