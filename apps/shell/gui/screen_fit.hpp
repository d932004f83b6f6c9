// Puts a top-level window where `place_window` says on a screen's available
// area, with the frame margins the window manager has drawn so far (none
// before the window is first mapped). Main thread only.
#pragma once

#include <QRect>
#include <QSize>
#include <optional>

class QScreen;
class QWidget;

namespace tavro_hub {

// `kept`: the client geometry the window brought back, none at a first start.
// `screen`: none for the one holding `kept`'s centre, else the primary one.
void fit_onto_screen(QWidget& window, QSize wanted, QSize minimum, const std::optional<QRect>& kept,
                     QScreen* screen = nullptr);

}  // namespace tavro_hub
