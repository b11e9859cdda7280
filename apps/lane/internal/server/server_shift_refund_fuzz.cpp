// Fuzzes the refund body's reader. A refusal carries a reader's error text; an accepted request
// written out again reads back as the same request.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/lane/internal/server/server_shift.h"
#include "core/base/text.h"

namespace {

void Fail(std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "refund body %s: %s\n", base::Quote(input).c_str(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<server::RefundRequest> read = server::DecodeRefundRequest(input);
  if (!read) {
    if (!read.error().Message().starts_with("json: "))
      Fail(input, "refused without a reader's error: " + read.error().Message());
    return 0;
  }
  std::string again = server::kRefundRequestJSON.Text(*read);
  base::Result<server::RefundRequest> back = server::DecodeRefundRequest(again);
  if (!back) Fail(input, "its own text " + again + " is refused: " + back.error().Message());
  if (!(*back == *read)) Fail(input, "reads back differently: " + again);
  return 0;
}
