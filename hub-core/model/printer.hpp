// A printer as the web application and the cloud describe it: where it is
// reached, what it is and what it can do. A plain value; the print service
// copies it whole for each job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hub_core::model {

// Enumerators stand in declared order of their wire texts.
enum class PrinterTransportKind : std::uint8_t {
  WindowsSpooler,
  NetworkTcp
};                                                         // "windows_spooler", "network_tcp"
enum class PrinterRoute : std::uint8_t { Hub, Direct };    // "hub", "direct"
enum class PrinterKind : std::uint8_t { Receipt, Label };  // "receipt", "label"
// "epson_escpos", "generic_escpos", "xp_tspl_203"
enum class PrinterProfile : std::uint8_t { EpsonEscpos, GenericEscpos, XpTspl203 };
enum class PaperWidth : std::uint8_t { Mm58, Mm80 };  // "58mm", "80mm"

struct PrinterSummary {
  std::string id;
  std::optional<std::string> hub_id;
  PrinterRoute route = PrinterRoute::Hub;
  PrinterKind kind = PrinterKind::Receipt;
  std::string business_id;
  std::string branch_id;
  std::string name;
  PrinterTransportKind transport = PrinterTransportKind::WindowsSpooler;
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

  friend bool operator==(const PrinterSummary&, const PrinterSummary&) = default;
};

}  // namespace hub_core::model
