// The round trip the console edits' fuzz targets share: a body that decodes is written back by
// the edit's form and reads back the same; a refusal carries the edit's prefix and quotes no
// number of the body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace admin {

inline void FuzzCheck(bool ok, const char* what, std::string_view input, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s (%s); input %s\n", what, detail.c_str(), base::Quote(input).c_str());
  std::abort();
}

// decode(body) -> base::Result<Edit>; form.Text(edit) -> the edit's JSON text.
template <typename Decode, typename Form>
int FuzzEditRoundTrip(const uint8_t* data, size_t size, std::string_view prefix, Decode decode, const Form& form) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto edit = decode(input);
  if (!edit) {
    const std::string message = edit.error().Message();
    FuzzCheck(message.starts_with(prefix), "a refusal without the edit's prefix", input, message);
    constexpr std::string_view kNumber = "json: cannot unmarshal number ";
    std::string_view cause = std::string_view(message).substr(std::min(message.size(), prefix.size()));
    FuzzCheck(!cause.starts_with(kNumber) || cause.substr(kNumber.size()).starts_with("into "),
              "a refusal quotes a number", input, message);
    return 0;
  }
  const std::string written = form.Text(*edit);
  auto again = decode(written);
  FuzzCheck(again.has_value(), "what was written does not read back", input, again ? written : again.error().Message());
  FuzzCheck(*again == *edit, "what was written reads back otherwise", input, written);
  return 0;
}

}  // namespace admin
