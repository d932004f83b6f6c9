/*
 * Tests label row geometry dot for dot, job framing and the byte budget, the drawer-open job and
 * pass-through of client receipts. entry gives a standard label and pattern_of a bar pattern.
 * expected_bars and row_of compare an image row with the bars the module and quiet-zone arithmetic
 * should ink, and golden PNGs cover the drawn text.
 */
#include "hub-core/print/label_layout.hpp"

#include <gtest/gtest.h>

#include "hub-core/print/escpos_whitelist.hpp"
#include "hub-core/testing/escpos_testing.hpp"
#include "hub-core/testing/raster_testing.hpp"
#include "hub-core/util/base64.hpp"

namespace hub_core::print {
namespace {

using hub_core::testing::ink_at;
using hub_core::testing::ink_box;
using hub_core::testing::matches_png_golden;
using hub_core::testing::parse_escpos;
using hub_core::testing::shared_rasterizer;

// Latte at 8500 piastres with a 13-digit barcode; the pattern string alone sets the bars.
model::LabelEntry entry(std::string pattern) {
  model::LabelEntry e;
  e.item_name_en = "Latte";
  e.barcode = "6221234567890";
  e.encoded_pattern = std::move(pattern);
  e.display_price_piastres = 8500;
  return e;
}

// Dots the bars of one label should ink in a row of the bar band.
std::vector<bool> expected_bars(std::uint32_t page, std::int64_t x0, std::int64_t q, std::int64_t m,
                                const std::string& pattern, std::vector<bool> row = {}) {
  // Repeats the bar arithmetic independently: module k fills x0 + q + k·m up to x0 + q + (k+1)·m,
  // clipped to the page. Passing an earlier row overlays a second label onto it.
  if (row.empty()) row.assign(page, false);
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '1') continue;
    for (std::int64_t x = x0 + q + std::int64_t(k) * m; x < x0 + q + std::int64_t(k + 1) * m; ++x)
      if (x >= 0 && x < page) row[std::size_t(x)] = true;
  }
  return row;
}

// Reads one image row as ink flags so whole rows compare at once.
std::vector<bool> row_of(const RasterImage& image, std::uint32_t y) {
  std::vector<bool> row(image.width);
  for (std::uint32_t x = 0; x < image.width; ++x) row[x] = ink_at(image, x, y);
  return row;
}

std::string pattern_of(std::size_t modules) {
  std::string p;
  // Marks i where i % 3 == 0 or i % 7 == 1, so the pattern starts 1101001011, a mixed run of bars
  // and gaps.
  for (std::size_t i = 0; i < modules; ++i) p += (i % 3 == 0 || i % 7 == 1) ? '1' : '0';
  return p;
}

TEST(LabelLayout, BarGeometryIsExact) {
  // Two labels fit the 832-dot page, at x0 = 0 and x0 = 400 + 24 = 424, each with a 384-dot cell.
  const model::LabelCalibration cal{
      .width_dots = 400, .height_dots = 240, .gap_dots = 24, .page_width_dots = 832};
  struct Case {
    std::size_t modules;
    std::int64_t m, q;
  };
  // 384-dot cells: 95 modules of 4 centred; 200 of 1; 390 raised to 1 and moved to 8.
  for (const Case c : {Case{95, 4, 10}, Case{200, 1, 100}, Case{390, 1, 8}}) {
    SCOPED_TRACE(c.modules);
    const std::string pattern = pattern_of(c.modules);
    const model::LabelRow row{{entry(pattern), entry(pattern)}};
    auto image = render_label_row(shared_rasterizer(), cal, row);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 832u);
    ASSERT_EQ(image->height, 240u);
    // The first label's bars at x0 = 0 are built, then the second's at 424 are overlaid.
    const auto bars = expected_bars(832, 424, c.q, c.m, pattern, expected_bars(832, 0, c.q, c.m, pattern));
    // Bars in rows 98 to 209 (bar bottom 210), nothing else between the price and the digits.
    for (std::uint32_t y = 94; y < 214; ++y) {
      // Rows 94 to 97 and 210 to 213 must be blank, so bars neither start early nor reach the
      // digits.
      const bool in_bars = y >= 98 && y < 210;
      EXPECT_EQ(row_of(*image, y), in_bars ? bars : std::vector<bool>(832, false)) << "row " << y;
    }
    // Digits start at row 214 inside each text cell (x from 8 and from 432).
    const auto digits = ink_box(*image, 214, 240);
    ASSERT_FALSE(digits.empty());
    EXPECT_GE(digits.top, 214);
    EXPECT_GE(digits.left, 8);
    // 816 is where the second label's 384-dot text cell, starting at 432, ends.
    EXPECT_LT(digits.right, 432 + 384);
  }
}

TEST(LabelLayout, ShortLabelKeepsTheBarsTwentyRowsTall) {
  // 140 rows would put bar_bottom at 110, so the 118 floor applies: bars fill rows 98 to 117, and
  // the digits start at 118 + 4 = 122.
  const model::LabelCalibration cal{
      .width_dots = 400, .height_dots = 140, .gap_dots = 0, .page_width_dots = 400};
  const std::string pattern = pattern_of(95);
  auto image = render_label_row(shared_rasterizer(), cal, model::LabelRow{{entry(pattern)}});
  ASSERT_TRUE(image.has_value());
  const auto bars = expected_bars(400, 0, 10, 4, pattern);
  for (std::uint32_t y = 95; y < 122; ++y)
    EXPECT_EQ(row_of(*image, y), y >= 98 && y < 118 ? bars : std::vector<bool>(400, false)) << "row " << y;
  EXPECT_GE(ink_box(*image, 118, 140).top, 122);
}

TEST(LabelLayout, BarsAreClippedToThePageAndShortRows) {
  // Bars run to row 117 but the label is only 100 rows high; the second label
  // starts past the page and draws nothing.
  const model::LabelCalibration cal{
      .width_dots = 120, .height_dots = 100, .gap_dots = 0, .page_width_dots = 100};
  // 200 modules exceed the 104-dot cell, so m = 1. The bars are cut at the 100-dot page and at row
  // 100, and the second label at x0 = 120 is past the page.
  const std::string pattern(200, '1');
  auto image = render_label_row(shared_rasterizer(), cal, model::LabelRow{{entry(pattern), entry(pattern)}});
  ASSERT_TRUE(image.has_value());
  for (std::uint32_t y = 98; y < 100; ++y) {
    std::vector<bool> want(100, false);
    for (std::uint32_t x = 8; x < 100; ++x) want[x] = true;  // q = (120 - 200) / 2 < 9, so 8
    EXPECT_EQ(row_of(*image, y), want);
  }
}

TEST(LabelLayout, PriceTextCarriesOneCurrency) {
  auto e = entry("");
  e.display_price_piastres = 1250;
  e.vat_inclusive = true;
  // 1250 piastres formats as 12.50, and VAT is appended only when inclusive.
  EXPECT_EQ(label_price_text(e), "12.50 EGP VAT");
  e.display_price_piastres = -50;
  e.vat_inclusive = false;
  // A negative price keeps its sign inside the amount: -50 piastres gives -0.50.
  EXPECT_EQ(label_price_text(e), "-0.50 EGP");
}

TEST(LabelLayout, ProgramFraming) {
  RenderedJob empty{{0x1B, 0x40, 0x1D, 0x56, 0x42, 0x00}};
  // With no rows the job is only ESC @ and the feed-and-cut bytes 1D 56 42 00.
  EXPECT_EQ(render_catalog_labels(shared_rasterizer(), model::CatalogLabels{}), empty);

  model::CatalogLabels labels;
  labels.calibration_spec = {.width_dots = 400, .height_dots = 240, .gap_dots = 24, .page_width_dots = 832};
  auto named = entry(pattern_of(95));
  named.item_name_en = std::nullopt;
  named.item_name_ar = "قهوة تركي";
  named.variant_name_ar = "وسط";
  named.unit_name_en = "Cup";
  // A 30-character barcode, of which only the first 24 are drawn.
  named.barcode = std::string(30, '7');
  auto fallback = entry(pattern_of(120));
  fallback.item_name_en = "";
  fallback.item_name_ar = "اسم";  // an empty English name still prints "Item"
  fallback.vat_inclusive = true;
  // The second row has no entries, yet it still prints a blank page-sized image and its form feed.
  labels.rows = {model::LabelRow{{named, fallback}}, model::LabelRow{}};
  auto job = render_catalog_labels(shared_rasterizer(), labels);
  ASSERT_TRUE(job.has_value());
  const auto parsed = parse_escpos(job->bytes);
  EXPECT_EQ(parsed.error, "");
  // Each row is one image followed by a form feed, and the cut comes once at the end.
  EXPECT_EQ(parsed.events, (std::vector<std::string>{"init", "image", "ff", "image", "ff", "cut"}));
  ASSERT_EQ(parsed.images.size(), 2u);
  EXPECT_EQ(parsed.images[0].width, 832u);
  EXPECT_EQ(parsed.images[0].height, 240u);
  EXPECT_EQ(parsed.images[1], *make_blank_raster(832, 240));
  // One band of 104 bytes by 240 rows.
  EXPECT_EQ(std::vector<std::uint8_t>(job->bytes.begin() + 2, job->bytes.begin() + 10),
            (std::vector<std::uint8_t>{0x1D, 0x76, 0x30, 0x00, 104, 0, 240, 0}));
  EXPECT_TRUE(matches_png_golden(parsed.images[0], "print/layout/label_row.png"));
}

TEST(LabelLayout, WholeJobBudgetRefusesBeforeAnyRowAndLetsACatalogueRunThrough) {
  model::CatalogLabels huge;
  huge.calibration_spec = {.width_dots = 576, .height_dots = 58'000, .gap_dots = 0, .page_width_dots = 576};
  // Each row needs 72 × 58,000 + 57 × 8 + 1 = 4,176,457 bytes, and a hundred of them are far past
  // 64 MiB.
  huge.rows.assign(100, model::LabelRow{{entry(pattern_of(95))}});
  // Each row alone is a legal raster; together they would be 418 MB.
  EXPECT_TRUE(make_blank_raster(576, 58'000).has_value());
  EXPECT_GT(catalog_labels_bytes(huge), kMaxLabelJobBytes);
  EXPECT_EQ(render_catalog_labels(shared_rasterizer(), huge), std::unexpected(EscPosError::RasterTooLarge));

  // 500 labels of 400 x 240, two to a row.
  model::CatalogLabels catalogue;
  catalogue.calibration_spec = {
      .width_dots = 400, .height_dots = 240, .gap_dots = 24, .page_width_dots = 832};
  // 250 rows of 24,969 bytes plus 6 framing bytes make 6,242,256, under the 67,108,864-byte
  // budget; the job's real size must equal this estimate.
  catalogue.rows.assign(250, model::LabelRow{{entry(pattern_of(95)), entry(pattern_of(120))}});
  auto job = render_catalog_labels(shared_rasterizer(), catalogue);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->bytes.size(), catalog_labels_bytes(catalogue));
  EXPECT_EQ(parse_escpos(job->bytes).images.size(), 250u);
}

TEST(DrawerOpen, KickOnlyForAReceiptPrinterWithADrawer) {
  model::PrinterSummary printer;
  // The default summary yields only ESC @. Setting has_cash_drawer alone adds the kick, so the
  // default kind counts as a receipt printer.
  EXPECT_EQ(render_drawer_open(printer).bytes, (std::vector<std::uint8_t>{0x1B, 0x40}));
  printer.has_cash_drawer = true;
  EXPECT_EQ(render_drawer_open(printer).bytes,
            (std::vector<std::uint8_t>{0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
  printer.kind = model::PrinterKind::Label;
  EXPECT_EQ(render_drawer_open(printer).bytes, (std::vector<std::uint8_t>{0x1B, 0x40}));
}

TEST(PrerenderedReceipt, PassedThroughWithTheKickOnlyForAFirstCashSale) {
  const std::vector<std::uint8_t> client{0x1B, 0x40, 0x0A, 0x1D, 0x56, 0x42, 0x00};
  const std::string text = encode_base64(client);
  model::PrinterSummary drawer;
  drawer.has_cash_drawer = true;
  // Baseline: a receipt-kind job on a drawer printer moving one piastre, the smallest cash
  // movement that kicks.
  const PrerenderedReceiptRequest sale{.rendered = text, .printer = drawer, .cash_movement_piastres = 1};
  struct Case {
    const char* name;
    PrerenderedReceiptRequest request;
    bool kick;
  };
  // Copies the baseline and changes one field, so each case tests a single condition.
  auto with = [&](auto change) {
    PrerenderedReceiptRequest r = sale;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"first cash sale", sale, true},
      {"reprint copy", with([](auto& r) { r.kind = model::PrintJobKind::ReprintCopy; }), false},
      {"training", with([](auto& r) { r.training = true; }), false},
      {"retry", with([](auto& r) { r.retry = true; }), false},
      {"reconnect replay", with([](auto& r) { r.reconnect_replay = true; }), false},
      {"no cash", with([](auto& r) { r.cash_movement_piastres = 0; }), false},
      {"no drawer", with([](auto& r) { r.printer.has_cash_drawer = false; }), false},
  };
  for (const Case& c : cases) {
    auto job = wrap_rendered_escpos(c.request);
    ASSERT_TRUE(job.has_value()) << c.name;
    auto want = client;
    // The kick is appended after the client's bytes, which are otherwise unchanged.
    if (c.kick) want.insert(want.end(), {0x1B, 0x70, 0x00, 0x19, 0xFA});
    EXPECT_EQ(job->bytes, want) << c.name;
  }

  struct Refusal {
    std::string text;
    EscPosError error;
  };
  // A kick sent by the client is refused as invalid, and one character over
  // kMaxRenderedReceiptBase64 gives RenderedReceiptTooLarge.
  const Refusal refusals[] = {
      {"", EscPosError::InvalidRenderedReceipt},
      {"not base64!", EscPosError::InvalidRenderedReceipt},
      {encode_base64(std::vector<std::uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}),
       EscPosError::InvalidRenderedReceipt},
      {std::string(kMaxRenderedReceiptBase64 + 1, 'A'), EscPosError::RenderedReceiptTooLarge},
  };
  for (const Refusal& r : refusals) {
    auto job = wrap_rendered_escpos(with([&](auto& req) { req.rendered = r.text; }));
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error(), r.error);
  }
}

}  // namespace
}  // namespace hub_core::print
