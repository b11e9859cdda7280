// Pictures for the photo store's tests, fuzz seeds and benchmarks, made with the codec libraries
// themselves (libpng's full interface, libjpeg, libwebp), never with the store's own code, and
// the hostile files the store must refuse. Every function aborts on a codec failure: it is only
// ever given pictures it can write. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace phototest {

struct Colour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// width × height pixels of red, green, blue and alpha (not premultiplied), rows top down.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  static Pixels Filled(int width, int height, Colour c);
  // Paints [x0, x1) × [y0, y1).
  void Fill(int x0, int y0, int x1, int y1, Colour c);
  Colour At(int x, int y) const;
};

enum class PNGKind { kRGBA8, kRGB8, kPalette, kRGBA16 };
// A PNG without colour-space chunks. kRGB8 drops alpha; kPalette needs at most 256 colours
// (alpha through tRNS); kRGBA16 stores every sample v as v·257 + 100, which reads back as v.
std::string PNG(const Pixels& pixels, PNGKind kind = PNGKind::kRGBA8);

enum class JPEGKind { kRGB, kGray, kCMYK, kYCCK };
// A JPEG of the pixels (alpha dropped). kGray stores the luma; kCMYK and kYCCK store Adobe's
// inverted CMYK with an Adobe marker, as image editors write it.
std::string JPEG(const Pixels& pixels, int quality = 95, JPEGKind kind = JPEGKind::kRGB, bool progressive = false);

// A WebP of the pixels, lossless or lossy (quality 90).
std::string WebP(const Pixels& pixels, bool lossless);

// Decodes a JPEG with bare libjpeg into RGB pixels (alpha 255); aborts on anything else.
Pixels DecodeJPEG(std::string_view jpeg);

// A PNG whose header claims width × height (8-bit RGBA) and whose image data is deflated
// zero rows, padded to total bytes.
std::string PNGBomb(uint32_t width, uint32_t height, size_t total);
// The JPEG with the size in its frame header replaced.
std::string JPEGClaiming(std::string jpeg, uint16_t width, uint16_t height);
// The header of a lossless WebP claiming width × height (each 1 to 16384), and no picture.
std::string WebPHeaderClaiming(int width, int height);

// A 1 × 1 GIF and a 1 × 1 BMP: pictures of formats the store does not take.
std::string GIF();
std::string BMP();

}  // namespace phototest
