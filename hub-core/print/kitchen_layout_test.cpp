/*
 * Tests the kitchen ticket layout line by line and its rendered bytes. A minimal ticket with only
 * an id and a full-length order id is the base, and texts pulls the strings out of the lines. The
 * cases cover header fallbacks, each change marker and item line assembly. A last case parses the
 * full job back and checks its image size against a golden PNG.
 */
#include "hub-core/print/kitchen_layout.hpp"

#include <gtest/gtest.h>

#include "hub-core/print/escpos_whitelist.hpp"
#include "hub-core/testing/escpos_testing.hpp"
#include "hub-core/testing/raster_testing.hpp"

namespace hub_core::print {
namespace {

using hub_core::testing::matches_png_golden;
using hub_core::testing::parse_escpos;
using hub_core::testing::shared_rasterizer;

model::KitchenTicket ticket() {
  model::KitchenTicket t;
  t.id = "kt-1";
  // A 36-character order id, so the header's order number falls back to its first eight
  // characters.
  t.order_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  return t;
}

std::vector<std::string> texts(const std::vector<PrintLine>& lines) {
  std::vector<std::string> out;
  // std::get throws on a non-TextLine, so this also requires the layout to produce text lines
  // only.
  for (const PrintLine& line : lines) out.push_back(std::get<TextLine>(line).text);
  return out;
}

TEST(KitchenLayout, HeaderFallbacks) {
  auto t = ticket();
  auto lines = layout_kitchen_ticket(t);
  // With nothing set there are exactly three lines: the default station, the shortened order id
  // and a course line with an empty order type.
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"Kitchen", "0f8fad5b", "Course 1 · "}));
  EXPECT_EQ(std::get<TextLine>(lines[1]),
            (TextLine{.text = "0f8fad5b", .bold = true, .align = LineAlign::Center, .size = 2}));

  t.station_name_en = "Grill";
  EXPECT_EQ(texts(layout_kitchen_ticket(t))[0], "Grill");
  t.station_name_ar = "الشواية";
  EXPECT_EQ(texts(layout_kitchen_ticket(t))[0], "الشواية");
  t.station_name_ar = "";  // an empty Arabic name wins, then the default
  EXPECT_EQ(texts(layout_kitchen_ticket(t))[0], "Kitchen");

  t.order_number = "";  // present even when empty
  t.course_number = 3;
  t.order_type = "Dine-in";
  t.table_label = "T4";
  t.seat_label = "";
  t.reason = "Guest changed mind";
  // The empty seat label is skipped, while the empty order number still yields an empty second
  // line.
  EXPECT_EQ(texts(layout_kitchen_ticket(t)),
            (std::vector<std::string>{"Kitchen", "", "Course 3 · Dine-in", "T4", "Guest changed mind"}));
}

TEST(KitchenLayout, ChangeMarkers) {
  struct Case {
    std::optional<model::KitchenInstruction> instruction;
    bool added;
    const char* marker;  // nullptr: none
  };
  using I = model::KitchenInstruction;
  const Case cases[] = {
      {I::Cancel, false, "إلغاء · Cancel"},       {I::Replace, true, "استبدال · Replace"},
      {I::Remake, false, "إعادة تحضير · Remake"}, {I::Move, true, "نقل · Moved"},
      {std::nullopt, true, "إضافة · Added"},      {std::nullopt, false, nullptr},
  };
  for (const Case& c : cases) {
    auto t = ticket();
    t.instruction = c.instruction;
    t.is_added = c.added;
    const auto lines = layout_kitchen_ticket(t);
    if (c.marker == nullptr) {
      // Three lines means the marker line was left out entirely.
      EXPECT_EQ(lines.size(), 3u);
    } else {
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(std::get<TextLine>(lines[3]),
                (TextLine{.text = c.marker, .bold = true, .align = LineAlign::Center}));
    }
  }
}

TEST(KitchenLayout, ItemLines) {
  auto t = ticket();
  model::KitchenLine shawarma;
  shawarma.item_name_ar = "شاورما";
  shawarma.item_name_en = "Shawarma";
  shawarma.variant_name_ar = "كبير";
  shawarma.quantity = 2;
  shawarma.options_snapshot = {{.option_name_en = "Garlic", .option_name_ar = std::nullopt},
                               {.option_name_en = "Pickles", .option_name_ar = "مخلل"}};
  shawarma.previous_note = "no onion";
  shawarma.note = "extra onion";
  model::KitchenLine juice;
  juice.item_name_en = "";  // present but empty: no item part
  juice.selling_unit_name_en = "Cup";
  juice.quantity = 1.5;
  juice.previous_note = "";
  juice.note = "";
  t.lines = {shawarma, juice};
  const auto lines = layout_kitchen_ticket(t);
  // Three header lines, then five for the shawarma (item, two options, previous note, note) and
  // two for the juice (item and its empty previous note).
  ASSERT_EQ(lines.size(), 3u + 5 + 2);
  EXPECT_EQ(std::get<TextLine>(lines[3]), (TextLine{.text = "2 × شاورما · كبير", .bold = true}));
  EXPECT_EQ(std::get<TextLine>(lines[4]), (TextLine{.text = "+ Garlic"}));
  // The Arabic option name wins over the English "Pickles".
  EXPECT_EQ(std::get<TextLine>(lines[5]), (TextLine{.text = "+ مخلل"}));
  EXPECT_EQ(std::get<TextLine>(lines[6]), (TextLine{.text = "~ no onion"}));
  EXPECT_EQ(std::get<TextLine>(lines[7]), (TextLine{.text = "extra onion", .bold = true}));
  // The empty English item name counts as present but is dropped as a part, so only the unit
  // shows, and 1.5 keeps its fraction.
  EXPECT_EQ(std::get<TextLine>(lines[8]), (TextLine{.text = "1.5 × Cup", .bold = true}));
  EXPECT_EQ(std::get<TextLine>(lines[9]), (TextLine{.text = "~ "}));
}

TEST(KitchenLayout, BytesParseBackWithExactHeight) {
  auto t = ticket();
  t.station_name_ar = "المطبخ الساخن";
  t.order_number = "A-17";
  t.order_type = "Takeaway";
  t.is_added = true;
  model::KitchenLine line;
  line.item_name_ar = "فول بالزيت";
  line.item_name_en = "Foul";
  line.quantity = 3;
  line.options_snapshot = {{.option_name_en = "Lemon", .option_name_ar = std::nullopt}};
  line.note = "بدون شطة";
  t.lines = {line};

  // An unset paper width renders 576 dots wide and Mm58 renders 384; the golden image is compared
  // only for the default.
  for (const auto width : {std::optional<model::PaperWidth>{}, std::optional{model::PaperWidth::Mm58}}) {
    model::PrinterSummary printer;
    printer.paper_width = width;
    auto job = render_kitchen_ticket(shared_rasterizer(), printer, t);
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(rendered_escpos_allowed(job->bytes));
    const auto parsed = parse_escpos(job->bytes);
    EXPECT_EQ(parsed.error, "");
    // The two line feeds sit between the image and the cut, with nothing else in the job.
    EXPECT_EQ(parsed.events, (std::vector<std::string>{"init", "image", "lf", "lf", "cut"}));
    ASSERT_EQ(parsed.images.size(), 1u);
    EXPECT_EQ(parsed.images[0].width, width ? 384u : 576u);
    // Station, course, marker, item, option and note at size 1; the order number at size 2.
    EXPECT_EQ(parsed.images[0].height, 8u + 66 + 6 * 34);
    if (!width) {
      EXPECT_TRUE(matches_png_golden(parsed.images[0], "print/layout/kitchen_80mm.png"));
    }
  }
}

}  // namespace
}  // namespace hub_core::print
