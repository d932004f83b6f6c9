// The payload of a "tspl_label" print job: ready-made 1-bit label images with
// their copy counts, plus the label stock and the printer calibration. Plain
// values; the readers only check JSON kinds and integer widths, the TSPL
// program builder checks the ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hub-core/model/enums.hpp"

namespace hub_core::model {

struct TsplLabelItem {
  std::uint32_t width_dots = 0;
  std::uint32_t height_dots = 0;
  // Rows top first, ceil(width / 8) bytes each, leftmost dot in the most
  // significant bit, 1 = ink; standard base64.
  std::string bitmap_base64;
  std::uint32_t copies = 0;

  friend bool operator==(const TsplLabelItem&, const TsplLabelItem&) = default;
};

struct TsplLabelJob {
  std::int64_t calibration_revision = 0;
  std::uint32_t stock_width_tenths_mm = 0;
  std::uint32_t stock_height_tenths_mm = 0;
  std::uint32_t stock_gap_tenths_mm = 0;
  TsplSensorMode sensor_mode = TsplSensorMode::Gap;
  std::int32_t offset_x_dots = 0;
  std::int32_t offset_y_dots = 0;
  std::uint8_t darkness = 0;
  std::uint8_t speed = 0;
  TsplPolarity polarity = TsplPolarity::ZeroIsBlack;
  bool is_test_sample = false;
  std::vector<TsplLabelItem> items;

  friend bool operator==(const TsplLabelJob&, const TsplLabelJob&) = default;
};

}  // namespace hub_core::model
