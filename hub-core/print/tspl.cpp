/*
 * Turns a label job into a TSPL program for a spooled label printer: printer and job are validated
 * first, then each item's base64 bitmap is decoded, checked for size and white padding, shifted
 * for negative calibration offsets, inverted when the polarity asks, and appended as CLS, BITMAP
 * and PRINT commands after a single header. Positive offsets go into the header's REFERENCE
 * instead, so on each axis only one of the two mechanisms is used. Every failure is a
 * `LabelError`, which `label_error_code` maps to a text code, and the program is returned only
 * when all items pass.
 */
#include "hub-core/print/tspl.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "hub-core/util/base64.hpp"

namespace hub_core::print {

namespace {

using model::PrinterSummary;
using model::TsplLabelItem;
using model::TsplLabelJob;
using Program = std::vector<std::uint8_t>;

// Accepted head widths in dots; at 8 dots per millimetre they match the 30 to 48 mm stock widths
// `stock_valid` allows (300 and 480 tenths give 240 and 384 dots).
constexpr std::uint32_t kMinPrintableDots = 240;
constexpr std::uint32_t kMaxPrintableDots = 384;
// Calibration may move the print by up to 64 dots either way on each axis.
constexpr std::int32_t kMaxOffsetDots = 64;
// Caps on items per job and on the sum of copies over all items.
constexpr std::size_t kMaxItems = 200;
constexpr std::uint64_t kMaxCopies = 500;
// Smallest bitmap side: one full byte across.
constexpr std::uint32_t kMinBitmapDots = 8;

constexpr bool in_range(auto v, auto lo, auto hi) {
  return v >= lo && v <= hi;
}

// 8 dots per millimetre, rounded half up.
constexpr std::uint32_t tenths_to_dots(std::uint32_t tenths) {
  // Example: 7 tenths gives (56 + 4) / 10 = 6 dots, 3 tenths gives (24 + 4) / 10 = 2; the 64-bit
  // product cannot overflow for any 32-bit input.
  return static_cast<std::uint32_t>((std::uint64_t{tenths} * 8 + 4) / 10);
}

std::uint32_t row_bytes(std::uint32_t width) {
  // Bytes for a row of `width` dots, rounded up: 10 dots take 2 bytes, 16 take 2, 17 take 3.
  return width / 8 + (width % 8 != 0 ? 1 : 0);
}

bool printer_fits(const PrinterSummary& p) {
  // Only a label printer of the TSPL profile with a 240 to 384 dot head, no cash drawer and a
  // spooler transport can take these programs.
  return p.kind == model::PrinterKind::Label && p.profile == model::PrinterProfile::XpTspl203 &&
         in_range(p.printable_dots, kMinPrintableDots, kMaxPrintableDots) && !p.has_cash_drawer &&
         p.transport == model::PrinterTransportKind::WindowsSpooler;
}

bool stock_valid(const TsplLabelJob& j) {
  // In tenths of a millimetre: width 30 to 48 mm, height 20 to 60 mm, gap 1 to 5 mm.
  return in_range(j.stock_width_tenths_mm, 300u, 480u) && in_range(j.stock_height_tenths_mm, 200u, 600u) &&
         in_range(j.stock_gap_tenths_mm, 10u, 50u);
}

bool calibration_valid(const TsplLabelJob& j) {
  return in_range(j.offset_x_dots, -kMaxOffsetDots, kMaxOffsetDots) &&
         in_range(j.offset_y_dots, -kMaxOffsetDots, kMaxOffsetDots) && in_range(j.darkness, 1, 15) &&
         in_range(j.speed, 1, 6);
}

bool copies_valid(const TsplLabelJob& j) {
  // Between 1 and 200 items; each needs at least one copy, and the total is summed in 64 bits
  // before being held to 500.
  if (j.items.empty() || j.items.size() > kMaxItems) return false;
  std::uint64_t total = 0;
  for (const auto& item : j.items) {
    if (item.copies < 1) return false;
    total += item.copies;
  }
  return total <= kMaxCopies;
}

// Whether any of the first `dots` dots of a row (counted within `width`) is ink.
bool row_has_ink(const std::uint8_t* row, std::uint32_t width, std::uint32_t dots) {
  // Capping at `width` keeps the scan inside real dots. For dots = 11 the first byte is tested
  // whole, then the mask 0xFF << 5, cut to 0xE0, tests dots 8 to 10 in the second byte.
  dots = std::min(dots, width);
  const std::uint32_t full = dots / 8;
  for (std::uint32_t i = 0; i < full; ++i) {
    if (row[i] != 0) return true;
  }
  const std::uint32_t rest = dots % 8;
  return rest != 0 && (row[full] & static_cast<std::uint8_t>(0xFF << (8 - rest))) != 0;
}

std::string_view trim_white_space(std::string_view s) {
  // Only ASCII white space at either end is removed; anything inside is left for the strict
  // decoder.
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhite) - first + 1);
}

void append_line(Program& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\r');
  out.push_back('\n');
}

void append_header(Program& out, const TsplLabelJob& job, std::uint32_t x, std::uint32_t y) {
  // Written once per job; x and y are the non-negative parts of the offsets, and sizes use
  // `format_tenths_mm`, so 505 tenths becomes "50.5 mm".
  append_line(out, fmt::format("SIZE {} mm,{} mm", format_tenths_mm(job.stock_width_tenths_mm),
                               format_tenths_mm(job.stock_height_tenths_mm)));
  append_line(out, fmt::format("GAP {} mm,0 mm", format_tenths_mm(job.stock_gap_tenths_mm)));
  append_line(out, "DIRECTION 1");
  append_line(out, fmt::format("REFERENCE {},{}", x, y));
  append_line(out, "OFFSET 0 mm");
  append_line(out, fmt::format("SPEED {}", job.speed));
  append_line(out, fmt::format("DENSITY {}", job.darkness));
}

// The item's bitmap, decoded, checked and shifted, ready for polarity.
std::expected<std::vector<std::uint8_t>, LabelError> item_bitmap(const TsplLabelItem& item,
                                                                 std::uint32_t stock_width_dots,
                                                                 std::uint32_t stock_height_dots,
                                                                 std::uint32_t left, std::uint32_t up) {
  // Each side must be at least 8 dots and no more than the stock in dots, so 48 mm stock allows at
  // most 384 dots across.
  if (!in_range(item.width_dots, kMinBitmapDots, stock_width_dots) ||
      !in_range(item.height_dots, kMinBitmapDots, stock_height_dots)) {
    return std::unexpected(LabelError::BitmapInvalid);
  }
  const std::uint32_t stride = row_bytes(item.width_dots);
  auto bitmap = decode_base64_strict(trim_white_space(item.bitmap_base64));
  // The decoded length must equal rows times padded row bytes exactly: a 10-by-8 item needs 2 × 8
  // = 16 bytes.
  if (!bitmap || bitmap->size() != std::size_t{stride} * item.height_dots) {
    return std::unexpected(LabelError::BitmapInvalid);
  }
  // Bits past the last real dot of each row must be zero. For width 10, `used` is 2 and 0xFF >> 2
  // = 0x3F covers the six padding bits of bytes 1, 3, 5 and so on, the last byte of each row.
  if (const std::uint32_t used = item.width_dots % 8; used != 0) {
    const auto padding = static_cast<std::uint8_t>(0xFF >> used);
    for (std::size_t last = stride - 1; last < bitmap->size(); last += stride) {
      if (((*bitmap)[last] & padding) != 0) return std::unexpected(LabelError::BitmapNonWhitePadding);
    }
  }
  // The shift may still refuse the item when ink would leave the frame.
  if (left != 0 || up != 0) return shift_label_bitmap(*bitmap, item.width_dots, item.height_dots, left, up);
  return std::move(*bitmap);
}

}  // namespace

// A value outside the listed enumerators falls back to the bitmap-invalid code.
std::string_view label_error_code(LabelError error) {
  switch (error) {
    case LabelError::PrinterKindMismatch: return "PRINTER_KIND_MISMATCH";
    case LabelError::StockInvalid: return "LABEL_STOCK_INVALID";
    case LabelError::CalibrationInvalid: return "LABEL_CALIBRATION_INVALID";
    case LabelError::BitmapInvalid: return "LABEL_BITMAP_INVALID";
    case LabelError::BitmapNonWhitePadding: return "LABEL_BITMAP_NON_WHITE_PADDING";
    case LabelError::HeadOverflow: return "LABEL_HEAD_OVERFLOW";
    case LabelError::CopiesOutOfRange: return "LABEL_COPIES_OUT_OF_RANGE";
    case LabelError::PayloadTooLarge: return "LABEL_PAYLOAD_TOO_LARGE";
  }
  return "LABEL_BITMAP_INVALID";
}

std::string format_tenths_mm(std::uint32_t tenths) {
  // Whole millimetres drop the decimal: 480 gives "48", 205 gives "20.5".
  if (tenths % 10 == 0) return fmt::format("{}", tenths / 10);
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::expected<std::vector<std::uint8_t>, LabelError> shift_label_bitmap(std::span<const std::uint8_t> bitmap,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        std::uint32_t left,
                                                                        std::uint32_t up) {
  const std::uint32_t stride = row_bytes(width);
  // The same size rule as the decode check, repeated because this function can also be called on
  // its own.
  if (bitmap.size() != std::size_t{stride} * height) return std::unexpected(LabelError::BitmapInvalid);

  // Nothing is cut silently: ink in what would leave the frame refuses the job.
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* row = bitmap.data() + std::size_t{r} * stride;
    // Rows above `up` leave through the top, so they must be blank across the full width; later
    // rows must be blank in their first `left` dots. With up 2 and left 3, rows 0 and 1 are
    // checked whole and later rows only in dots 0 to 2.
    if (row_has_ink(row, width, r < up ? width : left)) return std::unexpected(LabelError::HeadOverflow);
  }

  std::vector<std::uint8_t> out(bitmap.size(), 0);
  // With zero width or everything shifted out, the all-white `out` is returned; the ink check
  // above has already refused any image with ink.
  if (stride == 0 || up >= height || left >= width) return out;
  // The left shift splits into whole bytes and single dots: 11 dots is one byte plus 3 bits.
  const std::uint32_t skip = left / 8;
  const std::uint32_t bits = left % 8;
  // Keeps only the real dots of the last byte: width 10 gives 0xFF << 6 = 0xC0.
  const auto padding_mask = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
  std::vector<std::uint8_t> src_row(stride + 1, 0);
  for (std::uint32_t r = up; r < height; ++r) {
    // A copy of the source row with its padding bits cleared and one white byte
    // beyond, so the shift never reads past the row or moves padding into view.
    const std::uint8_t* row = bitmap.data() + std::size_t{r} * stride;
    std::copy(row, row + stride, src_row.begin());
    src_row[stride - 1] &= padding_mask;
    // Row r lands `up` rows higher, so the bottom `up` rows of `out` stay white.
    std::uint8_t* dst = out.data() + std::size_t{r - up} * stride;
    // Each output byte joins the tail of one source byte with the head of the next; the loop stops
    // when the source runs out, leaving the last `skip` bytes white. With width 10 and left 3,
    // dst[0] = src[0] << 3 | src[1] >> 5 and dst[1] keeps what fits of src[1] << 3.
    for (std::uint32_t j = 0; j + skip < stride; ++j) {
      const std::uint32_t a = src_row[j + skip];
      const std::uint32_t b = src_row[j + skip + 1];
      dst[j] = static_cast<std::uint8_t>(bits == 0 ? a : (a << bits) | (b >> (8 - bits)));
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, LabelError> build_tspl_program(const model::PrinterSummary& printer,
                                                                        const model::TsplLabelJob& job) {
  // Checks run printer, stock, calibration, copies in that order, so a job wrong in several ways
  // reports the first.
  if (!printer_fits(printer)) return std::unexpected(LabelError::PrinterKindMismatch);
  if (!stock_valid(job)) return std::unexpected(LabelError::StockInvalid);
  if (!calibration_valid(job)) return std::unexpected(LabelError::CalibrationInvalid);
  if (!copies_valid(job)) return std::unexpected(LabelError::CopiesOutOfRange);

  // Positive offsets move the print through REFERENCE; negative ones move the
  // image inside its own frame.
  const auto x = static_cast<std::uint32_t>(std::max(job.offset_x_dots, 0));
  const auto y = static_cast<std::uint32_t>(std::max(job.offset_y_dots, 0));
  const auto left = static_cast<std::uint32_t>(std::max(-job.offset_x_dots, 0));
  const auto up = static_cast<std::uint32_t>(std::max(-job.offset_y_dots, 0));
  const std::uint32_t stock_width_dots = tenths_to_dots(job.stock_width_tenths_mm);
  const std::uint32_t stock_height_dots = tenths_to_dots(job.stock_height_tenths_mm);

  Program program;
  for (const auto& item : job.items) {
    auto bitmap = item_bitmap(item, stock_width_dots, stock_height_dots, left, up);
    if (!bitmap) return std::unexpected(bitmap.error());
    // Width 383 pads to 48 bytes, 384 dots, which fits a 384-dot head only at x 0; at x 1 the
    // check below refuses it.
    const std::uint32_t stride = row_bytes(item.width_dots);
    // The head prints whole bytes, so the padded row width is what must fit.
    if (std::uint64_t{stride} * 8 + x > printer.printable_dots)
      return std::unexpected(LabelError::HeadOverflow);
    // Inversion follows the shift, so the white bits it added and the padding are flipped along
    // with the image.
    if (job.polarity == model::TsplPolarity::ZeroIsBlack) {
      for (auto& byte : *bitmap) byte = static_cast<std::uint8_t>(~byte);
    }

    // The header goes in only before the first item; each item then clears the buffer, draws its
    // bitmap at 0,0 with width in bytes and height in dots, and prints the item's copy count.
    if (program.empty()) append_header(program, job, x, y);
    append_line(program, "CLS");
    const std::string bitmap_line = fmt::format("BITMAP 0,0,{},{},0,", stride, item.height_dots);
    // The raw bytes follow the command text directly, and the CR LF after them ends the command.
    program.insert(program.end(), bitmap_line.begin(), bitmap_line.end());
    program.insert(program.end(), bitmap->begin(), bitmap->end());
    append_line(program, "");
    append_line(program, fmt::format("PRINT 1,{}", item.copies));
    // Checked after each item, so a job stops as soon as it grows past `kMaxTsplProgramBytes`.
    if (program.size() > kMaxTsplProgramBytes) return std::unexpected(LabelError::PayloadTooLarge);
  }
  return program;
}

}  // namespace hub_core::print
