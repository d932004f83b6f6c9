// A kitchen ticket: the items of an order that one kitchen station must
// prepare, or a change to items already sent there. It arrives as the
// `ticket` of a kitchen job polled from the cloud and as the `kitchenTicket`
// of a posted print job, is stored with the job as compact text and returned
// as a value. Readers check kinds and presence only: texts may be empty,
// numbers zero or negative, lists empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/model/enums.hpp"

namespace hub_core::model {

// One modifier chosen for a line. Each name comes as an English/Arabic pair;
// the ticket prints the Arabic one when present, else the English one.
struct KitchenOption {
  std::optional<std::string> option_name_en;
  std::optional<std::string> option_name_ar;

  friend bool operator==(const KitchenOption&, const KitchenOption&) = default;
};

struct KitchenLine {
  std::optional<std::string> item_name_en;
  std::optional<std::string> item_name_ar;
  std::optional<std::string> variant_name_en;
  std::optional<std::string> variant_name_ar;
  std::optional<std::string> selling_unit_name_en;
  std::optional<std::string> selling_unit_name_ar;
  double quantity = 0;  // may be zero, negative or fractional
  std::vector<KitchenOption> options_snapshot;
  std::optional<std::string> note;
  std::optional<std::string> previous_note;  // printed behind "~ " beside the current note

  friend bool operator==(const KitchenLine&, const KitchenLine&) = default;
};

struct KitchenTicket {
  // Job id and action id of the print job made for a polled ticket, and the
  // `actionId` of its acknowledgement.
  std::string id;
  std::string order_id;
  std::optional<std::string> station_name_en;
  std::optional<std::string> station_name_ar;
  std::optional<std::string> order_number;
  std::string order_type;  // a display text, not an enumeration
  std::optional<std::string> table_label;
  std::optional<std::string> seat_label;
  bool is_added = false;
  std::optional<KitchenInstruction> instruction;  // when set, its marker replaces "Added"
  std::optional<std::string> reason;
  std::optional<std::int64_t> course_number;  // printed as 1 when none
  std::int64_t revision = 0;                  // sent back as `expectedRevision` on acknowledgement
  std::vector<KitchenLine> lines;

  friend bool operator==(const KitchenTicket&, const KitchenTicket&) = default;
};

}  // namespace hub_core::model

namespace hub_core {

template <>
struct json::RecordTraits<model::KitchenOption> {
  using R = model::KitchenOption;
  static constexpr std::string_view name = "KitchenOption";
  static constexpr auto fields = std::tuple{
      json::optional_defaulted_none("optionNameEn", &R::option_name_en),
      json::optional_defaulted_none("optionNameAr", &R::option_name_ar),
  };
};

template <>
struct json::RecordTraits<model::KitchenLine> {
  using R = model::KitchenLine;
  static constexpr std::string_view name = "KitchenLine";
  static constexpr auto fields = std::tuple{
      json::optional_defaulted_none("itemNameEn", &R::item_name_en),
      json::optional_defaulted_none("itemNameAr", &R::item_name_ar),
      json::optional_defaulted_none("variantNameEn", &R::variant_name_en),
      json::optional_defaulted_none("variantNameAr", &R::variant_name_ar),
      json::optional_defaulted_none("sellingUnitNameEn", &R::selling_unit_name_en),
      json::optional_defaulted_none("sellingUnitNameAr", &R::selling_unit_name_ar),
      json::required("quantity", &R::quantity),
      json::defaulted("optionsSnapshot", &R::options_snapshot),
      json::optional_defaulted_none("note", &R::note),
      json::optional_defaulted_none("previousNote", &R::previous_note),
  };
};

template <>
struct json::RecordTraits<model::KitchenTicket> {
  using R = model::KitchenTicket;
  static constexpr std::string_view name = "KitchenTicket";
  static constexpr auto fields = std::tuple{
      json::required("id", &R::id),
      json::required("orderId", &R::order_id),
      json::optional_defaulted_none("stationNameEn", &R::station_name_en),
      json::optional_defaulted_none("stationNameAr", &R::station_name_ar),
      json::optional_defaulted_none("orderNumber", &R::order_number),
      json::defaulted("orderType", &R::order_type),
      json::optional_defaulted_none("tableLabel", &R::table_label),
      json::optional_defaulted_none("seatLabel", &R::seat_label),
      json::defaulted("isAdded", &R::is_added, false),
      json::optional_defaulted_none("instruction", &R::instruction),
      json::optional_defaulted_none("reason", &R::reason),
      json::optional_defaulted_none("courseNumber", &R::course_number),
      json::defaulted("revision", &R::revision, std::int64_t{0}),
      json::defaulted("lines", &R::lines),
  };
};

}  // namespace hub_core

namespace hub_core::model {

json::ReadResult<KitchenTicket> kitchen_ticket_from_json(json::TextReader& reader);
json::ReadResult<KitchenLine> kitchen_line_from_json(json::TextReader& reader);
json::ReadResult<KitchenOption> kitchen_option_from_json(json::TextReader& reader);
json::ReadResult<KitchenTicket> kitchen_ticket_from_value(json::Value value);
json::ReadResult<KitchenLine> kitchen_line_from_value(json::Value value);
json::ReadResult<KitchenOption> kitchen_option_from_value(json::Value value);
void write_kitchen_ticket_json(std::string& out, const KitchenTicket& ticket);
void write_kitchen_line_json(std::string& out, const KitchenLine& line);
void write_kitchen_option_json(std::string& out, const KitchenOption& option);
json::Value kitchen_ticket_to_value(const KitchenTicket& ticket);
json::Value kitchen_line_to_value(const KitchenLine& line);
json::Value kitchen_option_to_value(const KitchenOption& option);
// 0 to 13, or 14 for an undeclared key.
std::size_t kitchen_ticket_field_index(std::string_view key);
// 0 to 9, or 10 for an undeclared key.
std::size_t kitchen_line_field_index(std::string_view key);

}  // namespace hub_core::model
