/*
 * Checks render_document for the heights, positions and ink of each line kind, mostly on 576-dot
 * paper. Most tests go through render, which also checks the width and the byte count. block_of
 * cuts the 4-row margins off a one-line document. Heights are checked as exact row counts,
 * alignment through the ink bounding box, the rule dot by dot and inverted text byte by byte.
 * Whole layouts are compared with stored PNG images, and the size limit is checked both for wide
 * paper and for a document that grows too tall.
 */
#include "hub-core/print/print_document.hpp"

#include <gtest/gtest.h>

#include "hub-core/testing/raster_testing.hpp"

namespace hub_core::print {
namespace {

using hub_core::testing::ink_at;
using hub_core::testing::ink_box;
using hub_core::testing::ink_count;
using hub_core::testing::matches_png_golden;
using hub_core::testing::shared_rasterizer;

// On failure it returns an empty image after the failed expectation, so callers keep comparing
// without touching a missing value.
RasterImage render(std::vector<PrintLine> lines, std::uint32_t width = 576) {
  auto image = render_document(shared_rasterizer(), lines, width);
  EXPECT_TRUE(image.has_value());
  if (!image) return {};
  EXPECT_EQ(image->width, width);
  EXPECT_TRUE(raster_is_consistent(*image));
  return std::move(*image);
}

// The rows of one block of a document holding only that block.
RasterImage block_of(const RasterImage& doc) {
  // Assumes a single block between the two 4-row margins.
  RasterImage block{.width = doc.width, .height = doc.height - 8, .bytes = {}};
  const auto row = raster_row_bytes(doc.width);
  block.bytes.assign(doc.bytes.begin() + std::ptrdiff_t(4 * row), doc.bytes.end() - std::ptrdiff_t(4 * row));
  return block;
}

// The strings are picked for how they wrap: kTwoLargeLines takes two lines at size 2, kTwoLines
// two at size 1 on 576 dots (asserted below), and kTwoColumnLines two beside an 85.00 EGP
// secondary.
const std::string kTwoLargeLines = "Order 1042 ready at the counter";
const std::string kTwoColumnLines = "Cappuccino with oat milk, caramel syrup and an extra shot";
const std::string kTwoLines =
    "Cappuccino with oat milk, caramel syrup and an extra shot of espresso, served hot";

TEST(PrintDocument, EmptyDocumentIsEightBlankRows) {
  const RasterImage image = render({});
  EXPECT_EQ(image.height, 8u);
  // 8 rows of 72 bytes; on 384-dot paper, 8 rows of 48 bytes, which again comes to 384 bytes.
  EXPECT_EQ(image.bytes, std::vector<std::uint8_t>(576, 0));
  EXPECT_EQ(render({}, 384).bytes.size(), 384u);
}

TEST(PrintDocument, BlockHeightsFollowLinesAndSize) {
  ASSERT_EQ(
      rasterize_text_line(shared_rasterizer(), kTwoLines, 24, false, true, content_width(576)).lines.size(),
      2u);
  struct Case {
    PrintLine line;
    std::uint32_t rows;
  };
  // At size 1 a block is 32 + 2 rows for one line and 64 + 2 for two. At size 2 it is 64 + 2 for
  // one line and 128 + 2 for two. Size 0 prints as size 1, and an empty ColumnsLine still counts
  // one line per column.
  const Case cases[] = {
      {TextLine{.text = "Total"}, 34},
      {TextLine{.text = "Total", .size = 2}, 66},
      {TextLine{.text = kTwoLines}, 66},
      {TextLine{.text = kTwoLargeLines, .size = 2}, 130},
      {TextLine{.text = ""}, 34},  // an empty text still takes a line
      {TextLine{.text = "Total", .size = 0}, 34},
      {ColumnsLine{.primary = "Latte", .secondary = "85.00 EGP"}, 34},
      {ColumnsLine{.primary = "Latte", .secondary = "85.00 EGP", .size = 2}, 66},
      {ColumnsLine{.primary = kTwoColumnLines, .secondary = "85.00 EGP"}, 66},
      {ColumnsLine{}, 34},
      {RuleLine{}, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render({c.line}).height, 8 + c.rows) << c.line.index();
  }
  // 8 + 34 + 10 + 66 = 118.
  EXPECT_EQ(render({TextLine{.text = "a"}, RuleLine{}, TextLine{.text = "b", .size = 2}}).height,
            8u + 34 + 10 + 66);
  EXPECT_EQ(text_block_rows(0, 32), 34u);
  // 3 × 27 = 81 gives 83, and 23.5 rounds up to 24, giving 26.
  EXPECT_EQ(text_block_rows(3, 27), 83u);
  EXPECT_EQ(text_block_rows(1, 23.5f), 26u);
}

TEST(PrintDocument, RuleIsSixDotDashesPhasedOnTheLeftEdge) {
  struct Case {
    std::uint32_t width, last, inked;
  };
  // On 384 dots the last dot is 377, ending the dash 372-377, and the count is the stub 4-5 plus
  // 31 dashes of 6: 2 + 186 = 188. On 576 dots the last dot is 569 and the count is 2 + 47 × 6 =
  // 284.
  for (const Case& c : {Case{384, 377, 188}, Case{576, 569, 284}}) {
    const RasterImage block = block_of(render({RuleLine{}}, c.width));
    ASSERT_EQ(block.height, 10u);
    for (std::uint32_t row = 0; row < 10; ++row) {
      std::uint32_t inked = 0;
      std::int64_t last = -1;
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const bool ink = ink_at(block, x, row);
        if (row == 4 || row == 5) {
          const bool want = x >= 4 && x <= c.width - 5 && (x / 6) % 2 == 0;
          ASSERT_EQ(ink, want) << "x=" << x << " row=" << row;
        }
        if (ink) {
          ++inked;
          last = x;
        }
      }
      EXPECT_EQ(inked, (row == 4 || row == 5) ? c.inked : 0u) << c.width << " row " << row;
      if (row == 4) {
        EXPECT_EQ(last, c.last);
        // Checks the 2-dot stub at x = 4-5, the gap starting at 6 and the next dash starting at
        // 12.
        EXPECT_TRUE(ink_at(block, 4, 4) && ink_at(block, 5, 4) && !ink_at(block, 6, 4) &&
                    ink_at(block, 12, 4));
      }
    }
  }
  // Paper too narrow for a dash: a blank rule.
  for (std::uint32_t width : {0u, 3u, 8u}) {
    const RasterImage image = render({RuleLine{}}, width);
    EXPECT_EQ(image.height, 18u);
    EXPECT_EQ(ink_count(image), 0u) << width;
  }
  EXPECT_EQ(ink_count(render({RuleLine{}}, 9)), 2u);  // x = 4 on rows 4 and 5
}

TEST(PrintDocument, InvertedTextIsAFullWidthBandWithWhiteGlyphs) {
  const RasterImage block =
      block_of(render({TextLine{.text = "TOTAL", .invert = true, .align = LineAlign::Center}}));
  ASSERT_EQ(block.height, 34u);
  const auto row = raster_row_bytes(576);
  // Rows 0, 1, 32 and 33 are expected to be solid ink, with no glyph reaching them.
  for (std::uint32_t y : {0u, 1u, 32u, 33u}) {
    for (std::uint64_t i = 0; i < row; ++i) ASSERT_EQ(block.bytes[y * row + i], 0xFF) << "row " << y;
  }
  // The white glyphs clear some dots, but fewer than 2000 of the 576 × 34 = 19,584.
  EXPECT_LT(ink_count(block), 576u * 34);
  EXPECT_GT(ink_count(block), 576u * 34 - 2000);
  // Paper widths that are not whole bytes keep the spare bits of a row clear.
  const RasterImage odd = block_of(render({TextLine{.text = "x", .invert = true}}, 381));
  // 381 dots need 48 bytes per row with 3 spare bits, so the last byte of every row must be 0xF8;
  // the left-aligned x stays far from that byte.
  for (std::uint32_t y = 0; y < odd.height; ++y) EXPECT_EQ(odd.bytes[y * 48 + 47], 0xF8);
}

TEST(PrintDocument, AlignsEachVisualLine) {
  const std::string arabic = "اختبار الطباعة العربية بنجاح";
  const RasterImage arabic_auto = render({TextLine{.text = arabic}});
  const RasterImage arabic_right = render({TextLine{.text = arabic, .align = LineAlign::Right}});
  const RasterImage arabic_left = render({TextLine{.text = arabic, .align = LineAlign::Left}});
  // The Arabic text runs right to left, so Auto must match Right exactly and differ from Left.
  EXPECT_EQ(arabic_auto, arabic_right);
  EXPECT_NE(arabic_auto, arabic_left);
  const auto right = ink_box(arabic_auto);
  // Right-aligned ink must end no more than 4 dots inside 572, and left-aligned ink must start no
  // more than 4 dots after x = 4.
  EXPECT_LE(right.right, 576 - 4);
  EXPECT_GE(right.right, 576 - 8);
  const auto left = ink_box(arabic_left);
  EXPECT_GE(left.left, 4);
  EXPECT_LE(left.left, 8);

  const RasterImage english_auto = render({TextLine{.text = "Thank you"}});
  EXPECT_EQ(english_auto, render({TextLine{.text = "Thank you", .align = LineAlign::Left}}));
  const auto centred = ink_box(render({TextLine{.text = "Thank you", .align = LineAlign::Center}}));
  // The ink centre on 576 dots must be within 3 dots of 288.
  EXPECT_NEAR(double(centred.left + centred.right) / 2, 288, 3);

  // Every line of a wrapped Arabic paragraph meets the right margin.
  const RasterImage paragraph = render(
      {TextLine{.text = "هذا نص عربي طويل يلتف على عدة أسطر في عرض الورق لاختبار الالتفاف والمحاذاة"}}, 384);
  const auto layout = rasterize_text_line(
      shared_rasterizer(), "هذا نص عربي طويل يلتف على عدة أسطر في عرض الورق لاختبار الالتفاف والمحاذاة", 24,
      false, true, content_width(384));
  ASSERT_GE(layout.lines.size(), 2u);
  for (std::uint32_t i = 0; i < layout.lines.size(); ++i) {
    // Line i is looked for in rows 4 + 32i + 8 to 4 + 32i + 28: the top margin plus a 32-row pitch
    // per size-1 line, skipping each line's edges.
    const auto box = ink_box(paragraph, 4 + 32 * i + 8, 4 + 32 * i + 28);
    ASSERT_FALSE(box.empty()) << "line " << i;
    EXPECT_GE(box.right, 384 - 8) << "line " << i;
    EXPECT_LE(box.right, 384 - 4) << "line " << i;
  }
}

TEST(PrintDocument, ColumnsPrimaryWrapsBesideTheSecondary) {
  // C = 568, so 568 - 100 - 12 = 456.
  EXPECT_FLOAT_EQ(columns_primary_wrap_width(576, 100), 456);
  // A secondary wider than the content leaves the primary 0.3 of it.
  EXPECT_FLOAT_EQ(columns_primary_wrap_width(384, 1000), 112.8f);
  EXPECT_FLOAT_EQ(columns_primary_wrap_width(576, 1000), 170.4f);
}

TEST(PrintDocument, ColumnsFollowThePrimaryTextsDirection) {
  struct Case {
    std::string primary;
    std::optional<bool> rtl;
    bool primary_right;
  };
  // With rtl absent, the Arabic and English texts take their own direction; an explicit rtl
  // overrides it either way.
  for (const Case& c : {Case{"كابتشينو", std::nullopt, true}, Case{"Cappuccino", std::nullopt, false},
                        Case{"Cappuccino", true, true}, Case{"كابتشينو", false, false}}) {
    const RasterImage both =
        render({ColumnsLine{.primary = c.primary, .secondary = "85.00 EGP", .rtl = c.rtl}});
    const bool rtl = c.primary_right;
    // Each column is rendered alone with the resolved direction. The empty other column still
    // counts one line, so heights and byte counts match the combined render.
    const RasterImage primary = render({ColumnsLine{.primary = c.primary, .secondary = "", .rtl = rtl}});
    const RasterImage secondary = render({ColumnsLine{.primary = "", .secondary = "85.00 EGP", .rtl = rtl}});
    const auto p = ink_box(primary);
    const auto s = ink_box(secondary);
    if (c.primary_right) {
      EXPECT_GE(p.right, 576 - 8) << c.primary;
      EXPECT_LE(s.left, 8) << c.primary;
    } else {
      EXPECT_LE(p.left, 8) << c.primary;
      EXPECT_GE(s.right, 576 - 8) << c.primary;
    }
    RasterImage merged = primary;
    // OR-ing the two halves must equal the combined render, so each column lands in the same place
    // with or without the other.
    for (std::size_t i = 0; i < merged.bytes.size(); ++i) merged.bytes[i] |= secondary.bytes[i];
    EXPECT_EQ(both, merged) << c.primary;
  }
}

TEST(PrintDocument, RefusesPaperTooWideToAllocate) {
  // Both widths are over kMaxRasterWidth and are refused by the first size check, before any row
  // is allocated.
  for (std::uint32_t width : {kMaxRasterWidth + 1, 4'294'967'295u}) {
    auto image = render_document(shared_rasterizer(), std::vector<PrintLine>{TextLine{.text = "x"}}, width);
    ASSERT_FALSE(image.has_value()) << width;
    EXPECT_EQ(raster_error_code(image.error()), "RASTER_TOO_LARGE");
  }
  // A document that grows past the limit block by block is refused too.
  std::vector<PrintLine> tall(2000, TextLine{.text = "x", .size = 2});
  auto image = render_document(shared_rasterizer(), tall, 576);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error(), RasterError::TooLarge);
}

TEST(PrintDocument, GoldenImages) {
  struct Case {
    std::string file;
    std::vector<PrintLine> lines;
    std::uint32_t width;
  };
  const Case cases[] = {
      {"print/arabic_line.png", {TextLine{.text = "ضريبة القيمة المضافة 14%"}}, 576},
      {"print/mixed_line.png",
       {TextLine{.text = "قهوة لاتيه + Extra Shot   85.00 EGP", .align = LineAlign::Left},
        TextLine{.text = "TAVRO POS PRINTER TEST", .bold = true, .align = LineAlign::Center}},
       576},
      {"print/wrapped_paragraph.png",
       {TextLine{.text = "شكراً لزيارتكم! نتمنى أن تكون تجربتكم ممتعة، ونسعد بخدمتكم مرة أخرى في أي وقت. "
                         "Thank you for visiting, see you again soon."}},
       384},
      {"print/columns.png",
       {ColumnsLine{.primary = "Cappuccino large with extra oat milk and caramel", .secondary = "85.00 EGP"},
        ColumnsLine{.primary = "كابتشينو كبير", .secondary = "85.00 EGP", .bold = true}, RuleLine{},
        TextLine{
            .text = "TOTAL 170.00 EGP", .bold = true, .invert = true, .align = LineAlign::Center, .size = 2}},
       576},
  };
  for (const Case& c : cases) {
    // Each render is compared with the stored PNG named in its case.
    EXPECT_TRUE(matches_png_golden(render(c.lines, c.width), c.file)) << c.file;
  }
}

}  // namespace
}  // namespace hub_core::print
