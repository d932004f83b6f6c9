// The parts of a receipt: a sold line (`ReceiptLine`) with its serial-numbered
// units (`SoldSerial`) and chosen options (`LineOption`), a payment
// (`ReceiptPayment`) and the e-receipt block (`EtaSnapshot`). They come in only
// inside a `ReceiptSnapshot` (receipt.hpp) and are checked for JSON kinds and
// presence alone: amounts, quantities and texts are taken as they stand.
// Readers and writers are plain functions; any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"

namespace hub_core::model {

struct SoldSerial {
  std::string serial;
  std::vector<std::string> imeis;

  bool operator==(const SoldSerial&) const = default;
};

struct LineOption {
  std::optional<std::string> option_name_en;
  std::optional<std::string> option_name_ar;
  std::int64_t price_delta_piastres = 0;  // printed only when above zero

  bool operator==(const LineOption&) const = default;
};

struct ReceiptLine {
  std::vector<SoldSerial> serials;
  std::optional<std::string> warranty_until;
  std::optional<std::string> item_name_en;
  std::optional<std::string> item_name_ar;
  // Always finite: JSON has no form for anything else, so the text reader
  // refuses a number beyond the double range and a value holds none.
  double quantity = 0;
  std::int64_t line_total_piastres = 0;
  std::vector<LineOption> options_snapshot;

  bool operator==(const ReceiptLine&) const = default;
};

struct ReceiptPayment {
  // The web application's code; "custom" (any case) names a method by
  // `custom_method_name_en`.
  std::string method;
  std::optional<std::string> custom_method_name_en;
  std::int64_t amount_piastres = 0;

  bool operator==(const ReceiptPayment&) const = default;
};

struct EtaSnapshot {
  std::string rin;
  std::string branch_code;
  std::string device_serial_number;
  std::string uuid;
  std::optional<std::string> reference_uuid;
  std::string qr_url;

  bool operator==(const EtaSnapshot&) const = default;
};

}  // namespace hub_core::model

namespace hub_core {

// Every optional key here also takes none when an array form ends before it.

template <>
struct json::RecordTraits<model::SoldSerial> {
  using R = model::SoldSerial;
  static constexpr std::string_view name = "SoldSerial";
  static constexpr auto fields = std::tuple{
      json::required("serial", &R::serial),
      json::defaulted("imeis", &R::imeis),
  };
};

template <>
struct json::RecordTraits<model::LineOption> {
  using R = model::LineOption;
  static constexpr std::string_view name = "LineOption";
  static constexpr auto fields = std::tuple{
      json::optional_defaulted_none("optionNameEn", &R::option_name_en),
      json::optional_defaulted_none("optionNameAr", &R::option_name_ar),
      json::defaulted("priceDeltaPiastres", &R::price_delta_piastres),
  };
};

template <>
struct json::RecordTraits<model::ReceiptLine> {
  using R = model::ReceiptLine;
  static constexpr std::string_view name = "ReceiptLine";
  static constexpr auto fields = std::tuple{
      json::defaulted("serials", &R::serials, json::omit_empty),
      json::optional_defaulted_none("warrantyUntil", &R::warranty_until, json::omit_none),
      json::optional_defaulted_none("itemNameEn", &R::item_name_en),
      json::optional_defaulted_none("itemNameAr", &R::item_name_ar),
      json::required("quantity", &R::quantity),
      json::required("lineTotalPiastres", &R::line_total_piastres),
      json::defaulted("optionsSnapshot", &R::options_snapshot),
  };
};

template <>
struct json::RecordTraits<model::ReceiptPayment> {
  using R = model::ReceiptPayment;
  static constexpr std::string_view name = "ReceiptPayment";
  static constexpr auto fields = std::tuple{
      json::required("method", &R::method),
      json::optional_defaulted_none("customMethodNameEn", &R::custom_method_name_en),
      json::required("amountPiastres", &R::amount_piastres),
  };
};

template <>
struct json::RecordTraits<model::EtaSnapshot> {
  using R = model::EtaSnapshot;
  static constexpr std::string_view name = "EtaSnapshot";
  static constexpr auto fields = std::tuple{
      json::required("rin", &R::rin),
      json::required("branchCode", &R::branch_code),
      json::required("deviceSerialNumber", &R::device_serial_number),
      json::required("uuid", &R::uuid),
      json::optional_defaulted_none("referenceUUID", &R::reference_uuid),
      json::required("qrUrl", &R::qr_url),
  };
};

}  // namespace hub_core

namespace hub_core::model {

// From JSON text at the reader's position (object or array form); the reader
// ends just after the value.
json::ReadResult<SoldSerial> sold_serial_from_json(json::TextReader& reader);
json::ReadResult<LineOption> line_option_from_json(json::TextReader& reader);
json::ReadResult<ReceiptLine> receipt_line_from_json(json::TextReader& reader);
json::ReadResult<ReceiptPayment> receipt_payment_from_json(json::TextReader& reader);
json::ReadResult<EtaSnapshot> eta_snapshot_from_json(json::TextReader& reader);

// From a parsed value, which the read consumes; errors carry no position.
json::ReadResult<SoldSerial> sold_serial_from_value(json::Value value);
json::ReadResult<LineOption> line_option_from_value(json::Value value);
json::ReadResult<ReceiptLine> receipt_line_from_value(json::Value value);
json::ReadResult<ReceiptPayment> receipt_payment_from_value(json::Value value);
json::ReadResult<EtaSnapshot> eta_snapshot_from_value(json::Value value);

// Compact text appended to `out`, keys in declared order.
void write_sold_serial_json(std::string& out, const SoldSerial& serial);
void write_line_option_json(std::string& out, const LineOption& option);
void write_receipt_line_json(std::string& out, const ReceiptLine& line);
void write_receipt_payment_json(std::string& out, const ReceiptPayment& payment);
void write_eta_snapshot_json(std::string& out, const EtaSnapshot& eta);

// Object values with the same keys as the text writers.
json::Value sold_serial_to_value(const SoldSerial& serial);
json::Value line_option_to_value(const LineOption& option);
json::Value receipt_line_to_value(const ReceiptLine& line);
json::Value receipt_payment_to_value(const ReceiptPayment& payment);
json::Value eta_snapshot_to_value(const EtaSnapshot& eta);

// The key's position in declared order, or the field count for any other key.
std::size_t receipt_line_field_index(std::string_view key);
std::size_t eta_snapshot_field_index(std::string_view key);

}  // namespace hub_core::model
