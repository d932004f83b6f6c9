/*
 * Converts settings to and from the file text: reading goes through the record traits for
 * Settings, and writing builds the pretty layout by hand in the traits' key order.
 */
#include "apps/shell/core/settings_text.hpp"

namespace tavro_hub {
namespace json = hub_core::json;

std::expected<Settings, std::string> settings_from_file_text(std::string_view text) {
  auto read = json::record_from_json_text<Settings>(text);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

std::string settings_file_text(const Settings& settings) {
  std::string out = "{\n  \"schemaVersion\": ";
  json::write_u64(out, settings.schema_version);
  out += ",\n  \"webOrigin\": ";
  json::write_json_string(out, settings.web_origin);
  out += ",\n  \"language\": ";
  json::write_json_string(out, json::wire_text(settings.language));
  out += ",\n  \"startWithWindows\": ";
  json::write_bool(out, settings.start_with_windows);
  out += ",\n  \"openFullScreen\": ";
  json::write_bool(out, settings.open_full_screen);
  // No line end follows the closing brace; the saved bytes are compared exactly.
  out += "\n}";
  return out;
}

}  // namespace tavro_hub
