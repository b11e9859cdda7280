// Fuzzes the readers of what the two screens send on their sockets. Each message is read both
// as a kiosk command and as a staff command: a refusal carries a reader's error text, and an
// accepted command written out again reads back as the same command.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/lane/internal/server/sockets_commands.h"
#include "core/base/fuzz.h"
#include "core/base/json_form.h"
#include "core/base/text.h"

namespace {

void Fail(std::string_view what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%.*s: input %s: %s\n", static_cast<int>(what.size()), what.data(), base::Quote(input).c_str(),
               detail.c_str());
  std::abort();
}

template <typename T, typename Decode, typename Form>
void Check(std::string_view what, std::string_view input, Decode decode, const Form& form) {
  base::Result<T> read = decode(input);
  if (!read) {
    if (!read.error().Message().starts_with("json: "))
      Fail(what, input, "refused without a reader's error: " + read.error().Message());
    return;
  }
  std::string again;
  base::AppendJSON(again, *read, form);
  base::Result<T> back = decode(again);
  if (!back) Fail(what, input, "its own text " + again + " is refused: " + back.error().Message());
  if (!(*back == *read)) Fail(what, input, "reads back differently: " + again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Check<server::Command>("kiosk", input, server::DecodeCommand, server::kCommandJSON);
  Check<server::StaffCommand>("staff", input, server::DecodeStaffCommand, server::kStaffCommandJSON);
  return 0;
}
