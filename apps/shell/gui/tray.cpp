#include "apps/shell/gui/tray.hpp"

#include "apps/shell/core/tray_menu.hpp"

namespace tavro_hub {

namespace {

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::unique_ptr<QMenu> build_tray_menu(Language language) {
  auto menu = std::make_unique<QMenu>();
  // Arabic items read from the right, their text aligned there.
  menu->setLayoutDirection(language == Language::En ? Qt::LeftToRight : Qt::RightToLeft);
  const auto items = tray_menu_items(language);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 1 == items.size()) menu->addSeparator();
    QAction* action = menu->addAction(qt_text(items[i].label));
    action->setData(qt_text(items[i].id));
  }
  return menu;
}

}  // namespace tavro_hub
