// Version texts from release manifests and the build settings. Invariants: a version read writes
// back to a text that reads as the same version; a released build's version always reads.
#include <cstdlib>
#include <string>

#include "core/base/fuzz.h"
#include "core/release/release.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<release::Version> version = release::ParseVersion(text);
  if (version) {
    Check(version->major >= 0 && version->minor >= 0 && version->patch >= 0);
    base::Result<release::Version> again = release::ParseVersion(version->String());
    Check(again.has_value() && *again == *version);
  } else {
    Check(version.error().Message().starts_with("release: \""));
  }
  release::Build build{.version = std::string(text)};
  if (build.Released()) Check(version.has_value());
  Check(build.String() == text);
  return 0;
}
