// Fuzzes the group mapping edit's strict decoder: a body that decodes is written back by its form and
// reads back the same; a refusal carries the edit's prefix and quotes no number of the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/lane/internal/admin/edit_fuzz.h"
#include "apps/lane/internal/admin/mapping.h"
#include "core/base/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return admin::FuzzEditRoundTrip(
      data, size,
      "admin: could not read the mapping: ", [](std::string_view body) { return admin::DecodeMappingEdit(body); },
      admin::kMappingEditJSON);
}
