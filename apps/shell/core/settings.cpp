/*
 * Reads and writes the settings file and converts the settings records to and from JSON values.
 * Loading reads the bytes, rejects invalid UTF-8, parses with the lenient file reader and then
 * normalizes, falling back to the defaults at each failing step. Only a parse failure moves the
 * file aside. Saving writes the exact pretty text through a temporary companion file.
 */
#include "apps/shell/core/settings.hpp"

#include <fmt/format.h>

#include <system_error>

#include "apps/shell/core/origin_rule.hpp"
#include "apps/shell/core/settings_text.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace tavro_hub {
namespace fs = std::filesystem;
namespace json = hub_core::json;

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::settings");
  return logger;
}

// "settings.json" -> "settings.json.tmp" / "settings.json.bad".
fs::path companion(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  // replace_extension adds the missing dot and swaps only the last extension, so settings.json
  // with "bad" becomes settings.json.bad.
  out.replace_extension(fmt::format("json.{}", extension));
  return out;
}

}  // namespace

Settings default_settings() {
  Settings settings;
  settings.web_origin = std::string(default_web_origin());
  return settings;
}

Settings normalize_settings(Settings settings) {
  auto origin = validate_web_origin(settings.web_origin);
  // A stored origin that fails the rule is replaced without a warning; the version is forced to 1,
  // so a file read as 7 is saved back as 1.
  settings.web_origin = origin ? std::move(*origin) : std::string(default_web_origin());
  settings.schema_version = 1;
  return settings;
}

Settings load_settings(const fs::path& path) {
  auto bytes = hub_core::read_whole_file(path);
  if (!bytes) {
    // A missing file logs nothing; any other read error warns but leaves the file where it is.
    if (bytes.error() != std::errc::no_such_file_or_directory) {
      log().warn(fmt::format("settings file unreadable ({}); using defaults", bytes.error().message()));
    }
    return default_settings();
  }
  if (!hub_core::is_valid_utf8(*bytes)) {
    log().warn("settings file unreadable (stream did not contain valid UTF-8); using defaults");
    return default_settings();
  }
  auto parsed = settings_from_file_text(*bytes);
  if (!parsed) {
    log().warn(
        fmt::format("settings file corrupt ({}); keeping a .bad copy and using defaults", parsed.error()));
    std::error_code ignored;
    // A failed rename is ignored: the defaults are returned either way.
    fs::rename(path, companion(path, "bad"), ignored);
    return default_settings();
  }
  return normalize_settings(std::move(*parsed));
}

std::expected<void, std::string> save_settings_file(const fs::path& path, const Settings& settings) {
  return hub_core::replace_file(path, companion(path, "tmp"), settings_file_text(settings));
}

std::string settings_view_json(const SettingsView& view) {
  return json::to_json_text(view);
}

std::expected<SettingsInput, std::string> settings_input_from_value(json::Value value) {
  auto read = json::from_value<SettingsInput>(std::move(value));
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

}  // namespace tavro_hub
