// libwebp: the features (size, alpha) are read from the header first, the size checked, and the
// picture then decoded into a buffer of ours.
#include <webp/decode.h>

#include <memory>
#include <new>

#include "core/base/format.h"
#include "core/photos/codecs.h"

namespace photos {

namespace {

// The switch has no default, so a status it does not list keeps the text "unreadable".
base::Error CodecError(VP8StatusCode status) {
  const char* why = "unreadable";
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      why = "out of memory";
      break;
    case VP8_STATUS_INVALID_PARAM:
      why = "invalid parameter";
      break;
    case VP8_STATUS_BITSTREAM_ERROR:
      why = "bitstream error";
      break;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      why = "unsupported feature (an animation?)";
      break;
    case VP8_STATUS_SUSPENDED:
      why = "suspended";
      break;
    case VP8_STATUS_USER_ABORT:
      why = "aborted";
      break;
    case VP8_STATUS_NOT_ENOUGH_DATA:
      why = "not enough data";
      break;
    case VP8_STATUS_OK:
      break;
  }
  return base::Error::New(base::Sprintf("libwebp: %s", why));
}

}  // namespace

base::Result<Picture> DecodeWebP(std::string_view bytes, const Limits& limits) {
  WebPDecoderConfig config;
  // Must come first: it checks that the header and the linked library agree on their interface and
  // sets the defaults that the fields below then override.
  if (!WebPInitDecoderConfig(&config)) return base::Fail(base::Error::New("libwebp: version mismatch"));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (VP8StatusCode st = WebPGetFeatures(data, bytes.size(), &config.input); st != VP8_STATUS_OK) {
    return base::Fail(CodecError(st));
  }
  int64_t width = config.input.width, height = config.input.height;
  if (!WithinLimits(width, height, limits)) return base::Fail(TooLarge(width, height));

  bool alpha = config.input.has_alpha != 0;
  // A picture of 1440 × 960 takes 5760 bytes per row with alpha and 4320 without, so 5,529,600 or
  // 4,147,200 bytes in all.
  size_t stride = static_cast<size_t>(width) * (alpha ? 4 : 3);
  size_t size = stride * height;
  // With nothrow a failed allocation yields null and becomes an ordinary error instead of an
  // exception.
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size]);
  if (!pixels) return base::Fail(NoMemory(width, height));
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.get();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  // libwebp checks this size against the stride and height before it writes, and refuses a buffer
  // that is too small.
  config.output.u.RGBA.size = size;
  VP8StatusCode st = WebPDecode(data, bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);  // frees nothing of ours: the memory is external
  // Checked only after the release above, so success and failure both pass through it. A partly
  // decoded picture is dropped.
  if (st != VP8_STATUS_OK) return base::Fail(CodecError(st));

  return FitWhole(pixels.get(), static_cast<int>(width), static_cast<int>(height), alpha);
}

}  // namespace photos
