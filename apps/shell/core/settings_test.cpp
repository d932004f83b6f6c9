/*
 * Covers loading, saving and JSON conversion of the settings. Each load case writes the given
 * bytes to a fresh folder. It then checks one of two outcomes: the parsed, normalized result with
 * the file untouched and nothing logged, or the corrupt path, which gives the defaults, moves the
 * file byte for byte to settings.json.bad and logs one warning. Other cases cover a missing or
 * unreadable file, the exact saved bytes, the strict save argument and the settings page view with
 * an origin override.
 */
#include "apps/shell/core/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "apps/shell/core/app_state.hpp"
#include "apps/shell/core/origin_rule.hpp"
#include "apps/shell/core/settings_text.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

namespace fs = std::filesystem;
using hub_core::logging::Level;
using hub_core::logging::LogCapture;
using hub_core::testing::read_file;
using hub_core::testing::TempDir;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

Settings english() {
  Settings s = default_settings();
  s.language = Language::En;
  return s;
}

struct LoadCase {
  std::string_view name;
  std::string_view bytes;
  std::optional<Settings> expected;  // none: corrupt, moved to .bad, defaults
};

TEST(LoadSettings, FileCases) {
  Settings full;
  full.web_origin = "https://pos.example.com";
  full.language = Language::En;
  full.start_with_windows = true;
  full.open_full_screen = true;
  // The expected origin is the default one: the http origin on a LAN address is not kept, while
  // startWithWindows from the same file is.
  Settings lan_http = default_settings();
  lan_http.start_with_windows = true;

  // Cases with a value load and normalize: missing keys take their defaults, unknown keys are
  // skipped, a version of 7 ends as 1, and an origin failing the rule becomes the default. Cases
  // with none are parse failures: a negative or over-u32 version, a byte-order mark, a repeated
  // key, an unknown or upper-case language, a wrong type or null, text after the value, a six-item
  // array, a non-object, and an empty file.
  const LoadCase cases[] = {
      {"only language", R"({"language":"en"})", english()},
      {"full, any order, unknown key",
       R"( { "openFullScreen" : true, "extra": [1, {"a": null}], "webOrigin": " https://POS.example.com/ ",
             "startWithWindows": true, "language": "en", "schemaVersion": 1 } )",
       full},
      {"schema version 7", R"({"schemaVersion":7,"language":"en"})", english()},
      {"language as a one-key object", R"({"language":{"en":null}})", english()},
      {"array form", R"([1, "https://pos.example.com", "en", true, true])", full},
      {"array form, trailing defaults", R"([1])", default_settings()},
      {"http origin on a LAN host", R"({"webOrigin":"http://192.168.1.5:3000","startWithWindows":true})",
       lan_http},
      {"bad origin text", R"({"webOrigin":"https://localhost/pos"})", default_settings()},
      {"empty object", "{}", default_settings()},
      {"schema version -1", R"({"schemaVersion":-1})", std::nullopt},
      {"schema version past u32", R"({"schemaVersion":4294967296})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"language\":\"en\"}", std::nullopt},
      {"duplicate key", R"({"language":"en","language":"ar"})", std::nullopt},
      {"unknown language", R"({"language":"fr"})", std::nullopt},
      {"upper-case language", R"({"language":"EN"})", std::nullopt},
      {"wrong type", R"({"startWithWindows":"yes"})", std::nullopt},
      {"null value", R"({"openFullScreen":null})", std::nullopt},
      {"trailing text", R"({"language":"en"} x)", std::nullopt},
      {"two objects", R"({}{})", std::nullopt},
      {"array too long", R"([1,"https://a.example","ar",false,false,1])", std::nullopt},
      {"not an object", R"("en")", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  // Each case gets its own folder, so a .bad file left by one case cannot be seen by the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    write_file(path, c.bytes);
    LogCapture capture;
    const Settings loaded = load_settings(path);
    if (c.expected) {
      EXPECT_EQ(loaded, *c.expected);
      EXPECT_TRUE(fs::exists(path));
      EXPECT_FALSE(fs::exists(dir.path() / "settings.json.bad"));
      // Nothing is logged even when the origin was replaced, since normalizing emits no warning.
      EXPECT_TRUE(capture.events().empty());
    } else {
      EXPECT_EQ(loaded, default_settings());
      // The corrupt file is renamed, not copied, so the original path is gone.
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(read_file(dir.path() / "settings.json.bad"), c.bytes);
      auto warned = capture.find("tavro_hub::settings", "settings file corrupt (");
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0].level, Level::Warn);
      EXPECT_NE(warned[0].message.find("); keeping a .bad copy and using defaults"), std::string::npos);
    }
  }
}

TEST(LoadSettings, MissingIsSilentUnreadableWarnsAndStays) {
  TempDir dir;
  {
    LogCapture capture;
    // A missing parent folder counts as a missing file: defaults and no warning.
    EXPECT_EQ(load_settings(dir.path() / "gone" / "settings.json"), default_settings());
    EXPECT_TRUE(capture.events().empty());
  }
  {
    // A folder where the file should be cannot be read as one.
    const fs::path path = dir.path() / "settings.json";
    fs::create_directory(path);
    LogCapture capture;
    EXPECT_EQ(load_settings(path), default_settings());
    EXPECT_EQ(capture.find("tavro_hub::settings", "settings file unreadable (").size(), 1u);
    // An unreadable path is left in place; only a parse failure moves it aside.
    EXPECT_TRUE(fs::is_directory(path));
    fs::remove(path);
  }
  {
    const fs::path path = dir.path() / "settings.json";
    // The lone byte E9 followed by '.' is not valid UTF-8, so loading stops at the UTF-8 check and
    // treats the file as unreadable rather than corrupt.
    const std::string bytes = "{\"webOrigin\":\"https://caf\xE9.example\"}";
    write_file(path, bytes);
    LogCapture capture;
    EXPECT_EQ(load_settings(path), default_settings());
    auto warned = capture.find("tavro_hub::settings", "settings file unreadable (");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].message.find("); using defaults"), std::string::npos);
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json.bad"));
  }
}

TEST(SaveSettingsFile, ExactBytesAndReadBack) {
  TempDir dir;
  // Neither parent folder exists yet; the save must make them.
  const fs::path path = dir.path() / "new" / "folder" / "settings.json";
  Settings s;
  s.web_origin = "https://pos.example.com";
  s.language = Language::En;
  s.open_full_screen = true;
  ASSERT_TRUE(save_settings_file(path, s));
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"webOrigin\": \"https://pos.example.com\",\n"
            "  \"language\": \"en\",\n"
            "  \"startWithWindows\": false,\n"
            "  \"openFullScreen\": true\n"
            "}");
  // The temporary companion is gone after the rename.
  EXPECT_FALSE(fs::exists(path.parent_path() / "settings.json.tmp"));
  EXPECT_EQ(load_settings(path), s);

  // A version read as 7 goes back as 1.
  write_file(path, R"({"schemaVersion":7})");
  // Loading normalizes the version to 1 before the save writes it.
  ASSERT_TRUE(save_settings_file(path, load_settings(path)));
  EXPECT_NE(read_file(path).find("\"schemaVersion\": 1,"), std::string::npos);
}

TEST(SaveSettingsFile, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  // A plain file where a folder should be makes folder creation fail.
  write_file(dir.path() / "file", "x");
  auto saved = save_settings_file(dir.path() / "file" / "settings.json", default_settings());
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

TEST(SettingsInput, AllFourKeysRequired) {
  auto value = [](std::string_view text) {
    auto v = hub_core::json::parse_json(text);
    EXPECT_TRUE(v) << text;
    return std::move(*v);
  };
  // Extra keys are ignored and the origin is kept as sent, spaces included, because the input is
  // not normalized here.
  auto ok = settings_input_from_value(
      value(R"({"webOrigin":" x ","language":"en","startWithWindows":true,"openFullScreen":false,"y":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->web_origin, " x ");
  EXPECT_EQ(ok->language, Language::En);
  EXPECT_TRUE(ok->start_with_windows);
  // The four-item array form is accepted in field order.
  EXPECT_TRUE(settings_input_from_value(value(R"(["https://a.example","ar",false,true])")));
  // A missing key, or one of the wrong type, fails.
  EXPECT_FALSE(
      settings_input_from_value(value(R"({"webOrigin":"x","language":"en","startWithWindows":true})")));
  EXPECT_FALSE(settings_input_from_value(
      value(R"({"webOrigin":1,"language":"en","startWithWindows":true,"openFullScreen":false})")));
}

TEST(SettingsView, OverrideAndExactText) {
  hub_core::testing::HubRuntime runtime(1, 1);
  Settings stored = default_settings();
  stored.web_origin = "https://pos.example.com";
  const AppPaths paths{"/nowhere/settings.json", "/nowhere/webview", "/nowhere/hub"};
  struct Case {
    std::optional<std::string> override_text;
    std::string_view effective;
    bool overridden;
  };
  // An http override on this host is not taken, and one that normalizes to the stored origin
  // reports no override; only a differing accepted origin sets originOverridden.
  const Case cases[] = {
      {std::nullopt, "https://pos.example.com", false},
      {std::string("http://pos.example.com"), "https://pos.example.com", false},
      {std::string("https://POS.example.com/"), "https://pos.example.com", false},
      {std::string("http://localhost:3000"), "http://localhost:3000", true},
  };
  for (const auto& c : cases) {
    AppState state(paths, c.override_text, stored, runtime.executor(), runtime.pool());
    const SettingsView view = state.settings_view();
    EXPECT_EQ(view.settings, stored);
    EXPECT_EQ(view.effective_origin, c.effective);
    EXPECT_EQ(view.origin_overridden, c.overridden);
    EXPECT_EQ(view.default_origin, default_web_origin());
  }
  AppState state(paths, std::string("http://localhost:3000"), stored, runtime.executor(), runtime.pool());
  // The compact view text nests the settings record and keeps each record's field order.
  EXPECT_EQ(settings_view_json(state.settings_view()),
            R"({"settings":{"schemaVersion":1,"webOrigin":"https://pos.example.com","language":"ar",)"
            R"("startWithWindows":false,"openFullScreen":false},"effectiveOrigin":"http://localhost:3000",)"
            R"("originOverridden":true,"defaultOrigin":")" +
                std::string(default_web_origin()) + R"("})");
}

}  // namespace
}  // namespace tavro_hub
