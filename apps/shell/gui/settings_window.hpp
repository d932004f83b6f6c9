// The settings window: a framed window with one view of the embedded settings
// page, titled in the language in force when it opens. It lives until the
// user closes it; the shell keeps at most one. Main thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "apps/shell/core/settings.hpp"
#include "apps/shell/gui/ipc_bridge.hpp"

class QWebEngineProfile;
class QWebEngineView;

namespace tavro_hub {

class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  // `ipc` answers the page's calls.
  SettingsWindow(QWebEngineProfile& pages, Language language, IpcHandler ipc);
  ~SettingsWindow() override;

  QWebEngineView* view() const { return view_.get(); }

 private:
  std::unique_ptr<QWebEngineView> view_;
};

}  // namespace tavro_hub
