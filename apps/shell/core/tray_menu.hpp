// The tray menu's items in the user's language: ids (bar action ids, which
// never change) and labels. Pure, any thread; the icon and menu are the GUI's.
#pragma once

#include <array>
#include <string_view>

#include "apps/shell/core/settings.hpp"

namespace tavro_hub {

inline constexpr std::string_view kTrayTooltip = "Tavro Hub";

struct TrayMenuItem {
  std::string_view id;
  std::string_view label;  // UTF-8
};

// Top to bottom: open, reload, settings, then a separator, then quit. English
// for `en`, Arabic otherwise.
std::array<TrayMenuItem, 4> tray_menu_items(Language language);

}  // namespace tavro_hub
