// The photo store's picture path: decode a JPEG, PNG or WebP picture (recognised by its first
// bytes), lay it over opaque white and fit it into 720 px, then encode the result as a JPEG.
// Used by Store::Save; exposed for the tests, the fuzz target and the benchmarks. Safe from any
// thread: nothing here is shared between calls.
//
// Each decoder reads the picture's size from its header and checks it against Limits before it
// allocates anything for the pixels; libjpeg's and libpng's errors are caught inside the codec
// wrappers (an error manager of our own, libpng's simplified interface), never by ending the
// process or unwinding through our frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace photos {

inline constexpr int kFitSide = 720;  // the longer side of a stored picture, at most
inline constexpr int kJPEGQuality = 86;

// The largest picture a decoder takes.
struct Limits {
  int64_t max_pixels = 50'000'000;
  int max_side = 16'384;
};

// An opaque picture: width × height pixels of three bytes (red, green, blue), rows top down,
// no padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The size a width × height picture is fitted to: itself when both sides are at most 720,
// else scaled by 720 over the longer side, each side rounded and at least 1.
std::pair<int, int> FittedSize(int width, int height);

// Takes the rows of a width × height picture top down and builds the fitted picture: each row is
// laid over white, and when the picture is scaled, every output pixel is the mean (rounded down)
// of the source pixels of its box (columns w·x/W up to w·(x+1)/W, rows likewise). Rows are summed
// as they come, so a decoder never has to hold the whole source picture.
class Fitter {
 public:
  // width and height are at least 1; the output picture is allocated here.
  Fitter(int width, int height);
  // The next row: width pixels of red, green, blue.
  void AddRGB(const uint8_t* row);
  // The next row: width pixels of red, green, blue and alpha (not premultiplied).
  void AddRGBA(const uint8_t* row);
  // The fitted picture once every row has been added.
  Picture Take() { return std::move(out_); }

 private:
  void AddFlat(const uint8_t* rgb);
  void EmitRow();

  int width_, height_;
  int y_ = 0;      // source rows added
  int out_y_ = 0;  // output row being summed
  bool scaled_;
  Picture out_;
  std::vector<int> column_end_;  // per output column, the end of its source columns
  std::vector<uint32_t> sums_;   // per output column and channel, of the rows summed so far
  std::vector<uint8_t> flat_;    // one source row laid over white
};

// Decodes bytes and fits the picture. Errors: "photos: this file is not a JPEG, PNG or WebP
// image: %w" (the codec's reason, or "unknown format"), "photos: the image is too large to
// process (%dx%d)", "photos: not enough memory for the image (%dx%d)".
base::Result<Picture> DecodeFitted(std::string_view bytes, const Limits& limits = {});

// The picture as a baseline JPEG of quality (1 to 100). Error: "photos: encoding: %w".
base::Result<std::string> EncodeJPEG(const Picture& picture, int quality = kJPEGQuality);

}  // namespace photos
