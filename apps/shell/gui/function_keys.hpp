// Takes the shell's function keys (F1 to F8 and F11, with any modifiers) from
// a web view before the page sees them; F9, F10 and every other key reach the
// page. Keys go to the view's focus proxy, a child the engine makes (and may
// remake) for each renderer, so every child of the view is watched as it is
// added. Main thread only.
#pragma once

#include <QObject>

#include "apps/shell/core/bar_action.hpp"

class QWidget;

namespace tavro_hub {

class FunctionKeyFilter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  void watch(QWidget* view);

 Q_SIGNALS:
  void pressed(BarAction action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The shortcut action of a Qt key code, none for keys without one.
const BarShortcut* shortcut_for_qt_key(int key);

}  // namespace tavro_hub
