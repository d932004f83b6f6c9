/*
 * Tests the ESC/POS builders byte by byte. Raster output is parsed back into GS v 0 headers and
 * joined data. Each case therefore checks both the band layout and that every image byte arrives
 * once and in order. QR output is compared against a full expected sequence and at the 16-bit
 * length limit. Error paths check that appending functions leave the buffer as it was.
 */
#include "hub-core/print/escpos.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace hub_core::print {
namespace {

// An image whose every byte differs from its neighbours, so a misplaced or
// dropped row shows in the comparison.
RasterImage counting_image(std::uint32_t width, std::uint32_t height) {
  RasterImage image{width, height, {}};
  // Exactly row bytes × height, so the image passes the consistency check; the count starting at 7
  // wraps at 256.
  image.bytes.resize(static_cast<std::size_t>(raster_row_bytes(width) * height));
  std::iota(image.bytes.begin(), image.bytes.end(), std::uint8_t{7});
  return image;
}

// x is bytes per row and y the row count, as read from a header.
struct Band {
  std::uint16_t x;
  std::uint16_t y;
};

// Splits a stream of GS v 0 commands back into their headers and joined data.
std::vector<Band> parse_bands(const PrintBytes& out, PrintBytes& data) {
  std::vector<Band> bands;
  std::size_t i = 0;
  while (i < out.size()) {
    EXPECT_GE(out.size() - i, 8u);
    EXPECT_EQ(PrintBytes(out.begin() + i, out.begin() + i + 4), (PrintBytes{0x1D, 0x76, 0x30, 0x00}));
    // Both fields are read low byte first.
    const Band band{static_cast<std::uint16_t>(out[i + 4] | out[i + 5] << 8),
                    static_cast<std::uint16_t>(out[i + 6] | out[i + 7] << 8)};
    // Exactly x × y data bytes follow a header, which is how the next header is found.
    const std::size_t size = std::size_t{band.x} * band.y;
    data.insert(data.end(), out.begin() + i + 8, out.begin() + i + 8 + size);
    bands.push_back(band);
    i += 8 + size;
  }
  return bands;
}

TEST(EscPosError, CodesAreTheWireTexts) {
  EXPECT_EQ(escpos_error_code(EscPosError::QrContentTooLong), "QR_CONTENT_TOO_LONG");
  EXPECT_EQ(escpos_error_code(EscPosError::RasterTooLarge), "RASTER_TOO_LARGE");
  EXPECT_EQ(escpos_error_code(EscPosError::RenderedReceiptTooLarge), "RENDERED_RECEIPT_TOO_LARGE");
  EXPECT_EQ(escpos_error_code(EscPosError::InvalidRenderedReceipt), "INVALID_RENDERED_RECEIPT");
}

TEST(EscPosRaster, OneBandIsHeaderThenRows) {
  EXPECT_EQ(escpos_raster_band(2, 3, PrintBytes{1, 2, 3, 4, 5, 6}),
            (PrintBytes{0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x03, 0x00, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(escpos_raster_band(0x0102, 0x0304, {}),
            (PrintBytes{0x1D, 0x76, 0x30, 0x00, 0x02, 0x01, 0x04, 0x03}));
}

TEST(EscPosRaster, ReceiptImageOfExactlyOneBand) {
  const RasterImage image = counting_image(576, 1024);
  const auto out = escpos_raster_bands(image, kEscPosBandRows);
  ASSERT_TRUE(out.has_value());
  // 576 dots make 72 bytes per row, so 1,024 rows are 73,728 data bytes behind one 8-byte header.
  ASSERT_EQ(out->size(), 8u + 73'728u);
  EXPECT_EQ(PrintBytes(out->begin(), out->begin() + 8),
            (PrintBytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x00, 0x04}));
  EXPECT_TRUE(std::equal(out->begin() + 8, out->end(), image.bytes.begin(), image.bytes.end()));
}

TEST(EscPosRaster, SplitsIntoBands) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t rows_per_band;
    std::vector<Band> want;
  };
  // 2,500 rows split into 1,024 + 1,024 + 452, and width 100 rounds up to 13 bytes. A band height
  // of 0 counts as 1, and 70,000 counts as 65,535, leaving 4,465. Width 0 still yields headers
  // with zero-byte rows, and height 0 yields no bands.
  const Case cases[] = {
      {576, 2500, 1024, {{72, 1024}, {72, 1024}, {72, 452}}},
      {576, 1025, 1024, {{72, 1024}, {72, 1}}},
      {576, 1023, 1024, {{72, 1023}}},
      {100, 2, 1024, {{13, 2}}},  // partial last byte of a row is carried as it is
      {8, 3, 0, {{1, 1}, {1, 1}, {1, 1}}},
      {8, 70'000, 70'000, {{1, 65'535}, {1, 4'465}}},
      {8, 65'536, 65'535, {{1, 65'535}, {1, 1}}},
      {0, 3, 2, {{0, 2}, {0, 1}}},
      {576, 0, 1024, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " per " << c.rows_per_band);
    const RasterImage image = counting_image(c.width, c.height);
    const auto out = escpos_raster_bands(image, c.rows_per_band);
    ASSERT_TRUE(out.has_value());
    PrintBytes data;
    const auto bands = parse_bands(*out, data);
    ASSERT_EQ(bands.size(), c.want.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].x, c.want[i].x) << i;
      EXPECT_EQ(bands[i].y, c.want[i].y) << i;
    }
    // Joined band data must equal the image, so no row is lost, repeated or moved.
    EXPECT_EQ(data, image.bytes);
  }
}

TEST(EscPosRaster, WidestRowThatFitsTheCommand) {
  // 524,280 dots are 65,535 bytes, the most the field holds, written FF FF.
  const auto widest = escpos_raster_bands(counting_image(524'280, 2), 1024);
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ((*widest)[4], 0xFF);
  EXPECT_EQ((*widest)[5], 0xFF);
  EXPECT_EQ(widest->size(), 8u + 2u * 65'535u);

  // The 65,536 bytes match the single row, so the refusal comes from the width, not from a size
  // mismatch.
  RasterImage too_wide{524'281, 1, PrintBytes(65'536)};
  EXPECT_EQ(escpos_raster_bands(too_wide, 1024).error(), EscPosError::RasterTooLarge);
}

TEST(EscPosRaster, RefusesAnImageWhoseBytesDoNotMatchItsSize) {
  // One byte short and one byte extra are refused alike.
  RasterImage short_image = counting_image(576, 10);
  short_image.bytes.pop_back();
  EXPECT_EQ(escpos_raster_bands(short_image, 1024).error(), EscPosError::RasterTooLarge);
  RasterImage long_image = counting_image(576, 10);
  long_image.bytes.push_back(0);
  EXPECT_EQ(escpos_raster_bands(long_image, 1024).error(), EscPosError::RasterTooLarge);
}

TEST(EscPosRaster, PushAppendsOrLeavesTheBufferAlone) {
  PrintBytes out{0x1B, 0x40};
  // 2,048 rows make two full 1,024-row bands after the two bytes already there.
  ASSERT_TRUE(push_escpos_raster(out, counting_image(576, 2048)).has_value());
  PrintBytes data;
  const PrintBytes bands(out.begin() + 2, out.end());
  const auto parsed = parse_bands(bands, data);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].y, 1024);
  EXPECT_EQ(out[0], 0x1B);

  // A refused image must leave the buffer exactly as it was.
  const PrintBytes before = out;
  EXPECT_EQ(push_escpos_raster(out, RasterImage{524'281, 1, PrintBytes(65'536)}).error(),
            EscPosError::RasterTooLarge);
  EXPECT_EQ(out, before);
}

TEST(EscPosQr, SequenceForAShortText) {
  const PrintBytes want{
      0x1B, 0x61, 0x01,                                                //
      0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00,            //
      0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x05,                  //
      0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31,                  //
      0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30, 'a',  'b', 'c',  //
      0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30,                  //
      0x1B, 0x61, 0x00,
  };
  // 47 fixed bytes plus 3 of text; the store command's pL 0x06 is 3 + 3.
  ASSERT_EQ(want.size(), 50u);
  EXPECT_EQ(escpos_qr(PrintBytes{'a', 'b', 'c'}), want);

  PrintBytes out{0x0A};
  ASSERT_TRUE(push_escpos_qr(out, "abc").has_value());
  EXPECT_EQ(PrintBytes(out.begin() + 1, out.end()), want);
}

TEST(EscPosQr, ContentIsCopiedUnchanged) {
  const std::string text = "\xd9\x85\x0a\x1b\x1d\x00 x";
  PrintBytes out;
  ASSERT_TRUE(push_escpos_qr(out, std::string_view(text.data(), 8)).has_value());
  ASSERT_EQ(out.size(), 47u + 8u);
  EXPECT_EQ(out[31], 11);  // pL = 8 + 3
  // The text starts after the 28 bytes of the first four commands and the 8-byte store header.
  EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 44), std::string(text.data(), 8));

  const auto empty = escpos_qr({});
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 47u);
  // Empty content still emits a store command, with pL 3 for cn, fn and m alone.
  EXPECT_EQ(PrintBytes(empty->begin() + 28, empty->begin() + 36),
            (PrintBytes{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x50, 0x30}));
}

TEST(EscPosQr, LengthLimit) {
  // 65,532 + 3 = 65,535, the largest size pL and pH can carry.
  const auto longest = escpos_qr(PrintBytes(65'532, 'x'));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), 47u + 65'532u);
  EXPECT_EQ((*longest)[31], 0xFF);
  EXPECT_EQ((*longest)[32], 0xFF);

  // One byte more would overflow the size field, and the buffer stays unchanged.
  EXPECT_EQ(escpos_qr(PrintBytes(65'533, 'x')).error(), EscPosError::QrContentTooLong);
  PrintBytes out{0x0A};
  EXPECT_EQ(push_escpos_qr(out, std::string(65'533, 'x')).error(), EscPosError::QrContentTooLong);
  EXPECT_EQ(out, PrintBytes{0x0A});
}

TEST(EscPosBase64, RefusalIsInvalidRenderedReceipt) {
  // A trailing newline and an empty text are both refused by the strict decoder.
  EXPECT_EQ(decode_base64("Zm9v"), (PrintBytes{'f', 'o', 'o'}));
  EXPECT_EQ(decode_base64("Zm9v\n").error(), EscPosError::InvalidRenderedReceipt);
  EXPECT_EQ(decode_base64("").error(), EscPosError::InvalidRenderedReceipt);
}

}  // namespace
}  // namespace hub_core::print
