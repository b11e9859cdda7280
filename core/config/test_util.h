// Shared by the module's tests: a private temporary folder and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/temp_dir.h"

namespace config::testing {

// A fresh folder of the test's own.
class TempDir : public base::TempDir {
 public:
  TempDir() : base::TempDir("config-test") {}
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace config::testing
