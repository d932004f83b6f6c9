#include "apps/shell/gui/function_keys.hpp"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWidget>

namespace tavro_hub {

const BarShortcut* shortcut_for_qt_key(int key) {
  if (key < Qt::Key_F1 || key > Qt::Key_F24) return nullptr;
  return shortcut_for_function_key(key - Qt::Key_F1 + 1);
}

void FunctionKeyFilter::watch(QWidget* view) {
  view->installEventFilter(this);
  for (QObject* child : view->children()) {
    if (child->isWidgetType()) child->installEventFilter(this);
  }
}

bool FunctionKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) child->installEventFilter(this);
      break;
    }
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      const BarShortcut* shortcut = shortcut_for_qt_key(static_cast<QKeyEvent*>(event)->key());
      if (shortcut == nullptr) break;
      // Claiming the override keeps window shortcuts from taking the key first.
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
      }
      Q_EMIT pressed(shortcut->action);
      return true;
    }
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tavro_hub
