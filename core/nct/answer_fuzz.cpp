// The catalogue's answer reader on any bytes: it never crashes, fails only with the JSON
// reader's errors, and reads the same bytes the same way twice.
#include <cstdlib>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/nct/nct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  base::Result<nct::SearchResponse> first = nct::DecodeSearchResponse(body);
  base::Result<nct::SearchResponse> second = nct::DecodeSearchResponse(body);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    if (!first.error().Message().starts_with("json: ")) std::abort();
    return 0;
  }
  if (first->count != second->count || first->result.size() != second->result.size()) std::abort();
  for (const nct::RemoteProduct& p : first->result) {
    for (const nct::RemoteImage& image : p.images) (void)image.image_url.size();
  }
  return 0;
}
