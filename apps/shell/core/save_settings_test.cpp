#include "apps/shell/core/save_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apps/shell/core/shell_runtime.hpp"
#include "apps/shell/testing/fake_hub.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hub_core::logging::Level;
using hub_core::logging::LogCapture;

class SpyEffects : public SettingsEffects {
 public:
  void sync_autostart(bool wanted) override { note(wanted ? "autostart on" : "autostart off"); }
  void push_bar_state() override { note("push"); }
  void relabel_tray(Language language) override {
    note(language == Language::En ? "relabel en" : "relabel ar");
  }
  void navigate_till_home() override { note("navigate"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SaveSettingsTest : public ::testing::Test {
 protected:
  void make_state(Settings settings, std::optional<std::string> override_origin = std::nullopt) {
    state_ = std::make_unique<AppState>(
        AppPaths{settings_path(), dir_.path() / "webview", dir_.path() / "hub"}, std::move(override_origin),
        std::move(settings), runtime_.executor(), runtime_.pool(), hub_.options());
    runtime_.block_on(state_->hub.start_hub(state_->effective_origin(), state_->hub_dir));
  }
  std::expected<SettingsView, std::string> save(SettingsInput input) {
    return runtime_.block_on(save_settings(*state_, runtime_.pool(), std::move(input), effects_));
  }
  fs::path settings_path() const { return dir_.path() / "config" / "settings.json"; }
  std::size_t hub_starts() const { return hub_.configs().size(); }

  static Settings stored(std::string origin, Language language = Language::Ar) {
    Settings s;
    s.web_origin = std::move(origin);
    s.language = language;
    return s;
  }
  static SettingsInput input(std::string origin, Language language = Language::Ar, bool start = false) {
    return {std::move(origin), language, start, false};
  }

  hub_core::testing::TempDir dir_;
  testing::FakeHub hub_;
  ShellRuntime runtime_;
  SpyEffects effects_;
  std::unique_ptr<AppState> state_;
};

TEST_F(SaveSettingsTest, TheSameSettingsRewriteTheFileAndChangeNothingElse) {
  make_state(stored("https://pos.example.com"));
  auto view = save(input("  https://POS.example.com/ "));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->settings.web_origin, "https://pos.example.com");
  EXPECT_TRUE(fs::exists(settings_path()));
  EXPECT_TRUE(effects_.calls().empty());
  EXPECT_EQ(hub_starts(), 1u);
}

TEST_F(SaveSettingsTest, LanguageOnlyRelabelsAndStartAtLogonFollows) {
  make_state(stored("https://pos.example.com"));
  ASSERT_TRUE(save(input("https://pos.example.com", Language::En)));
  EXPECT_EQ(effects_.calls(), (std::vector<std::string>{"push", "relabel en"}));
  ASSERT_TRUE(save(input("https://pos.example.com", Language::En, true)));
  EXPECT_EQ(effects_.calls(), (std::vector<std::string>{"push", "relabel en", "autostart on"}));
  EXPECT_EQ(hub_starts(), 1u);
  EXPECT_EQ(load_settings(settings_path()).language, Language::En);
}

TEST_F(SaveSettingsTest, ANewOriginNavigatesAndAnswersAfterTheRestart) {
  make_state(stored("https://pos.example.com"));
  hub_.start_delay = 300ms;
  auto view = save(input("https://other.example.com", Language::En));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->effective_origin, "https://other.example.com");
  // The restart had finished when the answer came.
  EXPECT_TRUE(hub_.saw("started https://other.example.com"));
  EXPECT_EQ(runtime_.block_on(state_->hub.status()).kind, HubStateKind::Running);
  EXPECT_EQ(effects_.calls(), (std::vector<std::string>{"push", "relabel en", "navigate"}));
  EXPECT_EQ(runtime_.block_on(state_->hub.current_hub_origin()), "https://other.example.com");
}

TEST_F(SaveSettingsTest, AnOverrideInForceKeepsTheTillAndTheHub) {
  make_state(stored("https://pos.example.com"), "http://127.0.0.1:3000");
  auto view = save(input("https://other.example.com"));
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(view->origin_overridden);
  EXPECT_EQ(view->settings.web_origin, "https://other.example.com");
  EXPECT_EQ(view->effective_origin, "http://127.0.0.1:3000");
  EXPECT_TRUE(effects_.calls().empty());
  EXPECT_EQ(hub_starts(), 1u);
}

TEST_F(SaveSettingsTest, AnUnwritableFolderKeepsTheOldSettings) {
  // A file where the folder should be: root, too, cannot write there.
  std::ofstream(dir_.path() / "config") << "not a folder";
  make_state(stored("https://pos.example.com"));
  LogCapture capture;
  auto view = save(input("https://other.example.com", Language::En, true));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "SAVE_FAILED");
  EXPECT_EQ(state_->settings_snapshot(), stored("https://pos.example.com"));
  EXPECT_EQ(capture.find("tavro_hub::commands", "could not save settings: ").size(), 1u);
  EXPECT_TRUE(effects_.calls().empty());
  EXPECT_EQ(hub_starts(), 1u);
}

TEST_F(SaveSettingsTest, AnInvalidOriginChangesNothing) {
  make_state(stored("https://pos.example.com"));
  const std::pair<std::string, std::string> cases[] = {
      {"http://pos.example.com", "ORIGIN_INSECURE"},
      {"https://pos.example.com/app", "ORIGIN_NOT_AN_ORIGIN"},
      {"https://user:pw@pos.example.com", "ORIGIN_HAS_CREDENTIALS"},
      {"not a url", "ORIGIN_INVALID"},
  };
  for (const auto& [origin, code] : cases) {
    auto view = save(input(origin, Language::En));
    ASSERT_FALSE(view) << origin;
    EXPECT_EQ(view.error(), code);
  }
  EXPECT_EQ(state_->settings_snapshot().language, Language::Ar);
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(effects_.calls().empty());
}

}  // namespace
}  // namespace tavro_hub
