/*
 * Stacks a list of print lines into one 1-bit image as wide as the paper. render_document drives a
 * file-local DocumentBuilder in a fixed order: a blank top margin, then one block per line chosen
 * by the variant's type, then a blank bottom margin. Each builder method asks block() for a zeroed
 * block of the right height. block() checks the whole document's size first; the method then draws
 * into the block and appends its bytes below the rows already built. The first refused block ends
 * the call with its error, and no partial image is returned.
 */
#include "hub-core/print/print_document.hpp"

#include <algorithm>
#include <cmath>

namespace hub_core::print {
namespace {

// Sets the image's every dot, leaving a row's unused low bits at 0.
void fill_ink(RasterImage& image) {
  const std::size_t row_bytes = static_cast<std::size_t>(raster_row_bytes(image.width));
  // Zero width gives zero bytes per row; returning here keeps the row_bytes - 1 index below from
  // wrapping.
  if (row_bytes == 0) return;
  const unsigned spare = unsigned(row_bytes * 8 - image.width);
  // For width 381: 48 row bytes and 3 spare bits, so the last byte is 0xF8.
  const auto last = static_cast<std::uint8_t>(0xFFu << spare);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Relies on bytes holding height whole rows, as make_blank_raster makes them.
    std::uint8_t* dst = image.bytes.data() + std::size_t(row) * row_bytes;
    std::fill_n(dst, row_bytes, std::uint8_t{0xFF});
    dst[row_bytes - 1] = last;
  }
}

// Gives 0 when the layout has no extents, as for an empty secondary text.
float widest_line(const TextLayout& layout) {
  float widest = 0;
  for (const LineExtent& e : layout.extents) widest = std::max(widest, e.width());
  return widest;
}

float pixel_size_of(std::uint8_t size) {
  // Size 0 is raised to 1, so sizes 0 and 1 both give 24 px and size 2 gives 48 px.
  return float(std::max<std::uint8_t>(size, 1)) * kPixelsPerSize;
}

// Holds the growing document: image_ starts at the paper width with no rows, and each drawing
// method adds exactly one block at the bottom. finish moves the image out, so the builder is used
// once.
class DocumentBuilder {
 public:
  DocumentBuilder(Rasterizer& rasterizer, std::uint32_t width) : rasterizer_(rasterizer), width_(width) {
    image_.width = width;
  }

  // A blank block of `rows` rows, or TooLarge when the document would pass
  // the size limit with it.
  std::expected<RasterImage, RasterError> block(std::uint64_t rows) const {
    // Counts in 64 bits the rows already built, this block and the closing margin, so a line is
    // refused when the bottom margin would no longer fit. A paper width over kMaxRasterWidth fails
    // here on the first call.
    if (!raster_size_allowed(width_, std::uint64_t{image_.height} + rows + kDocumentMargin)) {
      return std::unexpected(RasterError::TooLarge);
    }
    // The cast keeps rows intact because the check above bounds the total height by
    // kMaxRasterDots.
    return make_blank_raster(width_, static_cast<std::uint32_t>(rows));
  }

  void append(const RasterImage& block) {
    // Plain concatenation works because every block is width_ wide and so has the same row size as
    // image_.
    image_.bytes.insert(image_.bytes.end(), block.bytes.begin(), block.bytes.end());
    image_.height += block.height;
  }

  std::expected<void, RasterError> blank_rows(std::uint32_t rows) {
    auto b = block(rows);
    if (!b) return std::unexpected(b.error());
    append(*b);
    return {};
  }

  std::expected<void, RasterError> text(const TextLine& line) {
    const float w = float(width_);
    // Wrapped to the paper width less 8, leaving 4 dots on each side.
    const TextLayout layout = rasterize_text_line(rasterizer_, line.text, pixel_size_of(line.size), line.bold,
                                                  true, content_width(width_));
    auto b = block(text_block_rows(layout.lines.size(), layout.line_height));
    if (!b) return std::unexpected(b.error());
    // The band is inked before any glyph is drawn, and line.invert is then passed on to each
    // drawing call.
    if (line.invert) fill_ink(*b);
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
      const LineExtent& e = layout.extents[i];
      const float lw = e.width();
      // x is where the line's ink starts; an align value outside the four cases keeps 4. For Right
      // on 576 dots with a 100-dot line, x = 472, so the ink ends at 572, the right margin. Center
      // uses the whole paper width, not the content width.
      float x = 4.0f;
      switch (line.align) {
        case LineAlign::Auto: x = e.rtl ? w - 4.0f - lw : 4.0f; break;
        case LineAlign::Left: x = 4.0f; break;
        case LineAlign::Center: x = (w - lw) * 0.5f; break;
        case LineAlign::Right: x = w - 4.0f - lw; break;
      }
      // Subtracting e.left puts the extent's left edge, not the pen origin, at x. The + 1 drops
      // the baseline one row inside a block that has 2 rows more than its lines need.
      draw_layout_line(rasterizer_, layout, i, x - e.left, layout.lines[i].baseline + 1.0f, *b, line.invert);
    }
    append(*b);
    return {};
  }

  std::expected<void, RasterError> columns(const ColumnsLine& line) {
    const float w = float(width_);
    const float px = pixel_size_of(line.size);
    // The secondary is laid out unwrapped, and its widest line fixes the room left for the
    // primary.
    const TextLayout secondary = rasterize_text_line(rasterizer_, line.secondary, px, line.bold, false, 0.0f);
    const float s = widest_line(secondary);
    const TextLayout primary = rasterize_text_line(rasterizer_, line.primary, px, line.bold, true,
                                                   columns_primary_wrap_width(width_, s));
    // With rtl absent, an empty primary counts as left to right.
    const bool rtl = line.rtl.value_or(!primary.extents.empty() && primary.extents.front().rtl);
    // The taller column sets the block height, and each column counts at least one line; the + 2
    // matches text_block_rows.
    const float rows =
        std::max(float(std::max<std::size_t>(primary.lines.size(), 1)) * primary.line_height,
                 float(std::max<std::size_t>(secondary.lines.size(), 1)) * secondary.line_height);
    auto b = block(static_cast<std::uint64_t>(std::ceil(rows)) + 2);
    if (!b) return std::unexpected(b.error());
    for (std::size_t i = 0; i < primary.lines.size(); ++i) {
      const LineExtent& e = primary.extents[i];
      const float x = rtl ? w - 4.0f - e.width() : 4.0f;
      draw_layout_line(rasterizer_, primary, i, x - e.left, primary.lines[i].baseline + 1.0f, *b);
    }
    // Every secondary line uses the first line's left offset and the widest line's x, so all of
    // them start at the same x.
    const float first_left = secondary.extents.empty() ? 0.0f : secondary.extents.front().left;
    // Left to right on 576 dots with s = 100: sx = 472, so the widest secondary line ends at the
    // right margin. Right to left puts it at the left margin instead.
    const float sx = rtl ? 4.0f : w - 4.0f - s;
    for (std::size_t i = 0; i < secondary.lines.size(); ++i) {
      draw_layout_line(rasterizer_, secondary, i, sx - first_left, secondary.lines[i].baseline + 1.0f, *b);
    }
    append(*b);
    return {};
  }

  std::expected<void, RasterError> rule() {
    auto b = block(kRuleBlockRows);
    if (!b) return std::unexpected(b.error());
    const std::size_t row_bytes = static_cast<std::size_t>(raster_row_bytes(width_));
    // Dashes of 6 dots, phased on x = 0, from x = 4 to W - 5.
    for (std::uint32_t row : {4u, 5u}) {
      std::uint8_t* dst = b->bytes.data() + std::size_t(row) * row_bytes;
      // For width 9 only x = 4 passes, giving one dot per row; widths of 8 or less draw nothing.
      for (std::uint32_t x = 4; x + 4 < width_; ++x) {
        // 0x80 >> (x & 7) selects dot x because the leftmost dot is a byte's high bit. Dots 0-5
        // form a dash, so the rule opens with the 2-dot stub 4-5.
        if ((x / 6) % 2 == 0) dst[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      }
    }
    append(*b);
    return {};
  }

  RasterImage finish() && { return std::move(image_); }

 private:
  Rasterizer& rasterizer_;
  std::uint32_t width_;
  RasterImage image_;
};

}  // namespace

// On 576 dots with S = 100: C = 568, and 568 - 100 - 12 = 456 beats 0.3 × 568 = 170.4, so the
// result is 456.
float columns_primary_wrap_width(std::uint32_t paper_width, float secondary_width) {
  const float c = content_width(paper_width);
  return std::max(c - secondary_width - kColumnsGap, kPrimaryMinShare * c);
}

std::uint32_t text_block_rows(std::size_t lines, float line_height) {
  // (3, 27) gives ceil(81) + 2 = 83, (1, 23.5) gives 24 + 2 = 26, and (0, 32) counts one line,
  // giving 34.
  const float rows = float(std::max<std::size_t>(lines, 1)) * line_height;
  return static_cast<std::uint32_t>(std::ceil(rows)) + 2;
}

std::expected<RasterImage, RasterError> render_document(Rasterizer& rasterizer,
                                                        std::span<const PrintLine> lines,
                                                        std::uint32_t paper_width) {
  DocumentBuilder doc(rasterizer, paper_width);
  // The top margin comes first, so an over-wide paper is refused before any line is laid out.
  if (auto ok = doc.blank_rows(kDocumentMargin); !ok) return std::unexpected(ok.error());
  for (const PrintLine& line : lines) {
    std::expected<void, RasterError> ok = std::visit(
        [&](const auto& l) -> std::expected<void, RasterError> {
          using T = std::decay_t<decltype(l)>;
          if constexpr (std::is_same_v<T, TextLine>) {
            return doc.text(l);
          } else if constexpr (std::is_same_v<T, ColumnsLine>) {
            return doc.columns(l);
          } else {
            return doc.rule();
          }
        },
        line);
    // The first failing line ends the document with its error.
    if (!ok) return std::unexpected(ok.error());
  }
  if (auto ok = doc.blank_rows(kDocumentMargin); !ok) return std::unexpected(ok.error());
  return std::move(doc).finish();
}

}  // namespace hub_core::print
