// Test helpers for anything that draws: one rasterizer for the whole test
// program, ink queries on raster images, and PNG golden files compared with a
// small tolerance (glyph pixels may move by a dot between FreeType versions).
//
// Test threads only; the rasterizer is not shared across threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hub-core/print/raster_image.hpp"
#include "hub-core/print/rasterizer.hpp"

namespace hub_core::testing {

// Created on first use; fails the program when the fonts cannot be loaded.
print::Rasterizer& shared_rasterizer();

bool ink_at(const print::RasterImage& image, std::uint32_t x, std::uint32_t y);
std::uint64_t ink_count(const print::RasterImage& image);

// Smallest box holding every inked dot of rows [row_begin, row_end);
// empty() when there is none.
struct InkBox {
  std::int64_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive
  bool empty() const { return right < left; }
};
InkBox ink_box(const print::RasterImage& image, std::uint32_t row_begin = 0,
               std::uint32_t row_end = UINT32_MAX);

// Compares with testdata/<relative_path>: same size and at most 1% of the
// golden's inked dots (and at least 8 dots) differing. With TAVRO_UPDATE_GOLDENS=1
// in the environment the golden is written instead. On a mismatch the actual
// image is written beside the build as <name>.actual.png for review.
::testing::AssertionResult matches_png_golden(const print::RasterImage& image,
                                              const std::string& relative_path);

}  // namespace hub_core::testing
