#include "apps/shell/core/bar_action.hpp"

#include <utility>

namespace tavro_hub {

std::optional<BarAction> parse_bar_action(std::string_view id) {
  static constexpr std::pair<std::string_view, BarAction> kIds[] = {
      {"nav-till", BarAction::NavTill},
      {"nav-counter", BarAction::NavCounter},
      {"nav-orders", BarAction::NavOrders},
      {"nav-shifts", BarAction::NavShifts},
      {"nav-printers", BarAction::NavPrinters},
      {"nav-sync-review", BarAction::NavSyncReview},
      {"settings", BarAction::Settings},
      {"tray-settings", BarAction::Settings},
      {"reload", BarAction::Reload},
      {"tray-reload", BarAction::Reload},
      {"fullscreen", BarAction::FullScreen},
      {"tray-open", BarAction::TrayOpen},
      {"tray-quit", BarAction::TrayQuit},
      {"window-minimize", BarAction::WindowMinimize},
      {"window-maximize", BarAction::WindowMaximize},
      {"window-close", BarAction::WindowClose},
  };
  for (const auto& [text, action] : kIds) {
    if (text == id) return action;
  }
  return std::nullopt;
}

std::optional<BarAction> parse_title_bar_action(std::string_view id) {
  if (id.starts_with("tray-")) return std::nullopt;
  return parse_bar_action(id);
}

const BarShortcut* shortcut_for_function_key(int n) {
  const int virtual_key = 0x70 + n - 1;
  for (const auto& shortcut : kBarShortcuts) {
    if (shortcut.virtual_key == virtual_key) return &shortcut;
  }
  return nullptr;
}

std::string_view screen_action_id(std::size_t screen) {
  return kBarShortcuts.at(screen).id;
}

}  // namespace tavro_hub
