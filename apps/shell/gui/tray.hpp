// The tray menu as Qt builds it: one plain item per entry of the user's
// language, its id in the action's data, a separator before quit; right to
// left in Arabic (text on the right, icon column on the right, submenus
// opening leftwards), as it is painted, not only as it is laid out.
// Main thread only.
#pragma once

#include <QMenu>
#include <memory>

#include "apps/shell/core/settings.hpp"

namespace tavro_hub {

std::unique_ptr<QMenu> build_tray_menu(Language language);

}  // namespace tavro_hub
