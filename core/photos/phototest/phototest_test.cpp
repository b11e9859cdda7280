// The test pictures are what their names promise: a JPEG decodes back to its size and colours,
// and the hostile files claim in their headers what the store's budget must refuse.
#include "core/photos/phototest/phototest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace phototest {
namespace {

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) | (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

TEST(Pictures, JPEGReadsBackAsPainted) {
  Pixels pixels = Pixels::Filled(40, 20, {200, 30, 30});
  pixels.Fill(20, 0, 40, 20, {30, 30, 200});
  Pixels back = DecodeJPEG(JPEG(pixels, 95));
  ASSERT_EQ(back.width, 40);
  ASSERT_EQ(back.height, 20);
  for (auto [x, want] : {std::pair{5, Colour{200, 30, 30}}, std::pair{35, Colour{30, 30, 200}}}) {
    Colour got = back.At(x, 10);
    EXPECT_LE(std::abs(got.r - want.r), 8) << x;
    EXPECT_LE(std::abs(got.b - want.b), 8) << x;
  }
}

TEST(Pictures, HostileFilesClaimTheirSizeInTheHeader) {
  const std::string bomb = PNGBomb(100000, 100000, 4096);
  EXPECT_EQ(bomb.size(), 4096u);
  ASSERT_EQ(bomb.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bomb.substr(12, 4), "IHDR");
  EXPECT_EQ(BigEndian32(bomb, 16), 100000u);
  EXPECT_EQ(BigEndian32(bomb, 20), 100000u);
  EXPECT_EQ(GIF().substr(0, 3), "GIF");
  EXPECT_EQ(BMP().substr(0, 2), "BM");
}

}  // namespace
}  // namespace phototest
