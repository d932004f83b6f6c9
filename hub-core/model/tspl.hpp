// The payload of a "tspl_label" print job: ready-made 1-bit label images with
// their copy counts, plus the label stock and the printer calibration. Read
// from a posted job, stored with it as compact text and returned as a value.
// Readers check JSON kinds and integer widths only; the TSPL program builder
// checks the ranges when the job is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"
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
  // Kept and returned with the job; printing does not use it.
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
  bool is_test_sample = false;  // kept and returned; printing does not use it
  std::vector<TsplLabelItem> items;

  friend bool operator==(const TsplLabelJob&, const TsplLabelJob&) = default;
};

}  // namespace hub_core::model

namespace hub_core {

template <>
struct json::RecordTraits<model::TsplLabelItem> {
  using R = model::TsplLabelItem;
  static constexpr std::string_view name = "TsplLabelItem";
  static constexpr auto fields = std::tuple{
      json::required("widthDots", &R::width_dots),
      json::required("heightDots", &R::height_dots),
      json::required("bitmapBase64", &R::bitmap_base64),
      json::required("copies", &R::copies),
  };
};

template <>
struct json::RecordTraits<model::TsplLabelJob> {
  using R = model::TsplLabelJob;
  static constexpr std::string_view name = "TsplLabelJob";
  static constexpr auto fields = std::tuple{
      json::required("calibrationRevision", &R::calibration_revision),
      json::required("stockWidthTenthsMm", &R::stock_width_tenths_mm),
      json::required("stockHeightTenthsMm", &R::stock_height_tenths_mm),
      json::required("stockGapTenthsMm", &R::stock_gap_tenths_mm),
      json::required("sensorMode", &R::sensor_mode),
      json::required("offsetXDots", &R::offset_x_dots),
      json::required("offsetYDots", &R::offset_y_dots),
      json::required("darkness", &R::darkness),
      json::required("speed", &R::speed),
      json::defaulted("polarity", &R::polarity, model::TsplPolarity::ZeroIsBlack),
      json::defaulted("isTestSample", &R::is_test_sample, false),
      json::required("items", &R::items),
  };
};

}  // namespace hub_core

namespace hub_core::model {

json::ReadResult<TsplLabelJob> tspl_label_job_from_json(json::TextReader& reader);
json::ReadResult<TsplLabelItem> tspl_label_item_from_json(json::TextReader& reader);
json::ReadResult<TsplLabelJob> tspl_label_job_from_value(json::Value value);
json::ReadResult<TsplLabelItem> tspl_label_item_from_value(json::Value value);
void write_tspl_label_job_json(std::string& out, const TsplLabelJob& job);
void write_tspl_label_item_json(std::string& out, const TsplLabelItem& item);
json::Value tspl_label_job_to_value(const TsplLabelJob& job);
json::Value tspl_label_item_to_value(const TsplLabelItem& item);
// 0 to 11, or 12 for an undeclared key.
std::size_t tspl_label_job_field_index(std::string_view key);

}  // namespace hub_core::model
