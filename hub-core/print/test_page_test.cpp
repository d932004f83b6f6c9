#include "hub-core/print/test_page.hpp"

#include <gtest/gtest.h>

#include "hub-core/print/escpos_whitelist.hpp"
#include "hub-core/testing/escpos_testing.hpp"
#include "hub-core/testing/raster_testing.hpp"

namespace hub_core::print {
namespace {

using hub_core::testing::matches_png_golden;
using hub_core::testing::parse_escpos;
using hub_core::testing::shared_rasterizer;

TEST(TestPage, SlipWithNameWidthAndQr) {
  struct Case {
    std::optional<model::PaperWidth> paper;
    std::uint32_t width;
    const char* label;
  };
  for (const Case c : {Case{std::nullopt, 576, "80mm"}, Case{model::PaperWidth::Mm80, 576, "80mm"},
                       Case{model::PaperWidth::Mm58, 384, "58mm"}}) {
    model::PrinterSummary printer;
    printer.id = "prn-7";
    printer.name = "Bar printer";
    printer.paper_width = c.paper;
    printer.has_cash_drawer = true;  // the slip never opens it
    const auto lines = layout_test_page(printer);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(std::get<TextLine>(lines[1]).text, std::string("Bar printer (") + c.label + ")");

    auto job = render_test_page(shared_rasterizer(), printer);
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(rendered_escpos_allowed(job->bytes));
    const auto parsed = parse_escpos(job->bytes);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.events,
              (std::vector<std::string>{"init", "image", "align", "qr", "align", "lf", "lf", "cut"}));
    EXPECT_EQ(parsed.qr_texts, (std::vector<std::string>{std::string("TAVRO-TEST:prn-7:") + c.label}));
    ASSERT_EQ(parsed.images.size(), 1u);
    EXPECT_EQ(parsed.images[0].width, c.width);
    EXPECT_EQ(parsed.images[0].height, 8u + 5 * 34);
    if (c.paper == model::PaperWidth::Mm80) {
      EXPECT_TRUE(matches_png_golden(parsed.images[0], "print/layout/test_page_80mm.png"));
    }
  }
}

TEST(TestPage, OverlongQrTextIsRefused) {
  model::PrinterSummary printer;
  printer.id = std::string(kMaxQrContentBytes, 'x');
  auto job = render_test_page(shared_rasterizer(), printer);
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error(), EscPosError::QrContentTooLong);
}

}  // namespace
}  // namespace hub_core::print
