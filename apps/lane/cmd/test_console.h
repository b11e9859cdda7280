// For tests: a console and message boxes that keep what the program shows as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/cmd/console.h"
#include "apps/lane/cmd/fatal.h"
#include "core/base/format.h"

namespace cmd::testing {

// Standard output and standard error as two texts (the log lines included); input is at its end.
class TextConsole final : public Console {
 public:
  void Out(std::string_view text) override { out += text; }
  void Err(std::string_view text) override { err += text; }
  void ReadByte() override {}

  std::string out, err;
};

// Each box shown as "title|text|0x<style>".
class TextDialogs final : public Dialogs {
 public:
  void Show(std::string_view title, std::string_view text, uint32_t style) override {
    shown.push_back(base::Sprintf("%s|%s|0x%x", title, text, style));
  }

  std::vector<std::string> shown;
};

}  // namespace cmd::testing
