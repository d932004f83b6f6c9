// The title bar's, the keys' and the tray's actions, named by text ids, and
// the function-key table (F1 to F8 and F11; F9 and F10 stay with the page).
// Pure functions, any thread; carrying an action out is the GUI's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro_hub {

enum class BarAction : std::uint8_t {
  NavTill,
  NavCounter,
  NavOrders,
  NavShifts,
  NavPrinters,
  NavSyncReview,
  Settings,
  Reload,
  FullScreen,
  TrayOpen,
  TrayQuit,
  WindowMinimize,
  WindowMaximize,
  WindowClose,
};

// Exact ids only: "nav-till" ... "window-close", with "tray-settings" and
// "tray-reload" as second names of Settings and Reload.
std::optional<BarAction> parse_bar_action(std::string_view id);
// As `parse_bar_action`, but the tray's ids ("tray-...") are refused: what the
// title bar may ask for.
std::optional<BarAction> parse_title_bar_action(std::string_view id);

struct BarShortcut {
  std::string_view id;
  std::uint16_t virtual_key;  // 0x70 is F1
  std::string_view key_name;
  BarAction action;
};

inline constexpr std::array<BarShortcut, 9> kBarShortcuts{{
    {"nav-till", 0x70, "F1", BarAction::NavTill},
    {"nav-counter", 0x71, "F2", BarAction::NavCounter},
    {"nav-orders", 0x72, "F3", BarAction::NavOrders},
    {"nav-shifts", 0x73, "F4", BarAction::NavShifts},
    {"nav-printers", 0x74, "F5", BarAction::NavPrinters},
    {"nav-sync-review", 0x75, "F6", BarAction::NavSyncReview},
    {"settings", 0x76, "F7", BarAction::Settings},
    {"reload", 0x77, "F8", BarAction::Reload},
    {"fullscreen", 0x7A, "F11", BarAction::FullScreen},
}};

// The shortcut of function key F`n` (1 to 24), none for F9, F10 and keys
// without one.
const BarShortcut* shortcut_for_function_key(int n);

// The action id of a screen index (0 to 5) as "active" shows it.
std::string_view screen_action_id(std::size_t screen);

}  // namespace tavro_hub
