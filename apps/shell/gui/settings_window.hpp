// The settings window: a framed window with one view of the embedded settings
// page, titled in the language in force when it opens. It lives until the
// user closes it; the shell keeps at most one. It opens centred on the given
// screen's available area, clamped to it, and once more when the window
// manager has drawn its frame.
// Main thread only.
#pragma once

#include <QPointer>
#include <QScreen>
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
  SettingsWindow(QWebEngineProfile& pages, Language language, IpcHandler ipc, QScreen* screen);
  ~SettingsWindow() override;

  QWebEngineView* view() const { return view_.get(); }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<QWebEngineView> view_;
  QPointer<QScreen> screen_;
  bool framed_ = false;
};

}  // namespace tavro_hub
