/*
 * Checks the byte counts of blank images, the refusal of oversized images and the byte count
 * check.
 */
#include "hub-core/print/raster_image.hpp"

#include <gtest/gtest.h>

namespace hub_core::print {
namespace {

TEST(RasterImage, BlankImageHasWholeRowsOfZeroBytes) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
  };
  // 100 dots need 13 bytes per row, so 3 rows give 39 bytes; a zero width or height gives no bytes
  // but is still allowed.
  for (const Case& c : {Case{576, 8, 576}, Case{100, 3, 39}, Case{1, 1, 1}, Case{0, 5, 0}, Case{9, 0, 0}}) {
    auto image = make_blank_raster(c.width, c.height);
    ASSERT_TRUE(image.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->bytes.size(), c.bytes);
    EXPECT_TRUE(raster_is_consistent(*image));
    for (auto b : image->bytes) ASSERT_EQ(b, 0);
  }
}

TEST(RasterImage, OversizedImagesAreRefusedBeforeAllocating) {
  // Products that wrap around in 32 bits must not slip through.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{65536, 65536},
                      {4'294'967'295u, 4'294'967'295u},
                      {kMaxRasterWidth + 1, 1},
                      {1, static_cast<std::uint32_t>(kMaxRasterDots + 1)},
                      {8192, 4097}}) {
    auto image = make_blank_raster(w, h);
    ASSERT_FALSE(image.has_value()) << w << "x" << h;
    EXPECT_EQ(raster_error_code(image.error()), "RASTER_TOO_LARGE");
  }
  // 8192 × 4096 is exactly 2^25, and kMaxRasterWidth × 64 = 33,553,920 stays under it.
  EXPECT_TRUE(make_blank_raster(8192, 4096).has_value());
  EXPECT_TRUE(make_blank_raster(kMaxRasterWidth, 64).has_value());
}

TEST(RasterImage, ConsistencyComparesBytesWithSize) {
  // 13 bytes per row × 2 rows = 26.
  RasterImage image{.width = 100, .height = 2, .bytes = std::vector<std::uint8_t>(26)};
  EXPECT_TRUE(raster_is_consistent(image));
  image.bytes.pop_back();
  EXPECT_FALSE(raster_is_consistent(image));
}

}  // namespace
}  // namespace hub_core::print
