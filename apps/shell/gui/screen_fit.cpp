#include "apps/shell/gui/screen_fit.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "apps/shell/core/window_placement.hpp"

namespace tavro_hub {

namespace {

ScreenRect to_rect(const QRect& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

FrameMargins margins_of(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  if (handle == nullptr) return {};
  const QMargins m = handle->frameMargins();
  return {m.left(), m.top(), m.right(), m.bottom()};
}

}  // namespace

void fit_onto_screen(QWidget& window, QSize wanted, QSize minimum, const std::optional<QRect>& kept,
                     QScreen* screen) {
  if (screen == nullptr) {
    screen = kept ? QGuiApplication::screenAt(kept->center()) : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  }
  if (screen == nullptr) return;
  std::optional<ScreenRect> kept_rect;
  if (kept) kept_rect = to_rect(*kept);
  const WindowPlacement placed =
      place_window(to_rect(screen->availableGeometry()), margins_of(window),
                   {wanted.width(), wanted.height()}, {minimum.width(), minimum.height()}, kept_rect);
  window.setMinimumSize(placed.minimum.width, placed.minimum.height);
  window.setGeometry(placed.client.x, placed.client.y, placed.client.width, placed.client.height);
}

}  // namespace tavro_hub
