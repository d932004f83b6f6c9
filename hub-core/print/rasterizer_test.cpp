/*
 * Exercises the text rasteriser and its helpers through a single shared `Rasterizer` from the
 * testing support, which keeps its glyph cache across tests. The tests cover how text is prepared
 * for shaping, laid out, wrapped and drawn, how labels are fitted into cells, and how coverage is
 * packed into 1-bit images. Expected values are either traced by hand (line heights, packed bytes)
 * or measured from other layouts, so the tests do not depend on the font's exact metrics. A last
 * test checks full Unicode upper-casing.
 */
#include "hub-core/print/rasterizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "hub-core/print/text_case.hpp"
#include "hub-core/testing/raster_testing.hpp"

namespace hub_core::print {
namespace {

using hub_core::testing::ink_box;
using hub_core::testing::ink_count;
using hub_core::testing::shared_rasterizer;

// Bidirectional controls in UTF-8, used to build the strings `prepare_layout_text` is expected to
// return: RIGHT-TO-LEFT MARK, LEFT-TO-RIGHT ISOLATE, FIRST STRONG ISOLATE and POP DIRECTIONAL
// ISOLATE.
constexpr std::string_view kRlm = "\u200F";
constexpr std::string_view kLri = "\u2066";
constexpr std::string_view kFsi = "\u2068";
constexpr std::string_view kPdi = "\u2069";

// Joins the pieces in order, so an expected string reads as its parts, with each control mark
// written where it falls.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// Width of `text` laid out as one unwrapped line: right minus left of its only extent. Trailing
// spaces are excluded, as the layout drops them.
float width_of(std::string_view text, float px = 24.0f, bool bold = false) {
  const TextLayout layout = rasterize_text_line(shared_rasterizer(), text, px, bold, false, 0.0f);
  return layout.extents.front().width();
}

TEST(Rasterizer, LoadsBothFacesUnderTheTypographicFamilyName) {
  Rasterizer& r = shared_rasterizer();
  EXPECT_EQ(r.TEST_family(), "IBM Plex Sans Arabic");
  EXPECT_EQ(r.TEST_locale(), "en-US");
  // The Bold face draws wider strokes than the Medium one.
  EXPECT_GT(width_of("Total due", 24, true), width_of("Total due", 24, false));
}

// Each pair is traced through round(1.34 * px): 24 gives 32.16, so 32; 48 gives 64.32, so 64; 20
// gives 26.8, so 27; 17 gives 22.78, so 23; 32 gives 42.88, so 43. The layout must carry the same
// value as `line_height_for`.
TEST(Rasterizer, LineHeightsRoundHalfAwayFromZero) {
  for (auto [px, h] :
       {std::pair{24.0f, 32.0f}, {48.0f, 64.0f}, {20.0f, 27.0f}, {17.0f, 23.0f}, {32.0f, 43.0f}}) {
    EXPECT_EQ(line_height_for(px), h) << px;
    EXPECT_EQ(rasterize_text_line(shared_rasterizer(), "x", px, false, false, 0).line_height, h) << px;
  }
}

// A percentage is isolated only in text that contains Arabic, and only when it does not already
// follow an opening isolate (LRI or FSI). A leading RLM is added whenever an Arabic letter is
// found anywhere in the text. Line and paragraph separators become one space each, so CR LF
// becomes two spaces.
TEST(Rasterizer, PreparesTextForShaping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ضريبة 14%", cat({kRlm, "ضريبة ", kLri, "14%", kPdi})},
      {"VAT 14%", "VAT 14%"},
      {"خصم 12.5%", cat({kRlm, "خصم ", kLri, "12.5%", kPdi})},
      {"خصم 12,5%", cat({kRlm, "خصم ", kLri, "12,5%", kPdi})},
      // A point followed straight by the sign is no percentage; nor is a
      // later digit of the same number.
      {"خصم 12.%", cat({kRlm, "خصم 12.%"})},
      {"رقم 5 و 10%", cat({kRlm, "رقم 5 و ", kLri, "10%", kPdi})},
      {"x1234%y عربي", cat({kRlm, "x", kLri, "1234%", kPdi, "y عربي"})},
      {cat({"خصم ", kLri, "14%", kPdi}), cat({kRlm, "خصم ", kLri, "14%", kPdi})},
      {cat({"خصم ", kFsi, "14%", kPdi}), cat({kRlm, "خصم ", kFsi, "14%", kPdi})},
      // Presentation forms count as Arabic.
      {"\uFEFB 5%", cat({kRlm, "\uFEFB ", kLri, "5%", kPdi})},
      {"one\r\ntwo", "one  two"},
      {"a\rb\nc", "a b c"},
      {"a\tb\u2029c\u0085d", "a b c d"},
      {"ضريبة\n14%", cat({kRlm, "ضريبة ", kLri, "14%", kPdi})},
      {"", ""},
      {"bad \xFF byte", "bad \uFFFD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(prepare_layout_text(c.in), c.out) << c.in;
}

TEST(Rasterizer, LaysOutAtMostThirtyMarksOnABase) {
  std::string footer = "e";
  // The text is "e" followed by 480,000 combining acute accents. Preparation keeps 30 of them: 1
  // byte for "e" plus 30 accents of 2 bytes each in UTF-8 makes 61 bytes.
  for (int i = 0; i < 480'000; ++i) footer += "\u0301";
  EXPECT_EQ(prepare_layout_text(footer).size(), 1u + 30 * 2);
  const TextLayout layout = rasterize_text_line(shared_rasterizer(), footer, 24, false, true, 568);
  std::size_t glyphs = 0;
  for (const auto& line : layout.lines) glyphs += line.glyphs.size();
  // One base plus at most 30 marks can shape to at most 31 glyphs, summed over every line.
  EXPECT_LE(glyphs, 31u);
}

// Both empty text and text of spaces alone give a single line with no glyphs and a zero,
// left-to-right extent, since trailing spaces are not part of a line.
TEST(Rasterizer, EmptyTextIsOneLineWithoutGlyphs) {
  for (std::string_view text : {"", "   "}) {
    const TextLayout layout = rasterize_text_line(shared_rasterizer(), text, 24, false, true, 568);
    ASSERT_EQ(layout.lines.size(), 1u);
    EXPECT_TRUE(layout.lines[0].glyphs.empty());
    EXPECT_EQ(layout.extents[0].left, 0);
    EXPECT_EQ(layout.extents[0].right, 0);
    EXPECT_FALSE(layout.extents[0].rtl);
  }
}

// Mixed text with any Arabic gets the leading RLM, so "Latte" followed by an Arabic word runs
// right to left. Digits alone stay left to right. Each extent starts at 0.
TEST(Rasterizer, ReportsLineDirection) {
  struct Case {
    std::string_view text;
    bool rtl;
  };
  for (const Case& c :
       {Case{"Cappuccino", false}, Case{"كابتشينو", true}, Case{"Latte لاتيه", true}, Case{"1234", false}}) {
    const TextLayout layout = rasterize_text_line(shared_rasterizer(), c.text, 24, false, false, 0);
    ASSERT_EQ(layout.lines.size(), 1u);
    EXPECT_EQ(layout.extents[0].rtl, c.rtl) << c.text;
    EXPECT_EQ(layout.extents[0].left, 0) << c.text;
    EXPECT_GT(layout.extents[0].right, 0) << c.text;
  }
}

TEST(Rasterizer, CarriageReturnAndLineFeedLayOutAsTwoSpacesOnOneLine) {
  const TextLayout layout = rasterize_text_line(shared_rasterizer(), "Hello\r\nWorld", 24, false, true, 568);
  ASSERT_EQ(layout.lines.size(), 1u);
  // The CR LF pair must measure exactly like two typed spaces, which makes the line wider than one
  // space would.
  EXPECT_FLOAT_EQ(layout.extents[0].width(), width_of("Hello  World"));
  EXPECT_GT(layout.extents[0].width(), width_of("Hello World"));
}

TEST(Rasterizer, TrailingSpacesAreNotPartOfALine) {
  // Only trailing spaces are dropped; leading spaces still push the glyphs along and widen the
  // line.
  EXPECT_FLOAT_EQ(width_of("Total   "), width_of("Total"));
  EXPECT_GT(width_of("   Total"), width_of("Total"));
}

TEST(Rasterizer, WrapsAtWordBoundaries) {
  // Three wrap widths against the same four words: exactly the width of "Iced latte" gives 2
  // lines, half a pixel less gives 3, and the full sentence's width keeps 1 line. No line may
  // exceed its wrap width.
  const float two_words = width_of("Iced latte");
  struct Case {
    float width;
    std::size_t lines;
  };
  // Exactly as wide as the first two words: they share the first line.
  for (const Case& c :
       {Case{two_words, 2}, Case{two_words - 0.5f, 3}, Case{width_of("Iced latte with oat"), 1}}) {
    const TextLayout layout =
        rasterize_text_line(shared_rasterizer(), "Iced latte with oat", 24, false, true, c.width);
    ASSERT_EQ(layout.lines.size(), c.lines) << c.width;
    for (const LineExtent& e : layout.extents) EXPECT_LE(e.width(), c.width);
  }
  const TextLayout layout =
      rasterize_text_line(shared_rasterizer(), "Iced latte with oat", 24, false, true, two_words);
  EXPECT_FLOAT_EQ(layout.extents[0].width(), two_words);
  EXPECT_FLOAT_EQ(layout.extents[1].width(), width_of("with oat"));
  // Consecutive baselines are one line height apart, which is 32 for 24 px.
  EXPECT_EQ(layout.lines[1].baseline - layout.lines[0].baseline, 32.0f);
}

TEST(Rasterizer, BreaksInsideAWordOnlyWhenItAloneIsWiderThanTheLine) {
  const std::string word = "Supercalifragilisticexpialidocious";
  const TextLayout whole = rasterize_text_line(shared_rasterizer(), word, 24, false, false, 0);
  // At 100 px the long word cannot fit, so it goes to its own lines and is broken inside. "Tea"
  // then stands alone on the first line.
  const TextLayout wrapped = rasterize_text_line(shared_rasterizer(), "Tea " + word, 24, false, true, 100);
  ASSERT_GE(wrapped.lines.size(), 4u);
  EXPECT_FLOAT_EQ(wrapped.extents[0].width(), width_of("Tea"));  // the word does not share the line
  std::size_t glyphs = 0;
  for (std::size_t i = 1; i < wrapped.lines.size(); ++i) {
    EXPECT_LE(wrapped.extents[i].width(), 100.0f);
    if (i + 1 < wrapped.lines.size()) {
      // Every line of the broken word except the last should be nearly full (over 70 of 100 px).
      // This shows that clusters are packed greedily rather than one per line.
      EXPECT_GT(wrapped.extents[i].width(), 70.0f) << "line " << i << " should be filled";
    }
    glyphs += wrapped.lines[i].glyphs.size();
  }
  // Breaking the word loses or duplicates no glyph: the counts after "Tea" add up to the glyph
  // count of the unbroken word.
  EXPECT_EQ(glyphs, whole.lines[0].glyphs.size());
  // At width 0 (or below) every line holds one cluster.
  const TextLayout narrow = rasterize_text_line(shared_rasterizer(), "abc", 24, false, true, -5);
  ASSERT_EQ(narrow.lines.size(), 3u);
}

// Every wrapped line of a long Arabic sentence keeps the right-to-left direction and fits in 200
// px.
TEST(Rasterizer, ArabicWrapsIntoRightToLeftLines) {
  const TextLayout layout = rasterize_text_line(
      shared_rasterizer(), "هذا نص عربي طويل يلتف على عدة أسطر في عرض الورق", 24, false, true, 200);
  ASSERT_GE(layout.lines.size(), 2u);
  for (const LineExtent& e : layout.extents) {
    EXPECT_TRUE(e.rtl);
    EXPECT_LE(e.width(), 200.0f);
  }
}

TEST(Rasterizer, KeepsPercentagesLeftToRightInArabic) {
  // The percentage ends the sentence, so it prints at the left end of the
  // line, read left to right: digits in their order, then the sign.
  Rasterizer& r = shared_rasterizer();
  auto glyphs = [&](std::string_view text) {
    std::vector<std::uint32_t> ids;
    const TextLayout layout = rasterize_text_line(r, text, 24, false, false, 0);
    for (const auto& g : layout.lines[0].glyphs) ids.push_back(g.glyph_id);
    return ids;
  };
  // Glyph ids are read left to right as printed. Swapping the digits 14 and 41 must swap the first
  // two ids, and the percent sign sits at index 2. In "12.5%" the digits and point fill indices 0
  // to 3, so the sign is at index 4.
  const auto percent_sign = glyphs("%").at(0);
  const auto fourteen = glyphs("ضريبة 14%");
  const auto forty_one = glyphs("ضريبة 41%");
  ASSERT_GE(fourteen.size(), 4u);
  EXPECT_EQ(fourteen[2], percent_sign);
  EXPECT_NE(fourteen[0], fourteen[1]);
  EXPECT_EQ(fourteen[0], forty_one[1]);
  EXPECT_EQ(fourteen[1], forty_one[0]);
  EXPECT_EQ(forty_one[2], percent_sign);
  const auto decimal = glyphs("خصم 12.5%");
  EXPECT_EQ(decimal[4], percent_sign);
}

TEST(Rasterizer, CachesGlyphMasksAcrossLayouts) {
  Rasterizer& r = shared_rasterizer();
  auto image = make_blank_raster(300, 60);
  ASSERT_TRUE(image.has_value());
  const TextLayout layout = rasterize_text_line(r, "Cache me", 24, false, false, 0);
  // The first draw fills the cache. Drawing the same line again at the same pen must add no mask
  // and set exactly the same dots.
  draw_layout_line(r, layout, 0, 4, layout.lines[0].baseline, *image);
  const std::size_t cached = r.TEST_cached_glyph_count();
  const RasterImage first = *image;
  draw_layout_line(r, layout, 0, 4, layout.lines[0].baseline, *image);
  EXPECT_EQ(r.TEST_cached_glyph_count(), cached);
  EXPECT_EQ(*image, first);
  EXPECT_GT(ink_count(first), 100u);
}

// Bold 48 px text in a 40 x 30 image is drawn at a pen half off the left edge, below the bottom,
// far off, NaN and infinite. None of these may break the image.
TEST(Rasterizer, DrawingCutsOffWhatFallsOutsideTheImage) {
  Rasterizer& r = shared_rasterizer();
  const TextLayout layout = rasterize_text_line(r, "Edge", 48, true, false, 0);
  auto image = make_blank_raster(40, 30);
  ASSERT_TRUE(image.has_value());
  for (auto [ox, oy] :
       {std::pair{-20.0f, 20.0f}, {30.0f, 60.0f}, {-1e12f, 5.0f}, {NAN, 5.0f}, {5.0f, INFINITY}}) {
    draw_layout_line(r, layout, 0, ox, oy, *image);
  }
  EXPECT_TRUE(raster_is_consistent(*image));
  // Erasing what was drawn leaves a blank image.
  RasterImage erased = *image;
  // Erasing at the two finite pens must clear every dot. So the far-off, NaN and infinite draws
  // set none, and the clipped parts never wrapped onto other rows.
  draw_layout_line(r, layout, 0, -20.0f, 20.0f, erased, true);
  draw_layout_line(r, layout, 0, 30.0f, 60.0f, erased, true);
  EXPECT_EQ(ink_count(erased), 0u);
}

TEST(Rasterizer, FitsLabelTextLeftOrRightInItsCell) {
  Rasterizer& r = shared_rasterizer();
  struct Case {
    std::string_view text;
    bool rtl;
  };
  for (const Case& c : {Case{"Latte", false}, Case{"لاتيه كبير", true}}) {
    auto label = make_blank_raster(400, 60);
    ASSERT_TRUE(label.has_value());
    // Cell at x = 8, 184 dots wide, top at y = 2, bold 20 px. The height returned is one line of
    // 27 for 20 px.
    const auto height = fit_label_text(r, *label, 8, 2, 184, c.text, 20, true);
    ASSERT_TRUE(height.has_value());
    EXPECT_EQ(*height, 27.0f);
    const auto box = ink_box(*label);
    ASSERT_FALSE(box.empty());
    EXPECT_GE(box.top, 2);
    // Right-to-left text ends at the cell's end, 8 + 184 = 192. Left-to-right text starts at the
    // cell's start, give or take the glyph's side bearing.
    if (c.rtl) {
      // Right-aligned to x + cell = 192; ink stops within a side bearing of it.
      EXPECT_LE(box.right, 192) << c.text;
      EXPECT_GE(box.right, 188) << c.text;
    } else {
      EXPECT_GE(box.left, 8) << c.text;
      EXPECT_LE(box.left, 11) << c.text;
    }
  }
}

TEST(Rasterizer, FitLabelTextStartsAtCellEndLessTheTextWidth) {
  // Arabic of width M in the cell at x = 8 of width 184 starts at 192 - M; it
  // draws exactly as the same layout drawn there by hand.
  Rasterizer& r = shared_rasterizer();
  const std::string_view text = "سعر خاص";
  const TextLayout layout = rasterize_text_line(r, text, 20, false, false, 0);
  auto by_hand = make_blank_raster(300, 40);
  auto fitted = make_blank_raster(300, 40);
  ASSERT_TRUE(by_hand && fitted);
  const float m = layout.extents[0].width();
  // The pen x that right-aligns the ink: cell end 192 minus width m minus the extent's left. The
  // pen y is the layout's first baseline below the label y of 5.
  draw_layout_line(r, layout, 0, 8 + 184 - m - layout.extents[0].left, layout.lines[0].baseline + 5,
                   *by_hand);
  ASSERT_TRUE(fit_label_text(r, *fitted, 8, 5, 184, text, 20, false).has_value());
  EXPECT_EQ(*fitted, *by_hand);
}

TEST(Rasterizer, FitLabelTextOnlyAddsInkAndReturnsTheBlockHeight) {
  Rasterizer& r = shared_rasterizer();
  auto label = make_blank_raster(64, 40);
  ASSERT_TRUE(label.has_value());
  // On a label that is already all ink, drawing can only set dots, so the bytes must come back
  // unchanged.
  std::fill(label->bytes.begin(), label->bytes.end(), std::uint8_t{0xFF});
  const RasterImage full = *label;
  // Bold 32 px gives a line height of 43. Empty text at 17 px still counts as one line, so it
  // returns 23.
  EXPECT_EQ(fit_label_text(r, *label, 0, 0, 64, "Price", 32, true).value(), 43.0f);
  EXPECT_EQ(*label, full);
  EXPECT_EQ(fit_label_text(r, *label, 0, 0, 64, "", 17, false).value(), 23.0f);
  // Far outside the label: nothing drawn, nothing broken.
  auto blank = make_blank_raster(64, 40);
  // Coordinates near the 32-bit limits still succeed, but they place nothing on the 64 x 40 label.
  ASSERT_TRUE(fit_label_text(r, *blank, 4'000'000'000u, -2'000'000'000, 4'000'000'000u, "x", 20, false));
  EXPECT_TRUE(fit_label_text(r, *blank, 0, 2'000'000'000, 10, "x", 20, false));
  EXPECT_EQ(ink_count(*blank), 0u);
}

TEST(Rasterizer, FitLabelTextRefusesOversizedOrInconsistentLabels) {
  Rasterizer& r = shared_rasterizer();
  // A label declared 100,000 x 100,000 dots (a request's calibration) with no
  // bytes, and one whose bytes do not match its size.
  RasterImage huge{.width = 100'000, .height = 100'000, .bytes = {}};
  // A 64 x 10 label needs 8 bytes per row, 80 bytes in all, so 79 bytes do not match. Both labels
  // must be refused with TOO_LARGE and left untouched.
  RasterImage short_bytes{.width = 64, .height = 10, .bytes = std::vector<std::uint8_t>(79)};
  for (RasterImage* label : {&huge, &short_bytes}) {
    const auto copy = *label;
    const auto result = fit_label_text(r, *label, 0, 0, 64, "Item", 20, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(raster_error_code(result.error()), "RASTER_TOO_LARGE");
    EXPECT_EQ(*label, copy);
  }
}

TEST(Rasterizer, PacksCoverageAtTheThreshold) {
  // Row 0 covers dots 0 to 9 and row 1 the next ten. With the threshold above 99, 99 stays blank
  // and 100 is ink.
  const std::vector<std::uint8_t> coverage = {0,   99, 100, 255, 0, 0, 0, 0, 0, 200,  // row 0, 10 dots
                                              255, 0,  0,   0,   0, 0, 0, 0, 0, 0};
  auto plain = pack_bitmap(coverage, 10, 2, false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->width, 10u);
  EXPECT_EQ(plain->height, 2u);
  // Rows pack most significant bit first, 2 bytes each. In row 0, dots 2 and 3 give 0x30 and dot 9
  // gives 0x40. In row 1, dot 0 gives 0x80.
  EXPECT_EQ(plain->bytes, (std::vector<std::uint8_t>{0x30, 0x40, 0x80, 0x00}));
  auto inverted = pack_bitmap(coverage, 10, 2, true);
  ASSERT_TRUE(inverted.has_value());
  // The unused low bits of each row's last byte stay 0 either way.
  EXPECT_EQ(inverted->bytes, (std::vector<std::uint8_t>{0xCF, 0x80, 0x7F, 0xC0}));
}

TEST(Rasterizer, PackRefusesShortCoverageAndOversizedImages) {
  const std::vector<std::uint8_t> coverage(19, 255);
  // 19 bytes is short of 10 x 2 = 20. 65536 x 65536 is not an allowed size. 4,294,967,295 x 2
  // exceeds the 32-bit range.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{10, 2}, {65536, 65536}, {4'294'967'295u, 2}}) {
    auto packed = pack_bitmap(coverage, w, h, false);
    ASSERT_FALSE(packed.has_value()) << w << "x" << h;
    EXPECT_EQ(packed.error(), RasterError::TooLarge);
  }
}

// Full mapping can lengthen text (the sharp s becomes two letters) and keeps accented capitals.
// Arabic has no case and passes through. Malformed UTF-8 becomes U+FFFD.
TEST(TextCase, UpperCasesWithFullUnicodeMapping) {
  for (auto [in, out] : {std::pair<std::string_view, std::string_view>{"cash", "CASH"},
                         {"Visa card", "VISA CARD"},
                         {"straße", "STRASSE"},
                         {"éclair", "ÉCLAIR"},
                         {"محفظة", "محفظة"},
                         {"", ""},
                         {"a\xFF", "A\uFFFD"}}) {
    EXPECT_EQ(to_upper_text(in), out) << in;
  }
}

}  // namespace
}  // namespace hub_core::print
