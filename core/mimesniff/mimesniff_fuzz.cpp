// The sniffer on any bytes: it never reads past them, always names a type, and looks only at the
// resource header.
#include <cstdlib>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/mimesniff/mimesniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view type = mimesniff::Sniff(bytes);
  if (type.empty() || type.find('/') == std::string_view::npos) std::abort();
  if (mimesniff::Sniff(bytes.substr(0, mimesniff::kResourceHeader)) != type) std::abort();
  return 0;
}
