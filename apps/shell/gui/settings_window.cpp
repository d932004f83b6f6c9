#include "apps/shell/gui/settings_window.hpp"

#include <QVBoxLayout>
#include <QWebEngineView>

#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/gui/web_pages.hpp"

namespace tavro_hub {

SettingsWindow::SettingsWindow(QWebEngineProfile& pages, Language language, IpcHandler ipc) {
  setObjectName(QStringLiteral("settings"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(language == Language::En ? QStringLiteral("Settings") : QStringLiteral("الإعدادات"));
  resize(580, 720);
  setMinimumSize(420, 520);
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

}  // namespace tavro_hub
