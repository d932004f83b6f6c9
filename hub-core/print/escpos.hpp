// ESC/POS byte sequences the hub writes: raster bands (GS v 0) for every
// picture it prints, the QR sequence (GS ( k, cn 0x31) whose symbol the
// printer builds, and the checked decoding of client-supplied receipts.
//
// Pure functions over caller-owned buffers; any thread. On an error a
// `push_` function appends nothing, and the caller drops the document.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "hub-core/print/raster_image.hpp"

namespace hub_core::print {

enum class EscPosError : std::uint8_t {
  QrContentTooLong = 0,
  RasterTooLarge = 1,
  RenderedReceiptTooLarge = 2,
  InvalidRenderedReceipt = 3,
};

// "QR_CONTENT_TOO_LONG", "RASTER_TOO_LARGE", "RENDERED_RECEIPT_TOO_LARGE",
// "INVALID_RENDERED_RECEIPT".
std::string_view escpos_error_code(EscPosError error);

using PrintBytes = std::vector<std::uint8_t>;

// Rows per GS v 0 command for every image the hub prints.
inline constexpr std::uint32_t kEscPosBandRows = 1024;
// Longest QR content: its length plus three must fit the 16-bit size field.
inline constexpr std::size_t kMaxQrContentBytes = 65'532;

// One GS v 0 command (mode 0) carrying `data` as `rows` rows of
// `bytes_per_row` bytes; `data` must hold exactly that many bytes.
PrintBytes escpos_raster_band(std::uint16_t bytes_per_row, std::uint16_t rows,
                              std::span<const std::uint8_t> data);

// The image as consecutive bands of `rows_per_band` rows (0 counts as 1, more
// than 65,535 as 65,535). RasterTooLarge when a row is wider than 65,535 bytes
// or the image's bytes do not match its size.
std::expected<PrintBytes, EscPosError> escpos_raster_bands(const RasterImage& image,
                                                           std::uint32_t rows_per_band);

// Appends the image in bands of `kEscPosBandRows` rows.
std::expected<void, EscPosError> push_escpos_raster(PrintBytes& out, const RasterImage& image);

// Centre, QR model 2, module 5, level M, store `content` unchanged, print,
// back to left alignment: 47 bytes plus the content.
std::expected<PrintBytes, EscPosError> escpos_qr(std::span<const std::uint8_t> content);

// Appends the QR sequence of the text's UTF-8 bytes.
std::expected<void, EscPosError> push_escpos_qr(PrintBytes& out, std::string_view text);

// Strict base64 (see util/base64.hpp); a refused text is InvalidRenderedReceipt.
std::expected<PrintBytes, EscPosError> decode_base64(std::string_view text);

// InvalidRenderedReceipt unless `bytes` passes `rendered_escpos_allowed`
// (escpos_whitelist.hpp).
std::expected<void, EscPosError> validate_rendered_escpos(std::span<const std::uint8_t> bytes);

// The bytes of a client's `renderedEscPosBase64` text once they are known to
// be a whitelisted receipt of at most 512 KiB; the text's length is checked
// before anything is decoded.
std::expected<PrintBytes, EscPosError> decode_rendered_escpos(std::string_view base64_text);

}  // namespace hub_core::print
