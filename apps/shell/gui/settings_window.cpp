#include "apps/shell/gui/settings_window.hpp"

#include <QEvent>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/gui/screen_fit.hpp"
#include "apps/shell/gui/web_pages.hpp"

namespace tavro_hub {

namespace {

constexpr QSize kSize{580, 720};
constexpr QSize kMinimumSize{420, 520};

}  // namespace

SettingsWindow::SettingsWindow(QWebEngineProfile& pages, Language language, IpcHandler ipc, QScreen* screen)
    : screen_(screen) {
  setObjectName(QStringLiteral("settings"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(language == Language::En ? QStringLiteral("Settings") : QStringLiteral("الإعدادات"));
  fit_onto_screen(*this, kSize, kMinimumSize, std::nullopt, screen_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = std::make_unique<QWebEngineView>();
  auto* page = new EmbeddedPage(&pages, view_.get());
  new IpcBridge(*page, IpcCaller::Settings, std::move(ipc));
  view_->setPage(page);
  layout->addWidget(view_.get());
  view_->load(app_page_url("settings.html"));
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!framed_ && windowHandle() != nullptr) windowHandle()->installEventFilter(this);
}

// The frame is known once the window is first exposed: centred again with it.
bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!framed_ && event->type() == QEvent::Expose && watched == windowHandle() &&
      windowHandle()->isExposed()) {
    framed_ = true;
    windowHandle()->removeEventFilter(this);
    fit_onto_screen(*this, size(), kMinimumSize, std::nullopt, screen_);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavro_hub
