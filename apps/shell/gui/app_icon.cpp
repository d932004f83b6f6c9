#include "apps/shell/gui/app_icon.hpp"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <array>

namespace tavro_hub {

namespace {

constexpr std::array<int, 7> kAppIconSizes{16, 24, 32, 48, 64, 128, 256};

}  // namespace

QIcon application_icon() {
  QIcon icon;
  for (const int size : kAppIconSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x28, 0x5d, 0x48));
    const qreal s = size;
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(s * 0.24, s * 0.24, s * 0.52, s * 0.13));
    painter.drawRect(QRectF(s * 0.435, s * 0.24, s * 0.13, s * 0.52));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace tavro_hub
