// Print documents: the list of lines that receipts, kitchen tickets and the
// test page are laid out as, and `render_document`, which stacks them into
// one 1-bit image as wide as the paper.
//
// Lines are plain values. `render_document` uses the rasterizer exclusively,
// like every rasterizer call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "hub-core/print/raster_image.hpp"
#include "hub-core/print/rasterizer.hpp"

namespace hub_core::print {

// Where a visual line of a text starts.
enum class LineAlign : std::uint8_t {
  Auto = 0,    // right-aligned when the line runs right to left, else left
  Left = 1,    // at the left margin
  Center = 2,  // centred on the full paper width
  Right = 3,   // right-aligned to the right margin
};

// Text sizes are multiples of this many pixels (size 1 = 24 px, size 2 = 48 px).
inline constexpr float kPixelsPerSize = 24.0f;

// One paragraph wrapped to the content width. Size 0 prints as size 1.
struct TextLine {
  std::string text{};
  bool bold = false;
  bool invert = false;  // the whole band white on black
  LineAlign align = LineAlign::Auto;
  std::uint8_t size = 1;
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

// A label and a value on one row: the primary wraps, the secondary does not.
// rtl true puts the primary at the right edge; absent follows the direction
// of the primary's first visual line.
struct ColumnsLine {
  std::string primary{};
  std::string secondary{};
  bool bold = false;
  std::optional<bool> rtl = std::nullopt;
  std::uint8_t size = 1;
  friend bool operator==(const ColumnsLine&, const ColumnsLine&) = default;
};

// A dashed separator.
struct RuleLine {
  friend bool operator==(const RuleLine&, const RuleLine&) = default;
};

using PrintLine = std::variant<TextLine, ColumnsLine, RuleLine>;

// Geometry of a document on paper `width` dots wide.
inline constexpr std::uint32_t kDocumentMargin = 4;  // dots left and right; rows above and below
inline constexpr float kColumnsGap = 12.0f;          // between primary and secondary
inline constexpr float kPrimaryMinShare = 0.3f;      // of the content width
inline constexpr std::uint32_t kRuleBlockRows = 10;

// Content width: paper width less both margins.
inline float content_width(std::uint32_t paper_width) {
  return float(paper_width) - 8.0f;
}

// Wrap width of a Columns row's primary text beside a secondary text
// `secondary_width` wide: max(C - S - 12, 0.3 * C).
float columns_primary_wrap_width(std::uint32_t paper_width, float secondary_width);

// Rows of a text block: ceil(max(lines, 1) * line height) + 2, in single precision.
std::uint32_t text_block_rows(std::size_t lines, float line_height);

// The image of the lines on paper `paper_width` dots wide: 4 blank rows, one
// block per line, 4 blank rows. Refuses (TooLarge) a width or a total size
// that `raster_size_allowed` does not allow, before the block is allocated.
std::expected<RasterImage, RasterError> render_document(Rasterizer& rasterizer,
                                                        std::span<const PrintLine> lines,
                                                        std::uint32_t paper_width);

}  // namespace hub_core::print
