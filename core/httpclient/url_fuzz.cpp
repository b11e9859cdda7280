// The address reader on any text: it never crashes, and what it accepts reads back the same, so a
// check of an address and the transfer that later parses the written form agree on the host.
#include <cstdlib>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/httpclient/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<httpclient::URL> url = httpclient::ParseURL(text);
  if (!url) {
    if (!url.error().Message().starts_with("httpclient: ")) std::abort();
    return 0;
  }
  for (char c : url->scheme) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  if (url->hostname.find_first_of("[]/?#@") != std::string::npos) std::abort();
  if (url->hostname.empty()) return 0;
  base::Result<httpclient::URL> again = httpclient::ParseURL(url->text);
  if (!again || again->scheme != url->scheme || again->hostname != url->hostname || again->port != url->port) {
    std::abort();
  }
  return 0;
}
