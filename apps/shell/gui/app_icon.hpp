// The application icon of the windows and the tray: drawn at start-up (the
// brand square with a white T) at the sizes desktops ask for, so there is no
// artwork file to ship.
#pragma once

#include <QIcon>

namespace tavro_hub {

QIcon application_icon();

}  // namespace tavro_hub
