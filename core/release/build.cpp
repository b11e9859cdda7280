#include "core/release/release.h"
#include "release/build_info.h"

namespace release {

namespace {

// The platform names the release files are published under (Go's GOOS and GOARCH), for the
// platform this file is compiled for.
constexpr const char* kOS =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#elif defined(__linux__)
    "linux";
#elif defined(__FreeBSD__)
    "freebsd";
#else
#error "unknown operating system: name it here as the release files name it"
#endif

constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    "386";
#elif defined(__arm__)
    "arm";
#else
#error "unknown processor architecture: name it here as the release files name it"
#endif

}  // namespace

const Build& ThisBuild() {
  static const Build build{
      .version = stamped::kVersion, .commit = stamped::kCommit, .date = stamped::kDate, .os = kOS, .arch = kArch};
  return build;
}

const std::vector<uint8_t>& UpdateKey() {
  static const std::vector<uint8_t> key = KeyOrNone(stamped::kUpdatePublicKey);
  return key;
}

}  // namespace release
