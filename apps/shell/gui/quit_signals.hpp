// SIGINT and SIGTERM end the application through its normal exit path (the
// hub core is stopped first), as the tray's quit item does: the event loop is
// told to exit, not asked to quit, since a quit request first closes the
// windows and the main window refuses its close (it hides to the tray).
// One at a time, made on the main thread once the application object exists.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tavro_hub {

class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  QuitOnSignals();
  ~QuitOnSignals() override;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavro_hub
