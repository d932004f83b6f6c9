// The embedded pages' way into the shell: one object per page, published on a
// web channel of the page's main world as "tavroIpc", with
// `invoke(command, argsJson, callId)` answered later by
// `settled(callId, ok, json)`. A script the shell gives the page wraps it as
// `window.tavroIpc.invoke(command, args)`, a promise, and in the title bar
// makes the drag-region marker move and maximize the window. The Till never
// gets one. Main thread only; answers from tasks come back as queued calls.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "apps/shell/core/ipc_commands.hpp"

class QWebChannel;
class QWebEnginePage;

namespace tavro_hub {

class IpcBridge;

// The main-world script that gives a page `window.tavroIpc.invoke` over the
// channel's "tavroIpc" object, and the title bar's drag region.
QString ipc_page_script();

// Takes one call and answers it through `IpcBridge::settle`, now or later.
using IpcHandler = std::function<void(IpcBridge& bridge, IpcCaller caller, const QString& command,
                                      const QString& args_json, const QString& call_id)>;

class IpcBridge : public QObject {
  Q_OBJECT

 public:
  // Publishes itself on `page`, which owns it, and adds the page script.
  IpcBridge(QWebEnginePage& page, IpcCaller caller, IpcHandler handler);

  IpcCaller caller() const { return caller_; }
  // Whether the page shows one of the shell's own pages right now.
  bool shows_local_content() const;

  Q_INVOKABLE void invoke(const QString& command, const QString& args_json, const QString& call_id);

  // Always delivered from the event loop, never inside the call.
  void settle(const QString& call_id, bool ok, const QString& json);

 Q_SIGNALS:
  void settled(const QString& call_id, bool ok, const QString& json);

 private:
  QWebEnginePage& page_;
  IpcCaller caller_;
  IpcHandler handler_;
  QWebChannel* channel_;
};

}  // namespace tavro_hub
