// Fuzzes the configuration document reader: any text is refused cleanly, never with a
// credential's value in the message, or gives a document whose wire form reads back to the same
// document and the same bytes; deriving its rule set and theme never fails other than with an
// error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/config/config.h"

namespace {
void Fail(std::string_view what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%.*s: input %s: %s\n", static_cast<int>(what.size()), what.data(), base::Quote(input).c_str(),
               detail.c_str());
  std::abort();
}

// A refusal of a credential field names the field and the kind, never the value.
void CheckRefusal(std::string_view input, const std::string& message) {
  static constexpr std::string_view kCredentials[] = {".pin of ",   ".token of ",    ".refreshToken of ",
                                                      ".login of ", ".password of ", ".apiKey of "};
  if (!message.starts_with("json: cannot unmarshal number ") ||
      message.starts_with("json: cannot unmarshal number into "))
    return;
  for (std::string_view key : kCredentials) {
    if (message.find(key) != std::string::npos) Fail("a refusal shows a credential's value", input, message);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (base::DecodeMode mode : {base::DecodeMode::kStrict, base::DecodeMode::kLenient}) {
    auto doc = config::ParseConfig(input, mode, nullptr);
    if (!doc) {
      CheckRefusal(input, doc.error().Message());
      continue;
    }
    std::string text = base::MustEncodeJSON(config::WireJSON(*doc));
    auto again = config::ParseConfig(text, base::DecodeMode::kStrict, nullptr);
    if (!again) Fail("its own wire form is refused", input, again.error().Message());
    if (!(*again == *doc)) Fail("the wire form reads back to another document", input, text);
    if (base::MustEncodeJSON(config::WireJSON(*again)) != text) Fail("the wire form changed", input, text);
    auto rules = doc->RuleSet();
    if (rules) (void)rules->Validate();
    (void)doc->store.theme.Validate();
    (void)doc->store.theme.CSS();
    (void)doc->CategoryBits();
  }
  return 0;
}
