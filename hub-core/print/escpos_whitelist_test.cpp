/*
 * Checks the whitelist for client-supplied ESC/POS bytes and the base64 decoding in front of it.
 * Small builders assemble commands byte by byte, and allowed_commands lists each permitted command
 * at the edges of its ranges. The tests accept those commands alone and joined, refuse every
 * truncation and each one-step-out variant, and confirm the hub's own raster and QR output passes.
 * They also pin decode_rendered_escpos at exactly 699,052 characters and 524,288 decoded bytes.
 */
#include "hub-core/print/escpos_whitelist.hpp"

#include <gtest/gtest.h>

#include "hub-core/print/escpos.hpp"
#include "hub-core/util/base64.hpp"

namespace hub_core::print {
namespace {

PrintBytes cat(std::initializer_list<PrintBytes> parts) {
  PrintBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds GS v 0: the mode byte, then width x in bytes and height y in rows, each little-endian,
// then data_bytes filler bytes. A well-formed image passes x * y, e.g. raster(90, 2'400, 216'000).
PrintBytes raster(std::uint16_t x, std::uint16_t y, std::size_t data_bytes, std::uint8_t mode = 0x00) {
  PrintBytes out{0x1D,
                 0x76,
                 0x30,
                 mode,
                 static_cast<std::uint8_t>(x),
                 static_cast<std::uint8_t>(x >> 8),
                 static_cast<std::uint8_t>(y),
                 static_cast<std::uint8_t>(y >> 8)};
  out.resize(out.size() + data_bytes, 0x1D);  // data may hold any byte, command bytes included
  return out;
}

// GS ( k with size p: cn, fn, then p - 2 parameter or data bytes.
PrintBytes qr(std::uint16_t p, std::uint8_t fn, PrintBytes params, std::uint8_t cn = 0x31) {
  // p goes little-endian into pL and pH and counts cn, fn and the parameters; qr(3, 0x43, {16})
  // gives 1D 28 6B 03 00 31 43 10.
  PrintBytes out{0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), cn, fn};
  for (const std::uint8_t b : params) out.push_back(b);
  return out;
}

// Store-data function 0x50 with m = 0x30 and data_bytes line feeds. p counts cn, fn, m and the
// data, so 1,024 data bytes give p = 1,027, and one byte more gives the refused 1,028.
PrintBytes qr_store(std::size_t data_bytes) {
  PrintBytes params{0x30};
  params.resize(1 + data_bytes, 0x0A);
  return qr(static_cast<std::uint16_t>(data_bytes + 3), 0x50, params);
}

// Every allowed command, each at the edges of its parameter ranges.
const std::vector<PrintBytes>& allowed_commands() {
  // Built once on first call; the largest raster entry, 90 bytes by 2,400 rows, is the biggest
  // image the whitelist takes.
  static const std::vector<PrintBytes> commands = {
      {0x0A},
      {0x1B, 0x40},
      {0x1B, 0x61, 0x00},
      {0x1B, 0x61, 0x02},
      {0x1B, 0x64, 0x00},
      {0x1B, 0x64, 0x0A},
      qr(4, 0x41, {0x32, 0x00}),
      qr(3, 0x43, {1}),
      qr(3, 0x43, {16}),
      qr(3, 0x45, {0x30}),
      qr(3, 0x45, {0x33}),
      qr_store(1),
      qr_store(1'024),
      qr(3, 0x51, {0x30}),
      {0x1D, 0x56, 0x00},
      {0x1D, 0x56, 0x01},
      {0x1D, 0x56, 0x41, 0x00},
      {0x1D, 0x56, 0x42, 0xFF},
      raster(1, 1, 1),
      raster(90, 1, 90),
      raster(1, 2'400, 2'400),
      raster(90, 2'400, 90 * 2'400),
  };
  return commands;
}

TEST(EscPosWhitelist, AcceptsEachAllowedCommandAndAllOfThemTogether) {
  PrintBytes receipt;
  for (const auto& command : allowed_commands()) {
    // On failure only the first nine bytes are printed, enough for a raster or QR header without
    // dumping up to 216,000 data bytes.
    EXPECT_TRUE(rendered_escpos_allowed(command)) << ::testing::PrintToString(
        PrintBytes(command.begin(), command.begin() + std::min<std::size_t>(command.size(), 9)));
    receipt.insert(receipt.end(), command.begin(), command.end());
  }
  // Acceptance of the joined receipt shows the 0x1D filler inside raster data is never read as a
  // command; both checks must agree on it.
  EXPECT_TRUE(rendered_escpos_allowed(receipt));
  EXPECT_TRUE(validate_rendered_escpos(receipt).has_value());
  EXPECT_TRUE(rendered_escpos_allowed(PrintBytes{0x1B, 0x40, 0x0A}));
}

TEST(EscPosWhitelist, RefusesEveryCommandCutShort) {
  for (const auto& command : allowed_commands()) {
    const std::span<const std::uint8_t> whole(command);
    // Tries prefixes of length 1 to 16, then jumps straight to size - 1. For the 216,008-byte
    // raster that is n = 1..16 and 216,007; a 3-byte command tries only 1 and 2.
    for (std::size_t n = 1; n < command.size(); n = (n < 16 ? n + 1 : std::max(n + 1, command.size() - 1))) {
      EXPECT_FALSE(rendered_escpos_allowed(whole.first(n)))
          << "command of " << command.size() << " cut to " << n;
    }
  }
}

TEST(EscPosWhitelist, RefusesForbiddenBytesAndParametersOneStepOut) {
  const PrintBytes cases[] = {
      {},
      {0x41},  // printable text
      {0x00},
      {0x1B},  // lead byte at the end
      {0x1D},
      {0x1B, 0x70, 0x00, 0x19, 0xFA},  // drawer kick
      {0x1B, 0x21, 0x00},              // unknown ESC command
      {0x1B, 0x61, 0x03},
      {0x1B, 0x61, 0x30},
      {0x1B, 0x61},
      {0x1B, 0x64, 0x0B},
      {0x1B, 0x64},
      {0x1D, 0x21, 0x00},  // unknown GS command
      {0x1D, 0x56, 0x30},  // cut takes 0 and 1, not "0" and "1"
      {0x1D, 0x56, 0x31},
      {0x1D, 0x56, 0x02},
      {0x1D, 0x56, 0x40, 0x00},
      {0x1D, 0x56, 0x43, 0x00},
      {0x1D, 0x56, 0x41},
      {0x1D, 0x56},
      raster(91, 1, 91),
      raster(0, 1, 0),
      raster(1, 0, 0),
      raster(1, 2'401, 2'401),
      raster(1, 1, 1, 0x30),  // mode "0" is not mode 0
      raster(1, 1, 1, 0x01),
      raster(2, 2, 3),  // one data byte missing
      {0x1D, 0x76, 0x31, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF},
      {0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01},
      qr_store(1'025),                        // p = 1,028
      qr(3, 0x50, {0x30}),                    // p = 3: no data
      qr(5, 0x50, {0x31, 0x00, 0x00}),        // store with m other than 0x30
      qr(5, 0x50, {0x30, 0x00, 0x00}, 0x30),  // cn other than 0x31
      qr(4, 0x41, {0x31, 0x00}),              // model 1
      qr(4, 0x41, {0x32, 0x01}),
      qr(5, 0x41, {0x32, 0x00, 0x00}),
      qr(3, 0x43, {0}),
      qr(3, 0x43, {17}),
      qr(4, 0x43, {5, 0}),
      qr(3, 0x45, {0x2F}),
      qr(3, 0x45, {0x34}),
      qr(3, 0x51, {0x31}),
      qr(4, 0x51, {0x30, 0x00}),
      qr(3, 0x52, {0x30}),  // a function outside the QR sequence
      qr(2, 0x41, {}),      // p too small for any function
      qr(1, 0x41, {}),
      qr(0, 0x41, {}),
      {0x1D, 0x28, 0x6B, 0x03},
      {0x1D, 0x28, 0x6C, 0x03, 0x00, 0x31, 0x51, 0x30},
      {0x0A, 0x0A, 0x41},  // one bad byte after good commands
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(rendered_escpos_allowed(bytes)) << ::testing::PrintToString(
        PrintBytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 9)));
    // The empty input is skipped here, so only non-empty inputs must report InvalidRenderedReceipt
    // from validate_rendered_escpos.
    if (!bytes.empty()) {
      EXPECT_EQ(validate_rendered_escpos(bytes).error(), EscPosError::InvalidRenderedReceipt);
    }
  }
}

TEST(EscPosWhitelist, AcceptsTheHubsOwnSequences) {
  PrintBytes receipt{0x1B, 0x40};
  // 576 dots make 72 bytes a row; 2,400 is also the band height passed to escpos_raster_bands.
  RasterImage image{576, 2'400, PrintBytes(72 * 2'400, 0xA5)};
  ASSERT_TRUE(escpos_raster_bands(image, 2'400).has_value());
  // The QR payload is 1,024 bytes of 0x1B, the ESC lead byte, matching the largest store
  // allowed_commands accepts.
  receipt = cat({receipt, *escpos_raster_bands(image, 2'400), *escpos_qr(PrintBytes(1'024, 0x1B))});
  receipt.insert(receipt.end(), {0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00});
  EXPECT_TRUE(rendered_escpos_allowed(receipt));
}

TEST(EscPosRenderedReceipt, DecodesACheckedReceipt) {
  const PrintBytes receipt = cat({{0x1B, 0x40}, raster(72, 3, 216), {0x1D, 0x56, 0x42, 0x00}});
  EXPECT_EQ(decode_rendered_escpos(encode_base64(receipt)), receipt);
}

TEST(EscPosRenderedReceipt, Refusals) {
  struct Case {
    std::string text;
    EscPosError want;
  };
  // A 524,289-byte payload is exactly 174,763 groups of three, so it encodes to 699,052 characters
  // with no padding; it passes the text length check and is refused only for its decoded size.
  const Case cases[] = {
      {"", EscPosError::InvalidRenderedReceipt},
      {"Cg", EscPosError::InvalidRenderedReceipt},      // not base64
      {"Cg==\n", EscPosError::InvalidRenderedReceipt},  // trailing line break
      {encode_base64(PrintBytes{'A'}), EscPosError::InvalidRenderedReceipt},
      {encode_base64(PrintBytes{0x1B, 0x70, 0x00, 0x19, 0xFA}), EscPosError::InvalidRenderedReceipt},
      // Too long is reported before the text is even looked at.
      {std::string(699'053, '*'), EscPosError::RenderedReceiptTooLarge},
      // 699,052 characters without padding decode to one byte too many.
      {encode_base64(PrintBytes(524'289, 0x0A)), EscPosError::RenderedReceiptTooLarge},
      {std::string(699'052, '*'), EscPosError::InvalidRenderedReceipt},
  };
  for (const auto& c : cases) {
    const auto got = decode_rendered_escpos(c.text);
    ASSERT_FALSE(got.has_value()) << c.text.size();
    EXPECT_EQ(got.error(), c.want) << c.text.substr(0, 16) << " (" << c.text.size() << ")";
  }
}

TEST(EscPosRenderedReceipt, LargestReceiptPasses) {
  const PrintBytes receipt(524'288, 0x0A);
  const std::string text = encode_base64(receipt);
  // 524,288 bytes is 174,762 whole groups plus two bytes, so the padded text is 174,763 × 4 =
  // 699,052 characters, right at kMaxRenderedReceiptBase64.
  ASSERT_EQ(text.size(), 699'052u);
  const auto got = decode_rendered_escpos(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 524'288u);
}

}  // namespace
}  // namespace hub_core::print
