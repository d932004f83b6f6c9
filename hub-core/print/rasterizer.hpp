// The text rasteriser: lays out one text with the compiled-in faces of IBM
// Plex Sans Arabic (shaping, bidirectional reordering, line breaking) and draws
// its glyphs into 1-bit images.
//
// One `Rasterizer` serves a whole print service and keeps its glyph cache for
// its lifetime. It is not thread-safe: every call that takes it by non-const
// reference must hold it exclusively (the print service renders one job at a
// time under its render lock). Layouts and images are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/print/raster_image.hpp"

namespace hub_core::print {

// A dot is ink when its glyph coverage is above this.
inline constexpr std::uint8_t kInkCoverageThreshold = 99;

struct TextLayout;

class Rasterizer {
 public:
  Rasterizer(Rasterizer&&) noexcept;
  Rasterizer& operator=(Rasterizer&&) noexcept;
  ~Rasterizer();

  // For tests only. "IBM Plex Sans Arabic": the typographic family name of
  // the faces.
  const std::string& TEST_family() const;
  // For tests only. "en-US": the locale of shaping and line breaking.
  const std::string& TEST_locale() const;
  // For tests only. Glyph masks rasterised so far (one per glyph, size,
  // weight and sub-dot offset); the cache is never cleared.
  std::size_t TEST_cached_glyph_count() const;

 private:
  // The shaping and rasterising state, defined in rasterizer.cpp and used
  // only by the functions below that lay out and draw.
  struct Impl;

  explicit Rasterizer(std::unique_ptr<Impl> impl);
  friend std::expected<Rasterizer, RasterError> new_rasterizer();
  friend TextLayout rasterize_text_line(Rasterizer& rasterizer, std::string_view text, float pixel_size,
                                        bool bold, bool wrap, float wrap_width);
  friend void draw_layout_line(Rasterizer& rasterizer, const TextLayout& layout, std::size_t line, float ox,
                               float oy, RasterImage& image, bool erase);

  std::unique_ptr<Impl> impl_;
};

// Loads the Medium face, then the Bold face, from the compiled-in bytes. Fails
// with FontLoadFailed only when those bytes cannot be read (a broken build),
// so that a job never prints a blank page as if it had worked.
std::expected<Rasterizer, RasterError> new_rasterizer();

// One glyph placed on its visual line: x from the line's start (pen position),
// y_offset upwards from the baseline, advance along the line, all in pixels.
struct PositionedGlyph {
  std::uint32_t glyph_id = 0;
  float x = 0;
  float x_offset = 0;
  float y_offset = 0;
  float advance = 0;
};

struct VisualLine {
  std::vector<PositionedGlyph> glyphs;  // left to right as printed
  float baseline = 0;                   // pixels below the top of the text block
  bool rtl = false;
};

struct LineExtent {
  float left = 0;   // smallest glyph x
  float right = 0;  // largest glyph x + advance
  bool rtl = false;
  float width() const { return right - left; }
};

struct TextLayout {
  std::vector<VisualLine> lines;    // top to bottom; at least one, maybe without glyphs
  std::vector<LineExtent> extents;  // one per line
  float line_height = 0;
  float pixel_size = 0;
  bool bold = false;
};

// Line height for a pixel size: round(1.34 * size) in single precision, half
// away from zero (32 for 24 px, 64 for 48 px).
float line_height_for(float pixel_size);

// The text as it is shaped: every CR, LF, tab and other paragraph separator
// becomes a space, and a text with
// Arabic letters gets a leading RIGHT-TO-LEFT MARK and each percentage ("14%",
// "12.5%", "12,5%") enclosed in LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL
// ISOLATE, unless it already follows an opening isolate. A run of combining
// marks keeps its first 30 (`limit_non_starter_runs`). UTF-8 in and out;
// malformed UTF-8 becomes U+FFFD.
std::string prepare_layout_text(std::string_view text);

// Lays out one paragraph at `pixel_size` (below 1 counts as 1, above 1024 as
// 1024). With `wrap`,
// lines break at word boundaries, and inside a word only when the word alone
// is wider than max(wrap_width, 0); trailing spaces at a line's end are not
// part of it. Without `wrap` the text is one line.
TextLayout rasterize_text_line(Rasterizer& rasterizer, std::string_view text, float pixel_size, bool bold,
                               bool wrap, float wrap_width);

// Draws visual line `line` of `layout` into `image` with the pen at (ox, oy):
// a glyph lands at x = ox + glyph x, on the baseline y = oy. Dots whose
// coverage is above the threshold are set (or cleared, with `erase`); what
// falls outside the image is cut off. The image must be consistent.
void draw_layout_line(Rasterizer& rasterizer, const TextLayout& layout, std::size_t line, float ox, float oy,
                      RasterImage& image, bool erase = false);

// Draws `text` unwrapped into a label image starting at (x, y), right-aligned
// in the cell [x, x + cell_width] when its first line runs right to left (not
// clipped to the cell). Only sets ink. Returns the height of the text block,
// line height * max(lines, 1). Refuses (TooLarge, image untouched) a label
// whose size is not allowed or whose bytes do not match its size.
std::expected<float, RasterError> fit_label_text(Rasterizer& rasterizer, RasterImage& label, std::uint32_t x,
                                                 std::int32_t y, std::uint32_t cell_width,
                                                 std::string_view text, float pixel_size, bool bold);

// Packs one coverage byte per dot (row by row) into a 1-bit image: ink where
// (coverage > 99) differs from `invert`. Refuses a size that is not allowed
// or coverage shorter than width * height.
std::expected<RasterImage, RasterError> pack_bitmap(std::span<const std::uint8_t> coverage,
                                                    std::uint32_t width, std::uint32_t height, bool invert);

}  // namespace hub_core::print
