// The application icon of the windows and the tray: drawn at start-up (the
// brand square with a white T) at the sizes desktops ask for, so there is no
// artwork file to ship.
#pragma once

#include <QIcon>
#include <array>

namespace tavro_hub {

inline constexpr std::array<int, 7> kAppIconSizes{16, 24, 32, 48, 64, 128, 256};

QIcon application_icon();

}  // namespace tavro_hub
