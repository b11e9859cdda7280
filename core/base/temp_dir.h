// A fresh private folder under the temporary directory ($TMPDIR, else /tmp), made with mkdtemp
// and removed with everything in it when the value goes. For tests, benchmarks and fuzz targets:
// each one works in a folder of its own, never at a fixed path another test or run could share.
// A folder that cannot be made ends the process with the reason, so files never land elsewhere.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace base {

class TempDir {
 public:
  // prefix names the folder for whoever lists the temporary directory ("store-test").
  explicit TempDir(const std::string& prefix = "lane-test", const std::filesystem::path& parent = {}) {
    std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::abort();
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of name inside the folder.
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

}  // namespace base
