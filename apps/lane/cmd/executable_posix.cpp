#include <unistd.h>

#include <optional>
#include <string>

#include "apps/lane/cmd/startup.h"

namespace cmd {

std::optional<std::string> ExecutablePath() {
  // The kernel's link names the program's file with links already resolved.
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace cmd
