#include "apps/shell/core/tray_menu.hpp"

namespace tavro_hub {

std::array<TrayMenuItem, 4> tray_menu_items(Language language) {
  if (language == Language::En) {
    return {{{"tray-open", "Open Tavro Hub"},
             {"tray-reload", "Reload"},
             {"tray-settings", "Settings"},
             {"tray-quit", "Quit"}}};
  }
  return {{{"tray-open", "افتح تافرو هاب"},
           {"tray-reload", "إعادة تحميل"},
           {"tray-settings", "الإعدادات"},
           {"tray-quit", "خروج"}}};
}

}  // namespace tavro_hub
