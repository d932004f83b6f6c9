// The shell's four user settings (`Settings`), the file `settings.json` that
// keeps them, the save argument (`SettingsInput`) and the view the settings
// page gets (`SettingsView`). Reading the file is lenient (any key order,
// unknown keys, missing keys defaulted, the array form); writing gives one
// exact pretty layout. `load_settings` runs once at start-up; callers of
// `save_settings_file` serialise their saves.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "hub-core/json/record.hpp"

namespace tavro_hub {

enum class Language : std::uint8_t { Ar, En };

struct Settings {
  std::uint32_t schema_version = 1;
  std::string web_origin;
  Language language = Language::Ar;
  bool start_with_windows = false;
  bool open_full_screen = false;

  bool operator==(const Settings&) const = default;
};

struct SettingsInput {
  std::string web_origin;
  Language language = Language::Ar;
  bool start_with_windows = false;
  bool open_full_screen = false;
};

struct SettingsView {
  Settings settings;
  std::string effective_origin;
  bool origin_overridden = false;
  std::string default_origin;
};

Settings default_settings();

// The stored origin in its normalized form, or the default when it fails the
// web-origin rule; schema version 1.
Settings normalize_settings(Settings settings);

// Never fails: a missing file gives the defaults silently, an unreadable one
// a warning, a corrupt one a warning and a move to settings.json.bad.
Settings load_settings(const std::filesystem::path& path);

// Writes through settings.json.tmp, flushed and renamed over the file, the
// folder flushed, so a power cut leaves the old settings or the new ones.
std::expected<void, std::string> save_settings_file(const std::filesystem::path& path,
                                                    const Settings& settings);

std::string settings_view_json(const SettingsView& view);
std::expected<SettingsInput, std::string> settings_input_from_value(hub_core::json::Value value);

}  // namespace tavro_hub

namespace hub_core {

template <>
struct json::EnumTraits<tavro_hub::Language> {
  static constexpr std::array<std::string_view, 2> texts{"ar", "en"};
};

template <>
struct json::RecordTraits<tavro_hub::Settings> {
  using R = tavro_hub::Settings;
  static constexpr std::string_view name = "Settings";
  // An absent or empty origin fails the rule and becomes the default when
  // the record is normalized.
  static constexpr auto fields = std::tuple{
      json::defaulted("schemaVersion", &R::schema_version, std::uint32_t{1}),
      json::defaulted("webOrigin", &R::web_origin),
      json::defaulted("language", &R::language, tavro_hub::Language::Ar),
      json::defaulted("startWithWindows", &R::start_with_windows, false),
      json::defaulted("openFullScreen", &R::open_full_screen, false),
  };
};

template <>
struct json::RecordTraits<tavro_hub::SettingsInput> {
  using R = tavro_hub::SettingsInput;
  static constexpr std::string_view name = "SettingsInput";
  static constexpr auto fields = std::tuple{
      json::required("webOrigin", &R::web_origin),
      json::required("language", &R::language),
      json::required("startWithWindows", &R::start_with_windows),
      json::required("openFullScreen", &R::open_full_screen),
  };
};

template <>
struct json::RecordTraits<tavro_hub::SettingsView> {
  using R = tavro_hub::SettingsView;
  static constexpr std::string_view name = "SettingsView";
  static constexpr auto fields = std::tuple{
      json::required("settings", &R::settings),
      json::required("effectiveOrigin", &R::effective_origin),
      json::required("originOverridden", &R::origin_overridden),
      json::required("defaultOrigin", &R::default_origin),
  };
};

}  // namespace hub_core
