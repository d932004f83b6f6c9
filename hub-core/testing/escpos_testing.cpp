#include "hub-core/testing/escpos_testing.hpp"

#include "hub-core/print/escpos.hpp"

namespace hub_core::testing {

ParsedEscPos parse_escpos(std::span<const std::uint8_t> b) {
  ParsedEscPos out;
  std::size_t i = 0;
  // The last command was a full band of the hub's band height, so the next
  // band continues the same image.
  bool in_image = false;
  auto need = [&](std::size_t n) {
    if (i + n > b.size()) {
      out.error = "truncated command at " + std::to_string(i);
      return false;
    }
    return true;
  };
  auto event = [&](const char* name) {
    if (out.events.empty() || out.events.back() != name || std::string(name) != "text")
      out.events.push_back(name);
  };
  while (i < b.size() && out.error.empty()) {
    const std::uint8_t c = b[i];
    const bool band = c == 0x1D && i + 2 < b.size() && b[i + 1] == 0x76 && b[i + 2] == 0x30;
    if (!band) in_image = false;
    if (c == 0x1B) {
      if (!need(2)) break;
      if (b[i + 1] == 0x40) {
        event("init");
        i += 2;
      } else if (b[i + 1] == 0x70 && need(5)) {
        event("kick");
        i += 5;
      } else if (b[i + 1] == 0x61 && need(3)) {
        event("align");
        i += 3;
      } else if (out.error.empty()) {
        out.error = "unknown ESC command at " + std::to_string(i);
      }
    } else if (c == 0x1D) {
      if (!need(2)) break;
      if (band) {
        if (!need(8)) break;
        const std::uint32_t row_bytes = b[i + 4] | (b[i + 5] << 8);
        const std::uint32_t rows = b[i + 6] | (b[i + 7] << 8);
        const std::size_t size = std::size_t{row_bytes} * rows;
        i += 8;
        if (!need(size)) break;
        if (!in_image || out.images.back().width != row_bytes * 8) {
          out.images.push_back(print::RasterImage{.width = row_bytes * 8, .height = 0, .bytes = {}});
          event("image");
        }
        auto& image = out.images.back();
        image.height += rows;
        image.bytes.insert(image.bytes.end(), b.begin() + std::ptrdiff_t(i),
                           b.begin() + std::ptrdiff_t(i + size));
        i += size;
        in_image = rows == print::kEscPosBandRows;
      } else if (b[i + 1] == 0x56 && need(4)) {
        event("cut");
        i += 4;
      } else if (b[i + 1] == 0x28 && need(5) && b[i + 2] == 0x6B) {
        const std::size_t size = b[i + 3] | (b[i + 4] << 8);
        i += 5;
        if (!need(size)) break;
        if (size >= 3 && b[i] == 0x31 && b[i + 1] == 0x50) {
          out.qr_texts.emplace_back(b.begin() + std::ptrdiff_t(i + 3), b.begin() + std::ptrdiff_t(i + size));
        } else if (size == 3 && b[i] == 0x31 && b[i + 1] == 0x51) {
          event("qr");
        }
        i += size;
      } else if (out.error.empty()) {
        out.error = "unknown GS command at " + std::to_string(i);
      }
    } else if (c == 0x0A) {
      event("lf");
      out.text += '\n';
      ++i;
    } else if (c == 0x0C) {
      event("ff");
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out.error = "control byte " + std::to_string(c) + " at " + std::to_string(i);
    } else {
      event("text");
      out.text += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

}  // namespace hub_core::testing
