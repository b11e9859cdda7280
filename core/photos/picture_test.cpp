// The picture path below the store: fitting (checked against a plain box average), decoding of
// every kind of file the store takes, refusals, the size budget and the encoder's settings.
#include "core/photos/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/photos/alloc_probe.h"
#include "core/photos/phototest/phototest.h"

namespace photos {
namespace {

using phototest::Colour;
using phototest::Pixels;

// Shows the rounding of the shorter side: 333 × 720 / 1001 is 239.52 and becomes 240, while 999 ×
// 720 / 1000 is 719.28 and becomes 719. A side that would round to nothing stays at 1, as for
// 16384 × 1, where 720 / 16384 is about 0.04.
TEST(FittedSize, LongerSideBecomes720AndSmallPicturesStay) {
  struct Case {
    int w, h, want_w, want_h;
  } cases[] = {
      {1440, 960, 720, 480}, {1000, 1, 720, 1},     {1, 1000, 1, 720},      {600, 400, 600, 400},
      {720, 720, 720, 720},  {721, 721, 720, 720},  {6000, 4000, 720, 480}, {16384, 1, 720, 1},
      {1, 1, 1, 1},          {999, 1000, 719, 720}, {1001, 333, 720, 240},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FittedSize(c.w, c.h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
}

// The fitted picture, computed the plain way: flatten every pixel, then average each box.
Picture Reference(const Pixels& p) {
  auto [w, h] = FittedSize(p.width, p.height);
  Picture out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  auto flat = [&](int x, int y, int c) {
    Colour px = p.At(x, y);
    int v = c == 0 ? px.r : c == 1 ? px.g : px.b;
    // Blends over white in integers, where the 127 rounds to the nearest level. Value 0 at alpha
    // 128 gives (0 + 32385 + 127) / 255 = 127.
    return (v * px.a + 255 * (255 - px.a) + 127) / 255;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Neighbouring boxes share their bounds, so every source column falls into exactly one box.
      // From 1000 columns to 720, output column 1 covers source column 1 alone and output column 2
      // covers columns 2 and 3. A fitted side is never longer than the source side, so no box is
      // empty and the division below never meets a zero.
      int x0 = static_cast<int>(int64_t{p.width} * x / w), x1 = static_cast<int>(int64_t{p.width} * (x + 1) / w);
      int y0 = static_cast<int>(int64_t{p.height} * y / h), y1 = static_cast<int>(int64_t{p.height} * (y + 1) / h);
      for (int c = 0; c < 3; ++c) {
        int64_t sum = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx) sum += flat(sx, sy, c);
        // The average is truncated, not rounded: a box with the sum 7 over 4 pixels gives 1.
        out.rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(sum / ((x1 - x0) * (y1 - y0)));
      }
    }
  }
  return out;
}

// The sizes cover different box shapes: 1000 × 777 has boxes of uneven size, 1440 × 960 has exact
// 2 × 2 boxes, 2 × 1500 merges both columns into one, and 500 × 300 and 1 × 1 are not scaled at
// all. The fixed seed makes each run use the same pixels.
TEST(Fitter, MatchesThePlainBoxAverageOverRandomPixels) {
  std::mt19937 random(7);
  for (auto [w, h] : {std::pair{1000, 777}, {1440, 960}, {721, 3}, {2, 1500}, {500, 300}, {1, 1}}) {
    Pixels p = Pixels::Filled(w, h, {});
    for (uint8_t& v : p.rgba) v = static_cast<uint8_t>(random());
    // Index 3 is the first alpha byte and 16 bytes are four pixels, so every fourth pixel becomes
    // opaque.
    for (size_t i = 3; i < p.rgba.size(); i += 16) p.rgba[i] = 255;  // some opaque pixels among them
    Fitter fitter(w, h);
    // Rows go in one at a time from the top, w × 4 bytes each, and the picture is taken only after
    // the last one.
    for (int y = 0; y < h; ++y) fitter.AddRGBA(p.rgba.data() + static_cast<size_t>(y) * w * 4);
    Picture got = fitter.Take();
    Picture want = Reference(p);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    // Equality is exact: a difference of one level in one channel fails the case, so the Fitter
    // must round like Reference both when flattening and when averaging.
    EXPECT_TRUE(got.rgb == want.rgb) << w << "x" << h;
  }
}

// Reads one pixel without a bounds check, so x and y must lie inside the picture. In a picture 720
// wide, (180, 240) starts at byte (240 × 720 + 180) × 3 = 518940.
Colour Sample(const Picture& p, int x, int y) {
  const uint8_t* px = p.rgb.data() + (static_cast<size_t>(y) * p.width + x) * 3;
  return {px[0], px[1], px[2]};
}

void ExpectNear(Colour got, Colour want, int tolerance, const std::string& where) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

// 1440 × 960: the left half opaque red-brown, the top right transparent, the bottom right a
// half-transparent blue. Over white that is (200, 30, 40), white and (127, 127, 255).
Pixels Quarters(bool alpha) {
  Pixels p = Pixels::Filled(1440, 960, {200, 30, 40});
  // The transparent area hides a strong green, so a decoder that dropped the alpha would show
  // green here instead of white.
  p.Fill(720, 0, 1440, 480, alpha ? Colour{10, 200, 10, 0} : Colour{255, 255, 255});
  // The opaque variant holds the blended result already: red is (0 × 128 + 255 × 127 + 127) / 255
  // = 127 and blue stays 255.
  p.Fill(720, 480, 1440, 960, alpha ? Colour{0, 0, 255, 128} : Colour{127, 127, 255});
  return p;
}

// The 1440 × 960 source halves exactly to 720 × 480, and each sample lies in the middle of its
// area: (540, 120) comes from around (1080, 240). Edges, where lossy formats blur, therefore stay
// out of the comparison.
TEST(DecodeFitted, EveryKindOfFileGivesTheSamePictureOverWhite) {
  using phototest::JPEGKind;
  using phototest::PNGKind;
  // The alpha picture goes to the formats that can carry it. RGB PNG and JPEG get the picture
  // already flattened, so the same three colours are expected from all of them.
  Pixels alpha = Quarters(true), opaque = Quarters(false);
  struct Case {
    const char* name;
    std::string bytes;
    // Largest difference allowed per channel: 0 where neither blending nor lossy coding takes
    // part, more for the lossy formats.
    int tolerance;
  } cases[] = {
      {"png rgba", phototest::PNG(alpha, PNGKind::kRGBA8), 1},
      {"png rgb", phototest::PNG(opaque, PNGKind::kRGB8), 0},
      {"png palette", phototest::PNG(alpha, PNGKind::kPalette), 1},
      {"png 16-bit", phototest::PNG(alpha, PNGKind::kRGBA16), 1},
      {"webp lossless", phototest::WebP(alpha, true), 1},
      {"webp lossy", phototest::WebP(alpha, false), 12},
      {"jpeg", phototest::JPEG(opaque), 6},
      {"jpeg progressive", phototest::JPEG(opaque, 95, JPEGKind::kRGB, true), 6},
      {"jpeg cmyk", phototest::JPEG(opaque, 95, JPEGKind::kCMYK), 8},
      {"jpeg ycck", phototest::JPEG(opaque, 95, JPEGKind::kYCCK), 8},
  };
  for (const Case& c : cases) {
    auto got = DecodeFitted(c.bytes);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    ASSERT_EQ(got->width, 720) << c.name;
    ASSERT_EQ(got->height, 480) << c.name;
    ExpectNear(Sample(*got, 180, 240), {200, 30, 40}, c.tolerance, std::string(c.name) + " left");
    ExpectNear(Sample(*got, 540, 120), {255, 255, 255}, c.tolerance, std::string(c.name) + " transparent");
    ExpectNear(Sample(*got, 540, 360), {127, 127, 255}, c.tolerance, std::string(c.name) + " half-transparent");
  }
}

// At 30 × 20 nothing is scaled. Sample reads three bytes per pixel, so the single grey channel
// must have been spread over all three.
TEST(DecodeFitted, GreyJPEGBecomesRGB) {
  auto got = DecodeFitted(phototest::JPEG(Pixels::Filled(30, 20, {90, 90, 90}), 95, phototest::JPEGKind::kGray));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->width, 30);
  ExpectNear(Sample(*got, 15, 10), {90, 90, 90}, 2, "grey");
}

TEST(DecodeFitted, RefusesWhatIsNotAWholeJPEGPNGOrWebP) {
  // Cutting these files in half leaves their headers readable, so the refusal has to come from the
  // pixel data. libjpeg by itself only warns about an early end and fills in the rest.
  std::string jpeg = phototest::JPEG(Quarters(false));
  std::string png = phototest::PNG(Quarters(true));
  std::string webp = phototest::WebP(Quarters(true), true);
  const std::string prefix = "photos: this file is not a JPEG, PNG or WebP image: ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // the whole cause, or "" to check only the prefix
  } cases[] = {
      {"gif", phototest::GIF(), "unknown format"},
      {"bmp", phototest::BMP(), "unknown format"},
      {"text", "hello", "unknown format"},
      {"riff without webp", "RIFF\x04\0\0\0WAVE", "unknown format"},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), "libjpeg: Premature end of JPEG file"},
      {"jpeg header only", jpeg.substr(0, 200), ""},
      {"truncated png", png.substr(0, png.size() / 2), ""},
      {"png signature only", png.substr(0, 8), ""},
      {"truncated webp", webp.substr(0, webp.size() / 2), ""},
      {"webp header only", webp.substr(0, 20), ""},
  };
  for (const Case& c : cases) {
    auto got = DecodeFitted(c.bytes);
    ASSERT_FALSE(got) << c.name;
    const std::string& text = got.error().Message();
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.name << ": " << text;
    if (!c.reason.empty()) {
      EXPECT_EQ(text, prefix + c.reason) << c.name;
    }
  }
}

// The cases exceed the limits in different ways. 16385 × 1 breaks only the side limit, while 10000
// × 5001 has both sides allowed but comes to 50,010,000 pixels.
TEST(DecodeFitted, BombsAreRefusedFromTheirHeaderWithoutAllocatingTheirCanvas) {
  std::string small_jpeg = phototest::JPEG(Pixels::Filled(16, 16, {1, 2, 3}));
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"png 100000x100000 of 12 MiB", phototest::PNGBomb(100000, 100000, 12 * 1024 * 1024),
       "photos: the image is too large to process (100000x100000)"},
      {"png side over 16384", phototest::PNGBomb(16385, 1, 4096),
       "photos: the image is too large to process (16385x1)"},
      {"png over 50 megapixels", phototest::PNGBomb(10000, 5001, 4096),
       "photos: the image is too large to process (10000x5001)"},
      {"jpeg 65000x65000", phototest::JPEGClaiming(small_jpeg, 65000, 65000),
       "photos: the image is too large to process (65000x65000)"},
      {"webp 16384x16384", phototest::WebPHeaderClaiming(16384, 16384),
       "photos: the image is too large to process (16384x16384)"},
  };
  for (const Case& c : cases) {
    AllocationProbe probe;
    auto got = DecodeFitted(c.bytes);
    // Read before the assertions, whose own strings and messages could allocate too.
    size_t largest = probe.Largest();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
    // The bound of 1 MiB is also far below the 12 MiB of the first file, so even a full copy of
    // that file would fail the case.
    EXPECT_LT(largest, size_t{1} << 20) << c.name << ": an allocation of " << largest << " bytes";
  }
}

TEST(DecodeFitted, TheBudgetsEdgesAreInside) {
  // A side of exactly 16384 px is taken; so is exactly the pixel budget.
  auto wide = DecodeFitted(phototest::PNG(Pixels::Filled(16384, 1, {9, 9, 9})));
  ASSERT_TRUE(wide) << wide.error().Message();
  EXPECT_EQ(wide->width, 720);
  EXPECT_EQ(wide->height, 1);
  std::string png = phototest::PNG(Pixels::Filled(10, 10, {9, 9, 9}));
  // Ten by ten is 100 pixels: a budget of 100 takes it, and 99 refuses it.
  EXPECT_TRUE(DecodeFitted(png, Limits{100, 16384}));
  auto over = DecodeFitted(png, Limits{99, 16384});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "photos: the image is too large to process (10x10)");
}

TEST(EncodeJPEG, IsLibjpegAtQuality86) {
  Pixels p = Quarters(false);
  Picture picture{p.width, p.height, {}};
  // Copies three bytes out of every four, leaving out the alpha, because Picture holds packed RGB.
  for (size_t i = 0; i < p.rgba.size(); i += 4) picture.rgb.insert(picture.rgb.end(), &p.rgba[i], &p.rgba[i] + 3);
  auto ours = EncodeJPEG(picture);
  ASSERT_TRUE(ours) << ours.error().Message();
  // Compares whole files, so any other encoder setting that changes the output fails here as well,
  // not just the quality.
  EXPECT_TRUE(*ours == phototest::JPEG(p, 86)) << "the bytes differ from libjpeg's own at quality 86";

  // A picture of 0 × 0 must come back as an error. The 18 below is the length of the prefix
  // "photos: encoding: ".
  auto empty = EncodeJPEG(Picture{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message().substr(0, 18), "photos: encoding: ");
}

}  // namespace
}  // namespace photos
