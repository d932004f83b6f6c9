// TSPL label programs: a client's ready-made label bitmaps and its label
// stock calibration, checked against the label printer and turned into one
// program (203 dpi, 8 dots per millimetre) that prints every design in
// order with its copies.
//
// Pure functions; any thread. A failure carries only its code: the job fails
// with it and nothing is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/model/printer.hpp"
#include "hub-core/model/tspl.hpp"

namespace hub_core::print {

enum class LabelError : std::uint8_t {
  PrinterKindMismatch = 0,
  StockInvalid = 1,
  CalibrationInvalid = 2,
  BitmapInvalid = 3,
  BitmapNonWhitePadding = 4,
  HeadOverflow = 5,
  CopiesOutOfRange = 6,
  PayloadTooLarge = 7,
};

// "PRINTER_KIND_MISMATCH", "LABEL_STOCK_INVALID", "LABEL_CALIBRATION_INVALID",
// "LABEL_BITMAP_INVALID", "LABEL_BITMAP_NON_WHITE_PADDING",
// "LABEL_HEAD_OVERFLOW", "LABEL_COPIES_OUT_OF_RANGE", "LABEL_PAYLOAD_TOO_LARGE".
std::string_view label_error_code(LabelError error);

// Largest program sent to a label printer (2 MiB).
inline constexpr std::size_t kMaxTsplProgramBytes = 2'097'152;

// The program for `job` on `printer`, or the first check that fails, in this
// order: printer, stock, calibration, copies, then each item's size, bitmap,
// padding and fit on the head. The size limit is checked after each item.
std::expected<std::vector<std::uint8_t>, LabelError> build_tspl_program(const model::PrinterSummary& printer,
                                                                        const model::TsplLabelJob& job);

// Tenths of a millimetre as millimetres: 400 -> "40", 405 -> "40.5".
std::string format_tenths_mm(std::uint32_t tenths);

// The bitmap (rows of ceil(width / 8) bytes) moved `left` dots left and `up`
// rows up inside its own frame, white filling in. HeadOverflow when ink would
// be pushed off the image; BitmapInvalid when the bytes do not match the size.
std::expected<std::vector<std::uint8_t>, LabelError> shift_label_bitmap(std::span<const std::uint8_t> bitmap,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        std::uint32_t left, std::uint32_t up);

}  // namespace hub_core::print
