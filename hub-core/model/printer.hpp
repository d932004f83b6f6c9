// `PrinterSummary`: one printer as the web application and the cloud describe
// it, posted with every print job, stored with each journaled job as compact
// text and returned as the job's `printerSnapshot`. Reading checks kinds and
// presence only; the print service checks what the values mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "hub-core/json/record.hpp"
#include "hub-core/model/enums.hpp"

namespace hub_core::model {

struct PrinterSummary {
  std::string id;  // the print service runs one job at a time per id
  std::optional<std::string> hub_id;
  PrinterRoute route = PrinterRoute::Hub;
  PrinterKind kind = PrinterKind::Receipt;
  std::string business_id;
  std::string branch_id;
  std::string name;
  PrinterTransportKind transport = PrinterTransportKind::WindowsSpooler;
  // network_tcp: host or address with an optional ":port" (IPv6 in brackets);
  // windows_spooler: the installed printer's name.
  std::string device_address;
  std::optional<PaperWidth> paper_width;
  std::uint32_t printable_dots = 0;
  PrinterProfile profile = PrinterProfile::EpsonEscpos;
  bool has_cash_drawer = false;
  bool supports_arabic_native = false;
  bool is_default = false;
  std::int64_t revision = 0;
  std::optional<std::string> last_test_print_at;
  std::optional<std::string> compatibility_confirmed_at;

  bool operator==(const PrinterSummary&) const = default;
};

}  // namespace hub_core::model

namespace hub_core {

template <>
struct json::RecordTraits<model::PrinterSummary> {
  using R = model::PrinterSummary;
  static constexpr std::string_view name = "PrinterSummary";
  static constexpr auto fields = std::tuple{
      json::required("id", &R::id),
      json::optional("hubId", &R::hub_id),
      json::required("route", &R::route),
      json::defaulted("kind", &R::kind, model::PrinterKind::Receipt),
      json::required("businessId", &R::business_id),
      json::required("branchId", &R::branch_id),
      json::required("name", &R::name),
      json::required("transport", &R::transport),
      json::required("deviceAddress", &R::device_address),
      json::optional_defaulted_none("paperWidth", &R::paper_width),
      json::required("printableDots", &R::printable_dots),
      json::required("profile", &R::profile),
      json::required("hasCashDrawer", &R::has_cash_drawer),
      json::required("supportsArabicNative", &R::supports_arabic_native),
      json::required("isDefault", &R::is_default),
      json::required("revision", &R::revision),
      json::optional("lastTestPrintAt", &R::last_test_print_at),
      json::optional("compatibilityConfirmedAt", &R::compatibility_confirmed_at),
  };
};

}  // namespace hub_core

namespace hub_core::model {

// The four paths, compiled once in printer.cpp.
json::ReadResult<PrinterSummary> printer_summary_from_json(json::TextReader& reader);
json::ReadResult<PrinterSummary> printer_summary_from_value(json::Value value);
void write_printer_summary_json(std::string& out, const PrinterSummary& printer);
json::Value printer_summary_to_value(const PrinterSummary& printer);
// 0 to 17, or 18 for an undeclared key.
std::size_t printer_summary_field_index(std::string_view key);

}  // namespace hub_core::model
