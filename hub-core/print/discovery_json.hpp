// The JSON form of discovered printers, for the discovery reply of the local API: every key present, an
// absent text as null, keys in ascending byte order as every built JSON value has them.
#pragma once

#include <vector>

#include "hub-core/json/value.hpp"
#include "hub-core/print/discovery.hpp"

namespace hub_core::print {

// {"deviceAddress", "driverName", "name", "portName", "transport"}
json::Value serialize_local_printer(const LocalPrinter& printer);

json::Value discovered_printer_list_to_value(const std::vector<LocalPrinter>& printers);

}  // namespace hub_core::print
