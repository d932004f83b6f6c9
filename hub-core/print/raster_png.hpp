// PNG form of a raster image, for golden files and for looking at what a
// printer would get. Ink is black, paper white (8-bit grey).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hub-core/print/raster_image.hpp"

namespace hub_core::print {

// nullopt only when the image is inconsistent or libpng fails.
std::optional<std::vector<std::uint8_t>> encode_raster_png(const RasterImage& image);

// Any PNG libpng reads; a dot is ink where its grey value is below 128. nullopt
// for bytes that are not a PNG or an image larger than the raster limits.
std::optional<RasterImage> decode_raster_png(std::span<const std::uint8_t> png);

}  // namespace hub_core::print
