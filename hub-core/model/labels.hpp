// The payload of a "labels" print job: catalogue price labels whose content
// (names, price, barcode) the label layout draws itself, with the geometry of
// the label stock. Read from a posted job, stored with it as compact text and
// returned as a value. Readers check kinds, presence and integer widths only:
// zero sizes, odd patterns, negative prices and empty rows are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"

namespace hub_core::model {

// The label stock, in printer dots.
struct LabelCalibration {
  std::uint32_t width_dots = 0;
  std::uint32_t height_dots = 0;  // also the height of each printed row
  std::uint32_t gap_dots = 0;     // between neighbouring labels of a row
  std::uint32_t page_width_dots = 0;

  friend bool operator==(const LabelCalibration&, const LabelCalibration&) = default;
};

struct LabelEntry {
  std::optional<std::string> item_name_en;
  std::optional<std::string> item_name_ar;
  std::optional<std::string> variant_name_en;
  std::optional<std::string> variant_name_ar;
  std::optional<std::string> unit_name_en;
  std::optional<std::string> unit_name_ar;
  std::string barcode;          // printed under the bars
  std::string encoded_pattern;  // one character per module, "1" a bar
  bool vat_inclusive = false;
  std::int64_t display_price_piastres = 0;

  friend bool operator==(const LabelEntry&, const LabelEntry&) = default;
};

// Labels side by side across the stock, printed together as one strip.
struct LabelRow {
  std::vector<LabelEntry> entries;

  friend bool operator==(const LabelRow&, const LabelRow&) = default;
};

struct CatalogLabels {
  LabelCalibration calibration_spec;
  std::vector<LabelRow> rows;

  friend bool operator==(const CatalogLabels&, const CatalogLabels&) = default;
};

}  // namespace hub_core::model

namespace hub_core {

template <>
struct json::RecordTraits<model::LabelCalibration> {
  using R = model::LabelCalibration;
  static constexpr std::string_view name = "LabelCalibration";
  static constexpr auto fields = std::tuple{
      json::required("widthDots", &R::width_dots),
      json::required("heightDots", &R::height_dots),
      json::required("gapDots", &R::gap_dots),
      json::required("pageWidthDots", &R::page_width_dots),
  };
};

template <>
struct json::RecordTraits<model::LabelEntry> {
  using R = model::LabelEntry;
  static constexpr std::string_view name = "LabelEntry";
  static constexpr auto fields = std::tuple{
      json::optional_defaulted_none("itemNameEn", &R::item_name_en),
      json::optional_defaulted_none("itemNameAr", &R::item_name_ar),
      json::optional_defaulted_none("variantNameEn", &R::variant_name_en),
      json::optional_defaulted_none("variantNameAr", &R::variant_name_ar),
      json::optional_defaulted_none("unitNameEn", &R::unit_name_en),
      json::optional_defaulted_none("unitNameAr", &R::unit_name_ar),
      json::required("barcode", &R::barcode),
      json::required("encodedPattern", &R::encoded_pattern),
      json::defaulted("vatInclusive", &R::vat_inclusive, false),
      json::required("displayPricePiastres", &R::display_price_piastres),
  };
};

template <>
struct json::RecordTraits<model::LabelRow> {
  using R = model::LabelRow;
  static constexpr std::string_view name = "LabelRow";
  static constexpr auto fields = std::tuple{
      json::required("entries", &R::entries),
  };
};

template <>
struct json::RecordTraits<model::CatalogLabels> {
  using R = model::CatalogLabels;
  static constexpr std::string_view name = "CatalogLabels";
  static constexpr auto fields = std::tuple{
      json::required("calibrationSpec", &R::calibration_spec),
      json::required("rows", &R::rows),
  };
};

}  // namespace hub_core

namespace hub_core::model {

json::ReadResult<CatalogLabels> catalog_labels_from_json(json::TextReader& reader);
json::ReadResult<LabelCalibration> label_calibration_from_json(json::TextReader& reader);
json::ReadResult<LabelRow> label_row_from_json(json::TextReader& reader);
json::ReadResult<LabelEntry> label_entry_from_json(json::TextReader& reader);
json::ReadResult<CatalogLabels> catalog_labels_from_value(json::Value value);
json::ReadResult<LabelCalibration> label_calibration_from_value(json::Value value);
json::ReadResult<LabelRow> label_row_from_value(json::Value value);
json::ReadResult<LabelEntry> label_entry_from_value(json::Value value);
void write_catalog_labels_json(std::string& out, const CatalogLabels& labels);
void write_label_calibration_json(std::string& out, const LabelCalibration& calibration);
void write_label_row_json(std::string& out, const LabelRow& row);
void write_label_entry_json(std::string& out, const LabelEntry& entry);
json::Value catalog_labels_to_value(const CatalogLabels& labels);
json::Value label_calibration_to_value(const LabelCalibration& calibration);
json::Value label_row_to_value(const LabelRow& row);
json::Value label_entry_to_value(const LabelEntry& entry);
// 0 to 9, or 10 for an undeclared key.
std::size_t label_entry_field_index(std::string_view key);

}  // namespace hub_core::model
