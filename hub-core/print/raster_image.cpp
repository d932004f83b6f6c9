/*
 * Turns error values into code strings, makes all-zero images only after raster_size_allowed
 * agrees, and checks that an image's byte count matches its size.
 */
#include "hub-core/print/raster_image.hpp"

namespace hub_core::print {

std::string_view raster_error_code(RasterError error) {
  switch (error) {
    case RasterError::TooLarge: return "RASTER_TOO_LARGE";
    case RasterError::FontLoadFailed: return "RASTER_FONT_LOAD_FAILED";
  }
  // A value outside the enum falls back to the TooLarge code.
  return "RASTER_TOO_LARGE";
}

std::expected<RasterImage, RasterError> make_blank_raster(std::uint32_t width, std::uint32_t height) {
  if (!raster_size_allowed(width, height)) return std::unexpected(RasterError::TooLarge);
  RasterImage image;
  image.width = width;
  image.height = height;
  // The size check bounds the product at 2^25 dots, so the byte count fits.
  image.bytes.assign(static_cast<std::size_t>(raster_row_bytes(width) * height), 0);
  return image;
}

bool raster_is_consistent(const RasterImage& image) {
  return image.bytes.size() == raster_row_bytes(image.width) * std::uint64_t{image.height};
}

}  // namespace hub_core::print
