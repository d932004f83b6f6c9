// Test helper: reads an ESC/POS stream the hub wrote back into what a printer
// would do with it (images joined from their raster bands, QR contents, text,
// cuts and drawer kicks), refusing any byte it does not know.
//
// Pure; any test thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hub-core/print/raster_image.hpp"

namespace hub_core::testing {

struct ParsedEscPos {
  // One entry per command or run of text: "init", "image", "qr", "text",
  // "lf", "ff", "cut", "kick", "align".
  std::vector<std::string> events;
  std::vector<print::RasterImage> images;  // a band of 1,024 rows joined to the next
  std::vector<std::string> qr_texts;
  std::string text;   // every text byte and line feed, in order
  std::string error;  // empty when every byte was understood
};

ParsedEscPos parse_escpos(std::span<const std::uint8_t> bytes);

}  // namespace hub_core::testing
