/*
 * Helpers for checking 1-bit raster images in tests: a rasterizer made once and shared, dot
 * queries and counts, the bounding box of ink in a band of rows, and comparison with a golden PNG
 * under the test-data folder. The golden check encodes the image to PNG and rewrites the golden
 * when the update-goldens variable is `1`. Otherwise it decodes the golden and counts differing
 * dots, and on failure it writes the actual image to the working folder.
 */
#include "hub-core/testing/raster_testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hub-core/print/raster_png.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::testing {

print::Rasterizer& shared_rasterizer() {
  // Made on first use and shared by later tests; a failure to create it aborts the test program,
  // since no later test could rasterize.
  static print::Rasterizer rasterizer = [] {
    auto made = print::new_rasterizer();
    if (!made) {
      ADD_FAILURE() << "rasterizer: " << print::raster_error_code(made.error());
      std::abort();
    }
    return std::move(*made);
  }();
  return rasterizer;
}

bool ink_at(const print::RasterImage& image, std::uint32_t x, std::uint32_t y) {
  const auto row_bytes = print::raster_row_bytes(image.width);
  // Rows are packed most significant bit first, `raster_row_bytes(width)` bytes each; x 10 lies in
  // byte 1 of its row under mask 0x20. Nothing checks bounds, so x and y must lie inside the
  // image.
  return (image.bytes[y * row_bytes + x / 8] & (0x80u >> (x % 8))) != 0;
}

std::uint64_t ink_count(const print::RasterImage& image) {
  std::uint64_t n = 0;
  for (auto b : image.bytes) n += std::popcount(b);
  return n;
}

InkBox ink_box(const print::RasterImage& image, std::uint32_t row_begin, std::uint32_t row_end) {
  // Starts inverted so the first inked dot sets all four sides; a `row_end` past the height is
  // clamped.
  InkBox box{.left = INT64_MAX, .top = INT64_MAX, .right = -1, .bottom = -1};
  row_end = std::min(row_end, image.height);
  for (std::uint32_t y = row_begin; y < row_end; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (!ink_at(image, x, y)) continue;
      box.left = std::min<std::int64_t>(box.left, x);
      box.right = std::max<std::int64_t>(box.right, x);
      box.top = std::min<std::int64_t>(box.top, y);
      box.bottom = std::max<std::int64_t>(box.bottom, y);
    }
  }
  // No ink leaves right at -1, giving a default box.
  if (box.right < 0) return InkBox{};
  return box;
}

::testing::AssertionResult matches_png_golden(const print::RasterImage& image,
                                              const std::string& relative_path) {
  const std::filesystem::path golden = testdata_dir() / relative_path;
  const auto png = print::encode_raster_png(image);
  if (!png) return ::testing::AssertionFailure() << "image cannot be encoded as PNG";
  const char* update = std::getenv("TAVRO_UPDATE_GOLDENS");
  // Update mode writes the golden and passes without comparing; whether the write succeeded is not
  // checked.
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return ::testing::AssertionSuccess() << "golden written";
  }
  auto write_actual = [&] {
    // Named after the golden's stem in the current folder, so `receipt.png` gives
    // `receipt.actual.png`.
    const auto actual = std::filesystem::current_path() / (golden.stem().string() + ".actual.png");
    std::ofstream(actual, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return actual;
  };
  if (!std::filesystem::exists(golden)) {
    return ::testing::AssertionFailure() << "no golden " << golden << "; actual image in " << write_actual()
                                         << " (TAVRO_UPDATE_GOLDENS=1 writes it)";
  }
  const std::string bytes = read_file(golden);
  const auto expected =
      print::decode_raster_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!expected) return ::testing::AssertionFailure() << golden << " is not a readable PNG";
  if (expected->width != image.width || expected->height != image.height) {
    return ::testing::AssertionFailure()
           << "size " << image.width << "x" << image.height << ", golden " << expected->width << "x"
           << expected->height << "; actual in " << write_actual();
  }
  std::uint64_t differing = 0;
  // Equal sizes let both byte arrays be walked with one index; each set bit of the XOR is one
  // differing dot.
  for (std::size_t i = 0; i < image.bytes.size(); ++i)
    differing += std::popcount(std::uint8_t(image.bytes[i] ^ expected->bytes[i]));
  // Allows 1% of the golden's inked dots, at least 8: a golden with 5000 inked dots allows 50
  // differing dots, one with 300 allows 8.
  const std::uint64_t allowed = std::max<std::uint64_t>(8, ink_count(*expected) / 100);
  if (differing > allowed) {
    return ::testing::AssertionFailure() << differing << " dots differ from " << golden << " (at most "
                                         << allowed << "); actual in " << write_actual();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace hub_core::testing
