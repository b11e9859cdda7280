/*
 * Turns encoded bytes or decoded rows into a picture of the fitted size. DecodeFitted chooses a
 * decoder; a Fitter takes rows in order, flattens alpha, sums the rows of one box and emits an
 * output row when the box is complete; FitWhole drives it from a full buffer. Size and memory
 * failures wrap one shared cause, which lets DecodeFitted pass them on unchanged while it rewords
 * other decoder errors.
 */
#include "core/photos/picture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/format.h"
#include "core/photos/codecs.h"

namespace photos {

namespace {

const base::Error& ErrRefusal() {
  static const base::Error err = base::Error::New("photos: picture refused by its size");
  return err;
}

// substr clamps, so input shorter than the prefix compares unequal.
bool HasPrefix(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// c over white at alpha a, rounded: (c·a + 255·(255 − a)) / 255.
inline uint8_t OverWhite(uint32_t c, uint32_t a) {
  // Divides by 255 with shifts: c = 0, a = 128 gives x = 32513, then (32513 + 127) >> 8 = 127.
  uint32_t x = c * a + 255 * (255 - a) + 128;
  return static_cast<uint8_t>((x + (x >> 8)) >> 8);
}

// sums[i] += row[i]: blocks of a fixed length, which the compiler turns into vector additions.
void AddColumns(uint32_t* __restrict sums, const uint8_t* __restrict row, size_t n) {
  constexpr size_t kBlock = 16;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (size_t k = 0; k < kBlock; ++k) sums[i + k] += row[i + k];
  }
  // The tail: for n = 50 the blocks cover 48 entries and this adds the last 2.
  for (; i < n; ++i) sums[i] += row[i];
}

}  // namespace

bool WithinLimits(int64_t width, int64_t height, const Limits& limits) {
  // Both bounds are inclusive. 8000x7000 passes on its sides but fails on its 56 million pixels.
  return width <= limits.max_side && height <= limits.max_side && width * height <= limits.max_pixels;
}

base::Error TooLarge(int64_t width, int64_t height) {
  return base::Error::Wrap(base::Sprintf("photos: the image is too large to process (%dx%d)", width, height),
                           {ErrRefusal()});
}

base::Error NoMemory(int64_t width, int64_t height) {
  return base::Error::Wrap(base::Sprintf("photos: not enough memory for the image (%dx%d)", width, height),
                           {ErrRefusal()});
}

bool IsRefusal(const base::Error& err) { return base::Is(err, ErrRefusal()); }

std::pair<int, int> FittedSize(int width, int height) {
  if (width <= kFitSide && height <= kFitSide) return {width, height};
  // 4000x3000 scales by 0.18 to 720x540. For 16384x5 the height rounds to 0, which the max below
  // lifts to 1.
  double scale = width < height ? static_cast<double>(kFitSide) / height : static_cast<double>(kFitSide) / width;
  int w = static_cast<int>(width * scale + 0.5);
  int h = static_cast<int>(height * scale + 0.5);
  return {std::max(w, 1), std::max(h, 1)};
}

Fitter::Fitter(int width, int height) : width_(width), height_(height) {
  auto [w, h] = FittedSize(width, height);
  scaled_ = w != width || h != height;
  out_.width = w;
  out_.height = h;
  out_.rgb.resize(static_cast<size_t>(w) * h * 3);
  flat_.resize(static_cast<size_t>(width) * 3);
  if (scaled_) {
    // A fitted side is never longer than its source side, so every box holds at least one
    // source column and row, and the boxes of consecutive outputs share no source pixel.
    column_end_.resize(w);
    // Widened to avoid overflow. Width 1000 to 720 gives ends 1, 2, 4 and so on, and the last end
    // is exactly width.
    for (int x = 0; x < w; ++x) column_end_[x] = static_cast<int>(static_cast<int64_t>(width) * (x + 1) / w);
    sums_.assign(static_cast<size_t>(width) * 3, 0);
  }
}

void Fitter::AddRGB(const uint8_t* row) { AddFlat(row); }

void Fitter::AddRGBA(const uint8_t* row) {
  uint8_t* out = flat_.data();
  for (int x = 0; x < width_; ++x, row += 4, out += 3) {
    uint32_t a = row[3];
    // A shortcut only: OverWhite returns c itself at alpha 255.
    if (a == 255) {
      out[0] = row[0], out[1] = row[1], out[2] = row[2];
    } else {
      out[0] = OverWhite(row[0], a), out[1] = OverWhite(row[1], a), out[2] = OverWhite(row[2], a);
    }
  }
  AddFlat(flat_.data());
}

void Fitter::AddFlat(const uint8_t* rgb) {
  // Surplus rows are ignored, which keeps writes inside the output.
  if (y_ >= height_) return;
  if (!scaled_) {
    std::memcpy(out_.rgb.data() + static_cast<size_t>(y_) * width_ * 3, rgb, static_cast<size_t>(width_) * 3);
    ++y_;
    return;
  }
  AddColumns(sums_.data(), rgb, sums_.size());
  ++y_;
  // Boxes hold at least one row, so no end is skipped, and the last source row completes the last
  // output row.
  if (y_ == static_cast<int>(static_cast<int64_t>(height_) * (out_y_ + 1) / out_.height)) EmitRow();
}

void Fitter::EmitRow() {
  // The same formula that ended the previous box, so no row is lost or counted twice.
  int top = static_cast<int>(static_cast<int64_t>(height_) * out_y_ / out_.height);
  uint32_t rows = static_cast<uint32_t>(y_ - top);
  uint8_t* out = out_.rgb.data() + static_cast<size_t>(out_y_) * out_.width * 3;
  const uint32_t* sum = sums_.data();
  int x = 0;
  for (int end : column_end_) {
    // A box of 2 columns and 2 rows has count 4. uint32_t holds the sum of over 16 million samples
    // of 255.
    uint32_t r = 0, g = 0, b = 0, count = static_cast<uint32_t>(end - x) * rows;
    for (; x < end; ++x, sum += 3) r += sum[0], g += sum[1], b += sum[2];
    out[0] = static_cast<uint8_t>(r / count), out[1] = static_cast<uint8_t>(g / count);
    out[2] = static_cast<uint8_t>(b / count);
    out += 3;
  }
  // Without this the next box would include these rows.
  std::fill(sums_.begin(), sums_.end(), 0);
  ++out_y_;
}

// Rows must be packed without padding, 4 bytes a pixel with alpha and 3 without.
base::Result<Picture> FitWhole(const uint8_t* pixels, int width, int height, bool alpha) {
  // The Fitter's constructor makes the large allocations; its failure becomes a refusal here
  // instead of an exception for the caller.
  try {
    Fitter fitter(width, height);
    size_t stride = static_cast<size_t>(width) * (alpha ? 4 : 3);
    for (int y = 0; y < height; ++y, pixels += stride) alpha ? fitter.AddRGBA(pixels) : fitter.AddRGB(pixels);
    return fitter.Take();
  } catch (const std::bad_alloc&) {
    return base::Fail(NoMemory(width, height));
  }
}

base::Result<Picture> DecodeFitted(std::string_view bytes, const Limits& limits) {
  // Stays in place when no signature matches.
  base::Result<Picture> picture = base::Fail(base::Error::New("unknown format"));
  if (HasPrefix(bytes, "\xff\xd8")) {
    picture = DecodeJPEG(bytes, limits);
  } else if (HasPrefix(bytes, "\x89PNG\r\n\x1a\n")) {
    picture = DecodePNG(bytes, limits);
  } else if (bytes.size() >= 12 && HasPrefix(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") {
    picture = DecodeWebP(bytes, limits);
  }
  // Refusals keep their own message, since the format was recognised.
  if (!picture && !IsRefusal(picture.error())) {
    return base::Fail(base::Errorf("photos: this file is not a JPEG, PNG or WebP image: %w", picture.error()));
  }
  return picture;
}

}  // namespace photos
