/*
 * Checks the JSON text produced for a spooler printer and a TCP printer. Keys come out in
 * ascending order whatever the insert order, and absent driver and port names become null.
 */
#include "hub-core/print/discovery_json.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/writer.hpp"

namespace hub_core::print {
namespace {

TEST(DiscoveredPrinterJson, EveryKeySortedWithNullsForAbsentTexts) {
  const std::vector<LocalPrinter> printers = {
      {"Kitchen", model::PrinterTransportKind::WindowsSpooler, "Kitchen", "Generic / Text", std::nullopt},
      {"Network printer 192.168.1.50", model::PrinterTransportKind::NetworkTcp, "192.168.1.50:9100",
       std::nullopt, std::nullopt},
  };
  EXPECT_EQ(json::json_value_to_text(discovered_printer_list_to_value(printers)),
            R"([{"deviceAddress":"Kitchen","driverName":"Generic / Text","name":"Kitchen","portName":null,)"
            R"("transport":"windows_spooler"},{"deviceAddress":"192.168.1.50:9100","driverName":null,)"
            R"("name":"Network printer 192.168.1.50","portName":null,"transport":"network_tcp"}])");
  // An empty list still serializes to an array, not to null.
  EXPECT_EQ(json::json_value_to_text(discovered_printer_list_to_value({})), "[]");
}

}  // namespace
}  // namespace hub_core::print
