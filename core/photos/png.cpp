// libpng through its simplified interface (png_image_*): libpng catches its own errors there
// (its longjmp never leaves libpng's frames) and reports them in png_image::message. The header
// is read first, the size checked, and only then the pixels are allocated and decoded.
#include <png.h>

#include <memory>
#include <new>

#include "core/base/format.h"
#include "core/photos/codecs.h"

namespace photos {

namespace {

base::Error CodecError(const png_image& image) {
  return base::Error::New(base::Sprintf("libpng: %s", image.message[0] ? image.message : "unreadable"));
}

// Frees whatever the image still holds, on every way out.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

}  // namespace

base::Result<Picture> DecodePNG(std::string_view bytes, const Limits& limits) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return base::Fail(CodecError(image));
  int64_t width = image.width, height = image.height;
  if (!WithinLimits(width, height, limits)) return base::Fail(TooLarge(width, height));

  // Palette, grey, 16-bit and low-bit pictures all come out as 8-bit sRGB (with alpha when the
  // file has any); 16-bit values without colour information are read as sRGB, not linear.
  bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  size_t channels = alpha ? 4 : 3;
  size_t stride = static_cast<size_t>(width) * channels;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[stride * height]);
  if (!pixels) return base::Fail(NoMemory(width, height));
  if (!png_image_finish_read(&image, nullptr, pixels.get(), static_cast<png_int_32>(stride), nullptr)) {
    return base::Fail(CodecError(image));
  }

  return FitWhole(pixels.get(), static_cast<int>(width), static_cast<int>(height), alpha);
}

}  // namespace photos
