// Fuzzes the product list edit's strict decoder: a body that decodes is written back by its form and
// reads back the same; a refusal carries the edit's prefix and quotes no number of the body.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/lane/internal/admin/products.h"
#include "core/base/fuzz.h"
#include "core/base/text.h"

namespace {

void Check(bool ok, const char* what, std::string_view input, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s (%s); input %s\n", what, detail.c_str(), base::Quote(input).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto edit = admin::DecodeProductsEdit(input);
  if (!edit) {
    const std::string message = edit.error().Message();
    Check(message.starts_with("admin: could not read the price file: "), "a refusal without the edit's prefix", input,
          message);
    constexpr std::string_view kNumber = "json: cannot unmarshal number ";
    std::string_view cause = std::string_view(message).substr(
        std::min(message.size(), sizeof("admin: could not read the price file: ") - 1));
    Check(!cause.starts_with(kNumber) || cause.substr(kNumber.size()).starts_with("into "), "a refusal quotes a number",
          input, message);
    return 0;
  }
  const std::string written = admin::kProductsEditJSON.Text(*edit);
  auto again = admin::DecodeProductsEdit(written);
  Check(again.has_value(), "what was written does not read back", input, again ? written : again.error().Message());
  Check(*again == *edit, "what was written reads back otherwise", input, written);
  return 0;
}
