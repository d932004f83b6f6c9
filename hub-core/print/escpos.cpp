/*
 * Builds ESC/POS byte sequences: GS v 0 raster bands cut from an image's rows, the QR
 * store-and-print sequence, and the checked path from a client's base64 receipt to whitelisted
 * bytes. append_bands makes every check before it writes. As a result, the raster functions either
 * produce whole bands or leave the caller's buffer untouched. escpos_raster_bands and
 * push_escpos_raster share it and differ only in band height and in where the bytes go. Rendered
 * receipts pass length, strict base64, decoded-size, emptiness and whitelist checks in that order.
 */
#include "hub-core/print/escpos.hpp"

#include <algorithm>

#include "hub-core/print/escpos_whitelist.hpp"
#include "hub-core/util/base64.hpp"

namespace hub_core::print {

namespace {

// Four command bytes, then the little-endian bytes-per-row and row count.
constexpr std::size_t kBandHeaderBytes = 8;
// Upper bound of both 16-bit header fields.
constexpr std::uint32_t kMaxU16 = 65'535;

void append(PrintBytes& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_band(PrintBytes& out, std::uint16_t bytes_per_row, std::uint16_t rows, const std::uint8_t* data,
                 std::size_t size) {
  // Both fields go low byte first, so 0x0102 bytes per row is written 02 01.
  append(out, {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(bytes_per_row & 0xFF),
               static_cast<std::uint8_t>(bytes_per_row >> 8), static_cast<std::uint8_t>(rows & 0xFF),
               static_cast<std::uint8_t>(rows >> 8)});
  out.insert(out.end(), data, data + size);
}

// Checks the image and appends its bands to `out`; appends nothing on error.
std::expected<void, EscPosError> append_bands(PrintBytes& out, const RasterImage& image,
                                              std::uint32_t rows_per_band) {
  const std::uint64_t row_bytes = raster_row_bytes(image.width);
  // Bytes per row must fit a 16-bit field. A width of 524,281 needs 65,536 bytes per row and can't
  // be sent.
  if (row_bytes > kMaxU16) return std::unexpected(EscPosError::RasterTooLarge);
  // A short buffer would have the bands read past its end.
  if (!raster_is_consistent(image)) return std::unexpected(EscPosError::RasterTooLarge);

  // A band of 0 rows would never advance the loop, and more than 65,535 can't be written in the
  // row field.
  const std::uint32_t band = std::clamp<std::uint32_t>(rows_per_band, 1, kMaxU16);
  // Ceiling division: 2,500 rows in bands of 1,024 make 3 bands, the last of 452 rows.
  const std::uint64_t bands = (std::uint64_t{image.height} + band - 1) / band;
  // Room for all data and every header, so the buffer grows at most once.
  out.reserve(out.size() + image.bytes.size() + bands * kBandHeaderBytes);

  const std::uint8_t* data = image.bytes.data();
  for (std::uint64_t row = 0; row < image.height; row += band) {
    // Only the last band can be shorter than the band height.
    const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(band, image.height - row));
    const std::size_t size = static_cast<std::size_t>(row_bytes) * rows;
    append_band(out, static_cast<std::uint16_t>(row_bytes), static_cast<std::uint16_t>(rows), data, size);
    data += size;
  }
  return {};
}

}  // namespace

std::string_view escpos_error_code(EscPosError error) {
  switch (error) {
    case EscPosError::QrContentTooLong: return "QR_CONTENT_TOO_LONG";
    case EscPosError::RasterTooLarge: return "RASTER_TOO_LARGE";
    case EscPosError::RenderedReceiptTooLarge: return "RENDERED_RECEIPT_TOO_LARGE";
    case EscPosError::InvalidRenderedReceipt: return "INVALID_RENDERED_RECEIPT";
  }
  // Reached only for a value outside the named enumerators.
  return "INVALID_RENDERED_RECEIPT";
}

PrintBytes escpos_raster_band(std::uint16_t bytes_per_row, std::uint16_t rows,
                              std::span<const std::uint8_t> data) {
  PrintBytes out;
  out.reserve(kBandHeaderBytes + data.size());
  append_band(out, bytes_per_row, rows, data.data(), data.size());
  return out;
}

std::expected<PrintBytes, EscPosError> escpos_raster_bands(const RasterImage& image,
                                                           std::uint32_t rows_per_band) {
  PrintBytes out;
  if (auto done = append_bands(out, image, rows_per_band); !done) return std::unexpected(done.error());
  return out;
}

std::expected<void, EscPosError> push_escpos_raster(PrintBytes& out, const RasterImage& image) {
  return append_bands(out, image, kEscPosBandRows);
}

std::expected<PrintBytes, EscPosError> escpos_qr(std::span<const std::uint8_t> content) {
  PrintBytes out;
  if (auto done = push_escpos_qr(
          out, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
      !done) {
    return std::unexpected(done.error());
  }
  return out;
}

std::expected<void, EscPosError> push_escpos_qr(PrintBytes& out, std::string_view text) {
  if (text.size() > kMaxQrContentBytes) return std::unexpected(EscPosError::QrContentTooLong);
  // The store size counts cn, fn and m ahead of the text, so 3 bytes of text give 6.
  const std::size_t store = text.size() + 3;
  // 47 is the fixed bytes around the text: 3 + 9 + 8 + 8 + 8 + 8 + 3.
  out.reserve(out.size() + text.size() + 47);
  append(out, {0x1B, 0x61, 0x01});                                      // centre
  append(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});  // model 2
  append(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x05});        // module 5 dots
  append(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31});        // level M
  append(out, {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(store & 0xFF),
               static_cast<std::uint8_t>(store >> 8), 0x31, 0x50, 0x30});
  out.insert(out.end(), text.begin(), text.end());
  append(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});  // print the symbol
  append(out, {0x1B, 0x61, 0x00});                                // left again
  return {};
}

std::expected<PrintBytes, EscPosError> decode_base64(std::string_view text) {
  auto bytes = decode_base64_strict(text);
  if (!bytes) return std::unexpected(EscPosError::InvalidRenderedReceipt);
  return std::move(*bytes);
}

std::expected<void, EscPosError> validate_rendered_escpos(std::span<const std::uint8_t> bytes) {
  if (!rendered_escpos_allowed(bytes)) return std::unexpected(EscPosError::InvalidRenderedReceipt);
  return {};
}

std::expected<PrintBytes, EscPosError> decode_rendered_escpos(std::string_view base64_text) {
  // The cheap length check comes before decoding, so an oversized text is never decoded.
  if (base64_text.empty()) return std::unexpected(EscPosError::InvalidRenderedReceipt);
  if (base64_text.size() > kMaxRenderedReceiptBase64)
    return std::unexpected(EscPosError::RenderedReceiptTooLarge);
  auto bytes = decode_base64(base64_text);
  // Passes the decode error on unchanged.
  if (!bytes) return bytes;
  if (bytes->size() > kMaxRenderedReceiptBytes) return std::unexpected(EscPosError::RenderedReceiptTooLarge);
  // An empty receipt is refused even when the text decoded.
  if (bytes->empty()) return std::unexpected(EscPosError::InvalidRenderedReceipt);
  if (auto ok = validate_rendered_escpos(*bytes); !ok) return std::unexpected(ok.error());
  return bytes;
}

}  // namespace hub_core::print
