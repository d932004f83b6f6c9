// The 1-bit picture that every printed receipt, ticket, label and test page
// becomes before it is encoded for the printer.
//
// A plain value: build it with `make_blank_raster` (which refuses sizes that
// would exhaust memory) or take it from the rasteriser; any thread may hold
// one, nothing in it is shared.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace hub_core::print {

// Rows top first, each ceil(width / 8) bytes; the leftmost dot is the most
// significant bit of a row's first byte, 1 = ink. The unused low bits of a
// row's last byte are 0. `bytes` holds exactly height * row bytes.
struct RasterImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const RasterImage&, const RasterImage&) = default;
};

constexpr std::uint64_t raster_row_bytes(std::uint32_t width) {
  return (std::uint64_t{width} + 7) / 8;
}

// Widest image we make: the most a printer raster command can describe
// (65,535 bytes per row).
inline constexpr std::uint32_t kMaxRasterWidth = 524'280;
// Most dots in one image or one drawing buffer (32 Mi dots: 4 MiB packed,
// about 7 m of 80 mm paper). Sizes from a request are checked against it
// before anything is allocated.
inline constexpr std::uint64_t kMaxRasterDots = std::uint64_t{1} << 25;

enum class RasterError : std::uint8_t {
  TooLarge,        // "RASTER_TOO_LARGE"
  FontLoadFailed,  // "RASTER_FONT_LOAD_FAILED": the compiled-in faces could not be read
};

std::string_view raster_error_code(RasterError error);

// Whether an image of that size may be made; 64-bit so no product wraps.
constexpr bool raster_size_allowed(std::uint64_t width, std::uint64_t height) {
  return width <= kMaxRasterWidth && height <= kMaxRasterDots && width * height <= kMaxRasterDots;
}

// An all-white image, or TooLarge when `raster_size_allowed` says no.
std::expected<RasterImage, RasterError> make_blank_raster(std::uint32_t width, std::uint32_t height);

// Whether the byte count matches the declared size (the encoders rely on it).
bool raster_is_consistent(const RasterImage& image);

}  // namespace hub_core::print
