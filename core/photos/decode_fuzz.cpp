// Uploads and downloaded links through the decode-and-fit path, then the encoder.
// Invariants: a refusal's text begins with "photos: "; a picture comes out at 1 to 720 px a
// side with exactly its pixels, and encodes to a JPEG that decodes to the same size.
#include <cstdlib>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/photos/picture.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A smaller budget than the store's keeps each run quick; the checks before it are the same.
  const photos::Limits limits{4'000'000, 4096};
  auto picture = photos::DecodeFitted(bytes, limits);
  if (!picture) {
    Check(picture.error().Message().starts_with("photos: "));
    return 0;
  }
  Check(picture->width >= 1 && picture->width <= photos::kFitSide);
  Check(picture->height >= 1 && picture->height <= photos::kFitSide);
  Check(picture->rgb.size() == static_cast<size_t>(picture->width) * picture->height * 3);
  auto jpeg = photos::EncodeJPEG(*picture);
  Check(jpeg.has_value());
  auto again = photos::DecodeFitted(*jpeg, limits);
  Check(again && again->width == picture->width && again->height == picture->height);
  return 0;
}
