#include "apps/shell/core/bar_state.hpp"

#include <gtest/gtest.h>

#include "apps/shell/core/bar_action.hpp"
#include "apps/shell/core/sync_review.hpp"
#include "apps/shell/core/tray_menu.hpp"

namespace tavro_hub {
namespace {

TEST(BarState, ExactText) {
  EXPECT_EQ(serialize_bar_state(build_bar_state(Language::Ar, 0, false, true, {})),
            R"({"language":"ar","active":"nav-till","fullScreen":false,"maximized":true,)"
            R"("syncReviewVisible":false,"syncReviewCount":null})");
  EXPECT_EQ(bar_state_script(build_bar_state(Language::En, std::nullopt, true, false, {true, 3})),
            R"(window.tavroBar&&window.tavroBar.apply({"language":"en","active":null,"fullScreen":true,)"
            R"("maximized":false,"syncReviewVisible":true,"syncReviewCount":3}))");
  EXPECT_EQ(*build_bar_state(Language::En, 4, false, false, {}).active, "nav-printers");
}

TEST(SyncReviewMessage, Cases) {
  const std::pair<std::string_view, std::optional<SyncReviewState>> cases[] = {
      {R"({"type":"tavro.barSyncReview","visible":true,"openCount":3})", SyncReviewState{true, 3}},
      {R"({"openCount":4294967295,"type":"tavro.barSyncReview","extra":[1]})",
       SyncReviewState{false, 4294967295u}},
      {R"({"type":"tavro.barSyncReview","visible":true,"openCount":3.0})",
       SyncReviewState{true, std::nullopt}},
      {R"({"type":"tavro.barSyncReview","visible":true,"openCount":-1})",
       SyncReviewState{true, std::nullopt}},
      {R"({"type":"tavro.barSyncReview","visible":true,"openCount":4294967296})",
       SyncReviewState{true, std::nullopt}},
      {R"({"type":"tavro.barSyncReview","visible":true,"openCount":3e0})",
       SyncReviewState{true, std::nullopt}},
      {R"({"type":"tavro.barSyncReview","visible":"true","openCount":"3"})",
       SyncReviewState{false, std::nullopt}},
      {R"({"type":"tavro.barSyncReview"})", SyncReviewState{false, std::nullopt}},
      {R"({"type":"tavro.barSyncReview ","visible":true})", std::nullopt},
      {R"({"type":"Tavro.barSyncReview","visible":true})", std::nullopt},
      {R"({"visible":true})", std::nullopt},
      {R"("tavro.barSyncReview")", std::nullopt},
      {R"([{"type":"tavro.barSyncReview"}])", std::nullopt},
      {R"({"type":"tavro.barSyncReview",)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, state] : cases) EXPECT_EQ(parse_sync_review_message(text), state) << text;
}

TEST(BarAction, Ids) {
  const std::pair<std::string_view, std::optional<BarAction>> cases[] = {
      {"nav-till", BarAction::NavTill},
      {"nav-sync-review", BarAction::NavSyncReview},
      {"settings", BarAction::Settings},
      {"tray-settings", BarAction::Settings},
      {"tray-reload", BarAction::Reload},
      {"fullscreen", BarAction::FullScreen},
      {"tray-quit", BarAction::TrayQuit},
      {"window-close", BarAction::WindowClose},
      {"Fullscreen", std::nullopt},
      {" reload", std::nullopt},
      {"", std::nullopt},
      {"tray-", std::nullopt},
  };
  for (const auto& [id, action] : cases) EXPECT_EQ(parse_bar_action(id), action) << id;
  for (std::string_view id : {"tray-quit", "tray-open", "tray-settings", "tray-", "tray-x"})
    EXPECT_EQ(parse_title_bar_action(id), std::nullopt) << id;
  EXPECT_EQ(parse_title_bar_action("window-maximize"), BarAction::WindowMaximize);
}

TEST(BarAction, FunctionKeys) {
  for (int n = 1; n <= 8; ++n) {
    ASSERT_NE(shortcut_for_function_key(n), nullptr) << n;
    EXPECT_EQ(shortcut_for_function_key(n)->key_name, "F" + std::to_string(n));
  }
  EXPECT_EQ(shortcut_for_function_key(9), nullptr);
  EXPECT_EQ(shortcut_for_function_key(10), nullptr);
  ASSERT_NE(shortcut_for_function_key(11), nullptr);
  EXPECT_EQ(shortcut_for_function_key(11)->action, BarAction::FullScreen);
  EXPECT_EQ(shortcut_for_function_key(12), nullptr);
  EXPECT_EQ(shortcut_for_function_key(5)->action, BarAction::NavPrinters);
  EXPECT_EQ(screen_action_id(5), "nav-sync-review");
}

TEST(TrayMenu, ItemsByLanguageAreBarActions) {
  const std::array<BarAction, 4> actions{BarAction::TrayOpen, BarAction::Reload, BarAction::Settings,
                                         BarAction::TrayQuit};
  const std::array<std::string_view, 4> ids{"tray-open", "tray-reload", "tray-settings", "tray-quit"};
  const std::array<std::string_view, 4> english{"Open Tavro Hub", "Reload", "Settings", "Quit"};
  const std::array<std::string_view, 4> arabic{"افتح تافرو هاب", "إعادة تحميل", "الإعدادات", "خروج"};
  for (const auto& [language, labels] : {std::pair{Language::En, english}, std::pair{Language::Ar, arabic}}) {
    const auto items = tray_menu_items(language);
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].label, labels[i]);
      EXPECT_EQ(parse_bar_action(items[i].id), actions[i]) << items[i].id;
      EXPECT_EQ(items[i].id, ids[i]);
    }
  }
}

}  // namespace
}  // namespace tavro_hub
