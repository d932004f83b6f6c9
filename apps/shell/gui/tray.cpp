#include "apps/shell/gui/tray.hpp"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include "apps/shell/core/tray_menu.hpp"

namespace tavro_hub {

namespace {

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A menu paints through a painter that takes the application's direction, not
// the menu's, and the styles place an item's text by the painter's direction:
// in an application that is left to right, an Arabic menu would mirror its
// icon column but keep its text on the left. Painting each part in the
// direction of its option puts the text where the menu's direction says.
class MenuDirectionStyle final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const Qt::LayoutDirection before = painter->layoutDirection();
    painter->setLayoutDirection(option->direction);
    QProxyStyle::drawControl(element, option, painter, widget);
    painter->setLayoutDirection(before);
  }
};

}  // namespace

std::unique_ptr<QMenu> build_tray_menu(Language language) {
  auto menu = std::make_unique<QMenu>();
  menu->setLayoutDirection(language == Language::En ? Qt::LeftToRight : Qt::RightToLeft);
  // Owned by the menu, as one of its children; the menu keeps no dangling pointer to it.
  auto* style = new MenuDirectionStyle();
  style->setParent(menu.get());
  menu->setStyle(style);
  const auto items = tray_menu_items(language);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 1 == items.size()) menu->addSeparator();
    QAction* action = menu->addAction(qt_text(items[i].label));
    action->setData(qt_text(items[i].id));
  }
  return menu;
}

}  // namespace tavro_hub
