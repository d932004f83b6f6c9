#include "apps/shell/gui/ipc_bridge.hpp"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "apps/shell/gui/app_scheme.hpp"

namespace tavro_hub {

namespace {

const char* const kInvokeScript = R"js(
;(() => {
  'use strict';
  const pending = new Map();
  let next = 0;
  const ready = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const ipc = channel.objects.tavroIpc;
      ipc.settled.connect((id, ok, json) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value;
        try { value = JSON.parse(json); } catch (e) { value = json; }
        (ok ? call.resolve : call.reject)(value);
      });
      resolve(ipc);
    });
  });
  const invoke = (command, args) => ready.then((ipc) => new Promise((resolve, reject) => {
    const id = String(++next);
    pending.set(id, { resolve, reject });
    ipc.invoke(String(command), args === undefined ? '' : JSON.stringify(args), id);
  }));
  Object.defineProperty(window, 'tavroIpc', { value: Object.freeze({ invoke }) });
  window.addEventListener('DOMContentLoaded', () => {
    const region = document.querySelector('[data-drag-region]');
    if (!region) return;
    const interactive = 'a,button,input,select,textarea,label,summary,[contenteditable]:not([contenteditable=false])';
    const roles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];
    const isInteractive = (el) =>
      el.matches(interactive) || el.isContentEditable ||
      (el.hasAttribute('tabindex') && el.getAttribute('tabindex') !== '-1') ||
      roles.includes(el.getAttribute('role'));
    // The move starts once the pointer moves with the button held, so the
    // second press of a double click still reaches the page.
    let pressed = null;
    region.addEventListener('mousedown', (event) => {
      pressed = null;
      if (event.button !== 0) return;
      for (let el = event.target; el && el !== region; el = el.parentElement) {
        if (isInteractive(el)) return;
      }
      if (isInteractive(region)) return;
      event.preventDefault();
      if (event.detail % 2 === 0) {
        invoke('window:toggle-maximize').catch(() => {});
        return;
      }
      pressed = { x: event.screenX, y: event.screenY };
    });
    window.addEventListener('mousemove', (event) => {
      if (!pressed) return;
      if ((event.buttons & 1) === 0) { pressed = null; return; }
      if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) < 3) return;
      pressed = null;
      invoke('window:start-move').catch(() => {});
    });
    window.addEventListener('mouseup', () => { pressed = null; });
  });
})();
)js";

}  // namespace

QString ipc_page_script() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (file.open(QIODevice::ReadOnly)) source = QString::fromUtf8(file.readAll());
  return source + QString::fromUtf8(kInvokeScript);
}

IpcBridge::IpcBridge(QWebEnginePage& page, IpcCaller caller, IpcHandler handler)
    : QObject(&page),
      page_(page),
      caller_(caller),
      handler_(std::move(handler)),
      channel_(new QWebChannel(this)) {
  channel_->registerObject(QStringLiteral("tavroIpc"), this);
  page_.setWebChannel(channel_, QWebEngineScript::MainWorld);
  QWebEngineScript script;
  script.setName(QStringLiteral("tavro-ipc"));
  script.setSourceCode(ipc_page_script());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page_.scripts().insert(script);
}

bool IpcBridge::shows_local_content() const {
  return is_app_url(page_.url());
}

void IpcBridge::invoke(const QString& command, const QString& args_json, const QString& call_id) {
  handler_(*this, caller_, command, args_json, call_id);
}

void IpcBridge::settle(const QString& call_id, bool ok, const QString& json) {
  QMetaObject::invokeMethod(
      this, [this, call_id, ok, json] { Q_EMIT settled(call_id, ok, json); }, Qt::QueuedConnection);
}

}  // namespace tavro_hub
