/*
 * Converts between the packed one-bit raster and an 8-bit grey PNG through libpng's simplified
 * in-memory API. Encoding widens each bit into a grey byte and writes the PNG in two calls.
 * Decoding has libpng convert any PNG to grey, then packs bytes darker than 128 back into bits.
 */
#include "hub-core/print/raster_png.hpp"

#include <png.h>

#include <cstring>

namespace hub_core::print {

std::optional<std::vector<std::uint8_t>> encode_raster_png(const RasterImage& image) {
  if (!raster_is_consistent(image) || !raster_size_allowed(image.width, image.height)) return std::nullopt;
  // Every dot starts as paper (0xFF); only ink bits are set to 0 below.
  std::vector<std::uint8_t> grey(std::size_t(image.width) * image.height, 0xFF);
  const std::size_t row_bytes = static_cast<std::size_t>(raster_row_bytes(image.width));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Bits are packed most significant first: x = 10 reads byte 1 of the row with mask 0x80 >> 2
      // = 0x20.
      if (image.bytes[y * row_bytes + (x >> 3)] & (0x80u >> (x & 7)))
        grey[std::size_t(y) * image.width + x] = 0;
    }
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the needed byte count in `size`; the second call writes
  // into a buffer of that size.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, grey.data(), 0, nullptr)) return std::nullopt;
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, grey.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<RasterImage> decode_raster_png(std::span<const std::uint8_t> bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  // Checked from the header alone, before any pixel buffer is allocated.
  if (!raster_size_allowed(png.width, png.height)) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Asking for grey makes libpng convert colour, palette or alpha input, so one threshold serves
  // any PNG.
  png.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, grey.data(), 0, nullptr)) return std::nullopt;
  auto image = make_blank_raster(png.width, png.height);
  if (!image) return std::nullopt;
  const std::size_t row_bytes = static_cast<std::size_t>(raster_row_bytes(image->width));
  for (std::uint32_t y = 0; y < image->height; ++y) {
    for (std::uint32_t x = 0; x < image->width; ++x) {
      if (grey[std::size_t(y) * image->width + x] < 128) {
        image->bytes[y * row_bytes + (x >> 3)] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      }
    }
  }
  return std::move(*image);
}

}  // namespace hub_core::print
