// libFuzzer target for the JSON text readers: any bytes must give a record or
// a positioned error, never a crash, and what reads must write back to text
// that reads again to the same thing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/json/record.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/model/printer.hpp"

using namespace hub_core;
using tavro_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto printer = json::record_from_json_text<model::PrinterSummary>(text)) {
    const std::string written = json::to_json_text(*printer);
    auto again = json::record_from_json_text<model::PrinterSummary>(written);
    check(again && *again == *printer);
    auto from_value = model::printer_summary_from_value(json::to_value(*printer));
    check(from_value && *from_value == *printer);
  } else {
    check(printer.error().line >= 1 && !printer.error().message.empty());
  }

  if (auto value = json::parse_json(text)) {
    const std::string written = json::json_value_to_text(*value);
    auto again = json::parse_json(written);
    check(again && json::json_value_to_text(*again) == written);
  } else {
    check(value.error().line >= 1);
  }

  json::TextReader skipper(text);
  (void)skipper.skip_value();
  return 0;
}
