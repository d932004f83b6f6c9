/*
 * Tests the TSPL label builder against exact program bytes and against each check it makes.
 * label_printer and job_of build a printer and a job that pass every check, with one white 320 x
 * 240 item filling the 40 mm x 30 mm stock. run_variations rebuilds that pair for each case,
 * applies one change and compares the resulting code text with the expected one. Further tests pin
 * the order of the checks, how bitmaps move for negative offsets, the inversion for zero-is-black
 * polarity and the 2 MiB limit, which ProgramSizeLimit reaches exactly.
 */
#include "hub-core/print/tspl.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "hub-core/util/base64.hpp"

namespace hub_core::print {
namespace {

using model::PrinterSummary;
using model::TsplLabelItem;
using model::TsplLabelJob;
using Bytes = std::vector<std::uint8_t>;

// The variations below change kind, profile, transport, cash drawer and head width from these
// values one at a time; of the head widths tried, 240, 320 and 384 dots pass and 203, 239 and 385
// fail.
PrinterSummary label_printer(std::uint32_t printable_dots = 384) {
  PrinterSummary p;
  p.id = "lbl-1";
  p.route = model::PrinterRoute::Hub;
  p.kind = model::PrinterKind::Label;
  p.business_id = "biz";
  p.branch_id = "br";
  p.name = "Labels";
  p.transport = model::PrinterTransportKind::WindowsSpooler;
  p.device_address = "XP-365B";
  p.printable_dots = printable_dots;
  p.profile = model::PrinterProfile::XpTspl203;
  return p;
}

// Bytes per bitmap row, rounded up to whole bytes: 321 dots give 41 bytes, so the head check
// counts 328 dots.
std::uint32_t stride_of(std::uint32_t width) {
  return (width + 7) / 8;
}

// Sends the raw bytes as base64 text, as a client would; nothing here checks them against width
// and height, so tests can pass wrong sizes on purpose.
TsplLabelItem item_of(std::uint32_t width, std::uint32_t height, const Bytes& bitmap,
                      std::uint32_t copies = 1) {
  return {width, height, encode_base64(bitmap), copies};
}

// A white item of the given size.
TsplLabelItem white_item(std::uint32_t width, std::uint32_t height, std::uint32_t copies = 1) {
  // Stride times rows of zero bytes: 320 x 240 gives 40 * 240 = 9600 bytes, the size the builder
  // demands.
  return item_of(width, height, Bytes(std::size_t{stride_of(width)} * height, 0), copies);
}

// 40 mm x 30 mm stock with a 2 mm gap, no offsets, darkness 8, speed 4.
TsplLabelJob job_of(std::vector<TsplLabelItem> items,
                    model::TsplPolarity polarity = model::TsplPolarity::OneIsBlack) {
  // At 8 dots per millimetre this stock is 320 x 240 dots, exactly the default white item, so one
  // more dot or row (321 or 241) fails the size check.
  TsplLabelJob job;
  job.calibration_revision = 3;
  job.stock_width_tenths_mm = 400;
  job.stock_height_tenths_mm = 300;
  job.stock_gap_tenths_mm = 20;
  job.darkness = 8;
  job.speed = 4;
  job.polarity = polarity;
  job.items = std::move(items);
  return job;
}

Bytes text_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One text for either outcome, so success and every failure compare the same way and show up in
// failure messages.
const char* code_of(const std::expected<Bytes, LabelError>& got) {
  return got ? "ok" : label_error_code(got.error()).data();
}

TEST(LabelError, CodesAreTheWireTexts) {
  const std::pair<LabelError, std::string_view> cases[] = {
      {LabelError::PrinterKindMismatch, "PRINTER_KIND_MISMATCH"},
      {LabelError::StockInvalid, "LABEL_STOCK_INVALID"},
      {LabelError::CalibrationInvalid, "LABEL_CALIBRATION_INVALID"},
      {LabelError::BitmapInvalid, "LABEL_BITMAP_INVALID"},
      {LabelError::BitmapNonWhitePadding, "LABEL_BITMAP_NON_WHITE_PADDING"},
      {LabelError::HeadOverflow, "LABEL_HEAD_OVERFLOW"},
      {LabelError::CopiesOutOfRange, "LABEL_COPIES_OUT_OF_RANGE"},
      {LabelError::PayloadTooLarge, "LABEL_PAYLOAD_TOO_LARGE"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(label_error_code(error), text);
}

// The decimal appears only when the tenths digit is non-zero; the largest 32-bit value must still
// come out in full.
TEST(FormatTenthsMm, WholeMillimetresHaveNoDecimal) {
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {400, "40"},
      {405, "40.5"},
      {25, "2.5"},
      {20, "2"},
      {0, "0"},
      {7, "0.7"},
      {4'294'967'295u, "429496729.5"},
  };
  for (const auto& [tenths, text] : cases) EXPECT_EQ(format_tenths_mm(tenths), text) << tenths;
}

TEST(TsplProgram, WorkedExample) {
  Bytes bitmap(40 * 240);
  // 40 bytes per row for 320 dots leave no padding bits, so arbitrary bytes (i * 31, cut to 8
  // bits) pass the padding check and must reach the program unchanged.
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i * 31);
  const auto got = build_tspl_program(label_printer(), job_of({item_of(320, 240, bitmap, 2)}));
  ASSERT_TRUE(got.has_value()) << code_of(got);
  // BITMAP gives x, y, bytes per row (40), rows (240) and mode 0, then the raw bytes directly;
  // PRINT 1,2 carries the item's two copies.
  const Bytes want = cat({text_bytes("SIZE 40 mm,30 mm\r\n"
                                     "GAP 2 mm,0 mm\r\n"
                                     "DIRECTION 1\r\n"
                                     "REFERENCE 0,0\r\n"
                                     "OFFSET 0 mm\r\n"
                                     "SPEED 4\r\n"
                                     "DENSITY 8\r\n"
                                     "CLS\r\n"
                                     "BITMAP 0,0,40,240,0,"),
                          bitmap, text_bytes("\r\nPRINT 1,2\r\n")});
  EXPECT_EQ(*got, want);
}

TEST(TsplProgram, ItemsFollowInOrderUnderOneHeader) {
  // Widths 8 and 16 give 1 and 2 bytes per row in the BITMAP lines; neither has padding bits, so
  // 0x81 and 0x3C need no padding check.
  TsplLabelJob job = job_of({item_of(8, 8, Bytes(8, 0x81), 3), item_of(16, 8, Bytes(16, 0x3C), 1)});
  job.stock_width_tenths_mm = 405;
  job.stock_gap_tenths_mm = 25;
  // Positive offsets leave the bitmap alone: they come out as REFERENCE 5,64 while BITMAP stays at
  // 0,0.
  job.offset_x_dots = 5;
  job.offset_y_dots = 64;
  job.darkness = 15;
  job.speed = 1;
  const auto got = build_tspl_program(label_printer(), job);
  ASSERT_TRUE(got.has_value()) << code_of(got);
  // SIZE through DENSITY appear once; each item then gets its own CLS, BITMAP and PRINT with its
  // own copies.
  const Bytes want =
      cat({text_bytes("SIZE 40.5 mm,30 mm\r\nGAP 2.5 mm,0 mm\r\nDIRECTION 1\r\nREFERENCE 5,64\r\n"
                      "OFFSET 0 mm\r\nSPEED 1\r\nDENSITY 15\r\nCLS\r\nBITMAP 0,0,1,8,0,"),
           Bytes(8, 0x81), text_bytes("\r\nPRINT 1,3\r\nCLS\r\nBITMAP 0,0,2,8,0,"), Bytes(16, 0x3C),
           text_bytes("\r\nPRINT 1,1\r\n")});
  EXPECT_EQ(*got, want);
}

// The name labels a failed expectation, `change` edits the baseline printer and job, and `want` is
// compared as text.
struct Variation {
  const char* name;
  std::function<void(PrinterSummary&, TsplLabelJob&)> change;
  const char* want;  // an error code, or "ok"
};

void run_variations(const std::vector<Variation>& cases) {
  for (const auto& c : cases) {
    // A fresh baseline for each case, so no change carries into the next.
    PrinterSummary printer = label_printer();
    TsplLabelJob job = job_of({white_item(320, 240)});
    c.change(printer, job);
    EXPECT_STREQ(code_of(build_tspl_program(printer, job)), c.want) << c.name;
  }
}

TEST(TsplProgram, PrinterMustBeASpooledTsplLabelPrinter) {
  using namespace model;
  run_variations({
      {"receipt printer", [](auto& p, auto&) { p.kind = PrinterKind::Receipt; }, "PRINTER_KIND_MISMATCH"},
      {"generic_escpos", [](auto& p, auto&) { p.profile = PrinterProfile::GenericEscpos; },
       "PRINTER_KIND_MISMATCH"},
      {"epson_escpos", [](auto& p, auto&) { p.profile = PrinterProfile::EpsonEscpos; },
       "PRINTER_KIND_MISMATCH"},
      {"203 dots", [](auto& p, auto&) { p.printable_dots = 203; }, "PRINTER_KIND_MISMATCH"},
      {"239 dots", [](auto& p, auto&) { p.printable_dots = 239; }, "PRINTER_KIND_MISMATCH"},
      {"385 dots", [](auto& p, auto&) { p.printable_dots = 385; }, "PRINTER_KIND_MISMATCH"},
      {"cash drawer", [](auto& p, auto&) { p.has_cash_drawer = true; }, "PRINTER_KIND_MISMATCH"},
      {"network_tcp", [](auto& p, auto&) { p.transport = PrinterTransportKind::NetworkTcp; },
       "PRINTER_KIND_MISMATCH"},
      {"384 dots", [](auto& p, auto&) { p.printable_dots = 384; }, "ok"},
      {"320 dots", [](auto& p, auto&) { p.printable_dots = 320; }, "ok"},
      {"240 dots, narrow item",
       [](auto& p, auto& j) {
         // The default 320-dot item would exceed a 240-dot head, so a narrow one keeps this case
         // about the printer check alone.
         p.printable_dots = 240;
         j.items = {white_item(240, 8)};
       },
       "ok"},
  });
}

TEST(TsplProgram, StockBounds) {
  // In tenths of a millimetre the cases keep width above 299 and up to 480, height above 199 and
  // up to 600, and gap from 10 to 50; 480 tenths is 384 dots, the widest head accepted above.
  run_variations({
      {"width 299", [](auto&, auto& j) { j.stock_width_tenths_mm = 299; }, "LABEL_STOCK_INVALID"},
      {"width 481", [](auto&, auto& j) { j.stock_width_tenths_mm = 481; }, "LABEL_STOCK_INVALID"},
      {"height 199", [](auto&, auto& j) { j.stock_height_tenths_mm = 199; }, "LABEL_STOCK_INVALID"},
      {"height 601", [](auto&, auto& j) { j.stock_height_tenths_mm = 601; }, "LABEL_STOCK_INVALID"},
      {"gap 9", [](auto&, auto& j) { j.stock_gap_tenths_mm = 9; }, "LABEL_STOCK_INVALID"},
      {"gap 51", [](auto&, auto& j) { j.stock_gap_tenths_mm = 51; }, "LABEL_STOCK_INVALID"},
      {"480 x 600, gap 50",
       [](auto&, auto& j) {
         j.stock_width_tenths_mm = 480;
         j.stock_height_tenths_mm = 600;
         j.stock_gap_tenths_mm = 50;
       },
       "ok"},
      {"width 400 (320 dots) fits a 320-dot item", [](auto&, auto& j) { j.stock_width_tenths_mm = 400; },
       "ok"},
      {"gap 10", [](auto&, auto& j) { j.stock_gap_tenths_mm = 10; }, "ok"},
  });
}

TEST(TsplProgram, CalibrationBounds) {
  // Offsets run from -64 to 64 dots on both axes, darkness from 1 to 15 and speed from 1 to 6,
  // ends included.
  run_variations({
      {"x -64", [](auto&, auto& j) { j.offset_x_dots = -64; }, "ok"},
      {"x -65", [](auto&, auto& j) { j.offset_x_dots = -65; }, "LABEL_CALIBRATION_INVALID"},
      {"x 65", [](auto&, auto& j) { j.offset_x_dots = 65; }, "LABEL_CALIBRATION_INVALID"},
      {"y 64", [](auto&, auto& j) { j.offset_y_dots = 64; }, "ok"},
      {"y -65", [](auto&, auto& j) { j.offset_y_dots = -65; }, "LABEL_CALIBRATION_INVALID"},
      {"y 65", [](auto&, auto& j) { j.offset_y_dots = 65; }, "LABEL_CALIBRATION_INVALID"},
      {"darkness 0", [](auto&, auto& j) { j.darkness = 0; }, "LABEL_CALIBRATION_INVALID"},
      {"darkness 16", [](auto&, auto& j) { j.darkness = 16; }, "LABEL_CALIBRATION_INVALID"},
      {"darkness 1", [](auto&, auto& j) { j.darkness = 1; }, "ok"},
      {"darkness 15", [](auto&, auto& j) { j.darkness = 15; }, "ok"},
      {"speed 0", [](auto&, auto& j) { j.speed = 0; }, "LABEL_CALIBRATION_INVALID"},
      {"speed 7", [](auto&, auto& j) { j.speed = 7; }, "LABEL_CALIBRATION_INVALID"},
      {"speed 6", [](auto&, auto& j) { j.speed = 6; }, "ok"},
  });
}

TEST(TsplProgram, CopiesBounds) {
  // n copies of one 8 x 8 white item, one byte per row.
  const auto items = [](std::size_t n, std::uint32_t copies) {
    return std::vector<TsplLabelItem>(n, white_item(8, 8, copies));
  };
  run_variations({
      {"no items", [](auto&, auto& j) { j.items.clear(); }, "LABEL_COPIES_OUT_OF_RANGE"},
      {"201 items", [&](auto&, auto& j) { j.items = items(201, 1); }, "LABEL_COPIES_OUT_OF_RANGE"},
      {"200 items", [&](auto&, auto& j) { j.items = items(200, 1); }, "ok"},
      {"0 copies",
       [&](auto&, auto& j) {
         j.items = items(3, 1);
         j.items[2].copies = 0;
       },
       "LABEL_COPIES_OUT_OF_RANGE"},
      {"501 copies",
       [&](auto&, auto& j) {
         // Copies are limited over the whole job: 250 + 251 = 501 fails, while 250 + 250 = 500
         // passes.
         j.items = {white_item(8, 8, 250), white_item(8, 8, 251)};
       },
       "LABEL_COPIES_OUT_OF_RANGE"},
      {"copies that wrap 32 bits",
       [&](auto&, auto& j) {
         // Added in 32 bits, 4294967295 + 2 would wrap to 1; this case requires the total to be
         // refused all the same.
         j.items = {white_item(8, 8, 4'294'967'295u), white_item(8, 8, 2)};
       },
       "LABEL_COPIES_OUT_OF_RANGE"},
      {"500 copies",
       [&](auto&, auto& j) {
         j.items = {white_item(8, 8, 250), white_item(8, 8, 250)};
       },
       "ok"},
  });
}

TEST(TsplProgram, ChecksRunInOrder) {
  using namespace model;
  const auto bad_printer = [](PrinterSummary& p) { p.kind = PrinterKind::Receipt; };
  const auto bad_stock = [](TsplLabelJob& j) { j.stock_gap_tenths_mm = 0; };
  const auto bad_calibration = [](TsplLabelJob& j) { j.speed = 0; };
  // Appends an item with zero copies, a fault of the whole job that is found before any item's
  // bitmap is decoded.
  const auto bad_copies = [](TsplLabelJob& j) { j.items.push_back(white_item(8, 8, 0)); };
  const auto bad_bitmap = [](TsplLabelJob& j) { j.items.front().bitmap_base64 = "*"; };
  // Each case adds the faults of every later check, so only the earliest one can give the expected
  // code.
  run_variations({
      {"printer first",
       [&](auto& p, auto& j) {
         bad_printer(p);
         bad_stock(j);
         bad_calibration(j);
         bad_copies(j);
       },
       "PRINTER_KIND_MISMATCH"},
      {"then stock",
       [&](auto&, auto& j) {
         bad_stock(j);
         bad_calibration(j);
         bad_copies(j);
       },
       "LABEL_STOCK_INVALID"},
      {"then calibration",
       [&](auto&, auto& j) {
         bad_calibration(j);
         bad_copies(j);
       },
       "LABEL_CALIBRATION_INVALID"},
      {"copies before any bitmap",
       [&](auto&, auto& j) {
         bad_bitmap(j);
         bad_copies(j);
       },
       "LABEL_COPIES_OUT_OF_RANGE"},
      {"items in order: a bad first item wins over a bad second",
       [&](auto&, auto& j) {
         // The first item is too narrow at 7 dots; the second is 100 wide with all-0xFF rows,
         // which sets padding bits, so BITMAP_INVALID rather than NON_WHITE_PADDING shows the
         // items are checked in order.
         j.items = {white_item(7, 8), white_item(100, 8)};
         j.items[1].bitmap_base64 = encode_base64(Bytes(13 * 8, 0xFF));
       },
       "LABEL_BITMAP_INVALID"},
  });
}

TEST(TsplProgram, BitmapSizeAndText) {
  const std::string good = white_item(320, 240).bitmap_base64;
  // Widths and rows under 8 fail, as do sizes beyond the 320 x 240 stock; the decoded bytes must
  // match stride times rows exactly, and white space is accepted only at the two ends of the text.
  run_variations({
      {"7 dots wide", [](auto&, auto& j) { j.items = {white_item(7, 8)}; }, "LABEL_BITMAP_INVALID"},
      {"7 rows", [](auto&, auto& j) { j.items = {white_item(8, 7)}; }, "LABEL_BITMAP_INVALID"},
      {"wider than the stock", [](auto&, auto& j) { j.items = {white_item(321, 8)}; },
       "LABEL_BITMAP_INVALID"},
      {"taller than the stock", [](auto&, auto& j) { j.items = {white_item(8, 241)}; },
       "LABEL_BITMAP_INVALID"},
      {"as wide and tall as the stock", [](auto&, auto& j) { j.items = {white_item(320, 240)}; }, "ok"},
      {"line break inside",
       [&](auto&, auto& j) { j.items[0].bitmap_base64 = good.substr(0, 76) + "\n" + good.substr(76); },
       "LABEL_BITMAP_INVALID"},
      {"one byte short",
       [](auto&, auto& j) { j.items[0].bitmap_base64 = encode_base64(Bytes(40 * 240 - 1)); },
       "LABEL_BITMAP_INVALID"},
      {"one byte over", [](auto&, auto& j) { j.items[0].bitmap_base64 = encode_base64(Bytes(40 * 240 + 1)); },
       "LABEL_BITMAP_INVALID"},
      {"not base64", [](auto&, auto& j) { j.items[0].bitmap_base64 = "not base64!"; },
       "LABEL_BITMAP_INVALID"},
      {"empty", [](auto&, auto& j) { j.items[0].bitmap_base64 = ""; }, "LABEL_BITMAP_INVALID"},
      {"only white space", [](auto&, auto& j) { j.items[0].bitmap_base64 = " \r\n"; },
       "LABEL_BITMAP_INVALID"},
      {"white space at the ends", [&](auto&, auto& j) { j.items[0].bitmap_base64 = " \t" + good + "\r\n "; },
       "ok"},
  });
}

TEST(TsplProgram, PaddingBitsMustBeWhite) {
  for (int bit = 0; bit < 4; ++bit) {
    // 100 dots make 13 bytes per row: the last byte holds dots 96 to 99 in its high nibble (0xF0)
    // and four padding bits below, so this all-ink bitmap passes.
    Bytes bitmap(13 * 8, 0xFF);
    for (std::size_t last = 12; last < bitmap.size(); last += 13) bitmap[last] = 0xF0;
    EXPECT_TRUE(build_tspl_program(label_printer(), job_of({item_of(100, 8, bitmap)})).has_value());
    // Row 5's last byte is index 13 * 5 + 12 = 77; any one of its low four bits must fail, and the
    // bitmap is rebuilt each round so only one bit is set at a time.
    bitmap[13 * 5 + 12] |= static_cast<std::uint8_t>(1 << bit);
    EXPECT_STREQ(code_of(build_tspl_program(label_printer(), job_of({item_of(100, 8, bitmap)}))),
                 "LABEL_BITMAP_NON_WHITE_PADDING")
        << bit;
  }
}

TEST(TsplProgram, HeadWidthCountsWholeBytesAndPositiveOffset) {
  run_variations({
      {"384 wide, x 1, 384-dot head",
       [](auto&, auto& j) {
         // 480 tenths is 384 dots of stock, so the item passes the size check and only the head
         // check decides.
         j.stock_width_tenths_mm = 480;
         j.items = {white_item(384, 8)};
         j.offset_x_dots = 1;
       },
       "LABEL_HEAD_OVERFLOW"},
      {"384 wide, x 0, 384-dot head",
       [](auto&, auto& j) {
         j.stock_width_tenths_mm = 480;
         j.items = {white_item(384, 8)};
       },
       "ok"},
      {"321 wide counts as 328",
       [](auto& p, auto& j) {
         // 41 whole bytes make 328 dots, one past a 327-dot head, though only 321 carry image; 402
         // tenths is 321.6 dots of stock, room for the item.
         p.printable_dots = 327;
         j.stock_width_tenths_mm = 402;
         j.items = {white_item(321, 8)};
       },
       "LABEL_HEAD_OVERFLOW"},
      {"321 wide on a 328-dot head",
       [](auto& p, auto& j) {
         p.printable_dots = 328;
         j.stock_width_tenths_mm = 402;
         j.items = {white_item(321, 8)};
       },
       "ok"},
      {"320 wide, x 64, 384-dot head", [](auto&, auto& j) { j.offset_x_dots = 64; }, "ok"},
      {"320 wide, x 64, 383-dot head",
       [](auto& p, auto& j) {
         // 320 + 64 = 384 dots, one more than this head has.
         p.printable_dots = 383;
         j.offset_x_dots = 64;
       },
       "LABEL_HEAD_OVERFLOW"},
  });
}

// The bitmap bytes of a one-item program.
Bytes program_bitmap(const Bytes& program, std::size_t size) {
  // Finds the first BITMAP command, skips its width and height fields and the mode text, and
  // returns `size` bytes from there, which is why it is used only on one-item programs.
  const std::string_view marker = "BITMAP 0,0,";
  const auto at = std::search(program.begin(), program.end(), marker.begin(), marker.end());
  const auto start = std::find(at + static_cast<std::ptrdiff_t>(marker.size()), program.end(), ',') + 1;
  // Lands on the comma after the height; adding 3 passes that comma, the mode digit and its comma.
  const auto data = std::find(start, program.end(), ',') + 3;  // ",0,"
  return {data, data + static_cast<std::ptrdiff_t>(size)};
}

TEST(TsplProgram, NegativeOffsetsMoveTheImageInsideItsFrame) {
  // 16 x 8: ink only from column 8 on, and only from row 2 on.
  Bytes bitmap(16, 0);
  // Row r occupies bytes 2r and 2r + 1; ink goes only into the right byte of rows 2 to 7.
  for (std::uint32_t r = 2; r < 8; ++r) bitmap[r * 2 + 1] = 0xA5;

  TsplLabelJob left = job_of({item_of(16, 8, bitmap)});
  // -8 is one whole byte: the ink moves from byte 2r + 1 to 2r, and the reference x stays 0
  // because no positive offset remains.
  left.offset_x_dots = -8;
  const auto moved_left = build_tspl_program(label_printer(), left);
  ASSERT_TRUE(moved_left.has_value()) << code_of(moved_left);
  // For this header the REFERENCE line ends at byte 61, inside the first 80 bytes.
  const std::string_view text(reinterpret_cast<const char*>(moved_left->data()), 80);
  EXPECT_NE(text.find("REFERENCE 0,0\r\n"), std::string_view::npos);
  Bytes want(16, 0);
  for (std::uint32_t r = 2; r < 8; ++r) want[r * 2] = 0xA5;
  EXPECT_EQ(program_bitmap(*moved_left, 16), want);

  TsplLabelJob up = job_of({item_of(16, 8, bitmap)});
  // Negative y moves rows up inside the frame while the positive x still goes to REFERENCE, so
  // both kinds mix in one job.
  up.offset_y_dots = -2;
  up.offset_x_dots = 3;
  const auto moved_up = build_tspl_program(label_printer(), up);
  ASSERT_TRUE(moved_up.has_value()) << code_of(moved_up);
  EXPECT_NE(std::string_view(reinterpret_cast<const char*>(moved_up->data()), 80).find("REFERENCE 3,0\r\n"),
            std::string_view::npos);
  Bytes want_up(16, 0);
  // Rows 2 to 7 land on rows 0 to 5, still in the right-hand byte.
  for (std::uint32_t r = 0; r < 6; ++r) want_up[r * 2 + 1] = 0xA5;
  EXPECT_EQ(program_bitmap(*moved_up, 16), want_up);

  TsplLabelJob too_far = job_of({item_of(16, 8, bitmap)});
  // The ink starts at column 8, so a 9-dot shift would push it off the left; likewise it starts at
  // row 2, so -3 would lose that row.
  too_far.offset_x_dots = -9;
  EXPECT_STREQ(code_of(build_tspl_program(label_printer(), too_far)), "LABEL_HEAD_OVERFLOW");
  too_far.offset_x_dots = 0;
  too_far.offset_y_dots = -3;
  EXPECT_STREQ(code_of(build_tspl_program(label_printer(), too_far)), "LABEL_HEAD_OVERFLOW");
}

TEST(ShiftLabelBitmap, MovesDotsAndRefusesToCutInk) {
  struct Case {
    const char* name;
    std::uint32_t width, height, left, up;
    Bytes in;
    std::optional<Bytes> want;  // none: HeadOverflow
  };
  // Dots run from the high bit of each byte: in the case "3 left across bytes", 0x1F 0xE0 is 0001
  // 1111 1110 0000, and three places left gives 1111 1111 0000 0000, which is 0xFF 0x00.
  const Case cases[] = {
      {"no shift", 8, 2, 0, 0, {0x81, 0x42}, Bytes{0x81, 0x42}},
      {"3 left within a byte", 8, 2, 3, 0, {0x1F, 0x0C}, Bytes{0xF8, 0x60}},
      {"3 left across bytes", 16, 1, 3, 0, {0x1F, 0xE0}, Bytes{0xFF, 0x00}},
      {"11 left", 24, 1, 11, 0, {0x00, 0x1F, 0xFF}, Bytes{0xFF, 0xF8, 0x00}},
      {"ink in the first dots", 16, 1, 3, 0, {0x20, 0x00}, std::nullopt},
      {"up by one", 8, 3, 0, 1, {0x00, 0x11, 0x22}, Bytes{0x11, 0x22, 0x00}},
      {"ink in a top row", 8, 3, 0, 1, {0x01, 0x11, 0x22}, std::nullopt},
      {"both", 16, 2, 4, 1, {0x00, 0x00, 0x0A, 0xB0}, Bytes{0xAB, 0x00, 0x00, 0x00}},
      {"padding is not ink and does not move in", 12, 1, 4, 0, {0x0F, 0xFF}, Bytes{0xFF, 0x00}},
      {"padding ignored in the top rows",
       12,
       2,
       0,
       1,
       {0x00, 0x0F, 0x12, 0x30},
       Bytes{0x12, 0x30, 0x00, 0x00}},
      {"all off the frame, white", 8, 2, 8, 0, {0x00, 0x00}, Bytes{0x00, 0x00}},
      {"all off the frame, ink", 8, 2, 9, 0, {0x00, 0x01}, std::nullopt},
      {"up past the bottom", 8, 2, 0, 5, {0x00, 0x00}, Bytes{0x00, 0x00}},
  };
  // In the 12-dot cases the low nibble of the second byte is padding: set padding does not count
  // as ink leaving the frame and is not carried into the result.
  for (const auto& c : cases) {
    const auto got = shift_label_bitmap(c.in, c.width, c.height, c.left, c.up);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), LabelError::HeadOverflow) << c.name;
    }
  }
  // Three bytes, where 16 x 2 needs 2 * 2 = 4.
  EXPECT_EQ(shift_label_bitmap(Bytes(3), 16, 2, 1, 0).error(), LabelError::BitmapInvalid);
}

TEST(TsplProgram, ZeroIsBlackInvertsEveryBitPaddingIncluded) {
  Bytes bitmap(2 * 8, 0x0F);
  for (std::size_t last = 1; last < bitmap.size(); last += 2) bitmap[last] = 0x80;  // 9 dots: 1 used bit
  const auto got =
      build_tspl_program(label_printer(), job_of({item_of(9, 8, bitmap)}, model::TsplPolarity::ZeroIsBlack));
  ASSERT_TRUE(got.has_value()) << code_of(got);
  // Every bit flips, including the seven padding bits of each row's second byte: 0x0F becomes 0xF0
  // and 0x80 becomes 0x7F.
  Bytes want(2 * 8, 0xF0);
  for (std::size_t last = 1; last < want.size(); last += 2) want[last] = 0x7F;
  EXPECT_EQ(program_bitmap(*got, 16), want);
}

// The API's body limit keeps such jobs out, so the bound is only reachable here.
TEST(TsplProgram, ProgramSizeLimit) {
  // 384-dot stock (48 mm x 60 mm); 90 full-size items fill most of the 2 MiB,
  // a 48-byte-wide item of `mid` rows and an 8-dot item of `fine` rows the rest.
  const auto job_for = [](std::uint32_t mid, std::uint32_t fine) {
    // Each full item is 48 bytes by 480 rows, or 23,040 bytes, so 90 of them give 2,073,600 of the
    // 2,097,152 bytes allowed.
    std::vector<TsplLabelItem> items(90, white_item(384, 480));
    items.push_back(white_item(384, mid));
    items.push_back(white_item(8, fine));
    TsplLabelJob job = job_of(std::move(items));
    job.stock_width_tenths_mm = 480;
    job.stock_height_tenths_mm = 600;
    return job;
  };
  // Each extra decimal digit in a row count adds one byte to the BITMAP line; three digits cover
  // the heights used here.
  const auto digits = [](std::uint32_t n) { return n >= 100 ? 3u : n >= 10 ? 2u : 1u; };
  // Both fillers at their smallest of 8 rows give the base from which the missing bytes are
  // counted.
  const auto base = build_tspl_program(label_printer(), job_for(8, 8));
  ASSERT_TRUE(base.has_value()) << code_of(base);
  ASSERT_LT(base->size(), kMaxTsplProgramBytes);

  // Rows of the two filler items that make the program exactly 2 MiB.
  const std::size_t missing = kMaxTsplProgramBytes - base->size();
  // The 48-byte item grows row by row while at least 200 bytes would remain after the next row, so
  // the remainder stays small enough for the 8-dot item, at one byte per row, to fill it.
  std::uint32_t mid = 8;
  while ((mid + 1 - 8) * 48 + (digits(mid + 1) - 1) + 200 < missing) ++mid;
  ASSERT_LE(mid, 480u);
  const std::size_t rest = missing - ((mid - 8) * 48 + (digits(mid) - 1));
  std::uint32_t fine = 8;
  while ((fine - 8) + (digits(fine) - 1) < rest) ++fine;
  // Going from 99 to 100 rows adds two bytes at once, so an exact fill must be asserted rather
  // than assumed.
  ASSERT_EQ((fine - 8) + (digits(fine) - 1), rest);
  ASSERT_LE(fine, 480u);

  const auto exact = build_tspl_program(label_printer(), job_for(mid, fine));
  ASSERT_TRUE(exact.has_value()) << code_of(exact);
  // Exactly 2 MiB is accepted; one more row, which is one more byte, is refused.
  EXPECT_EQ(exact->size(), kMaxTsplProgramBytes);
  EXPECT_STREQ(code_of(build_tspl_program(label_printer(), job_for(mid, fine + 1))),
               "LABEL_PAYLOAD_TOO_LARGE");

  // The item that crosses the bound stops the job, even with bad items after it.
  TsplLabelJob crossing = job_for(mid, fine + 1);
  // The appended item's bitmap "*" is invalid, but the size check after the crossing item ends the
  // job before that item is examined.
  crossing.items.push_back(white_item(8, 8));
  crossing.items.back().bitmap_base64 = "*";
  EXPECT_STREQ(code_of(build_tspl_program(label_printer(), crossing)), "LABEL_PAYLOAD_TOO_LARGE");
}

}  // namespace
}  // namespace hub_core::print
