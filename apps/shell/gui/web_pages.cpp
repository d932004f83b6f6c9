#include "apps/shell/gui/web_pages.hpp"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "apps/shell/core/shell_folders.hpp"
#include "apps/shell/core/user_agent.hpp"
#include "apps/shell/gui/app_scheme.hpp"

namespace tavro_hub {

namespace {

// Posted values past this are not sync-review reports; they are dropped
// before they cross to the shell.
constexpr int kMaxMessageChars = 64 * 1024;

const char* const kPostShim = R"js(
(() => {
  const post = (value) => {
    let text;
    try { text = JSON.stringify(value); } catch (e) { return; }
    if (typeof text !== 'string' || text.length > %1) return;
    document.dispatchEvent(new CustomEvent('tavro-web-message', {detail: text}));
  };
  if (typeof window.chrome !== 'object' || window.chrome === null) window.chrome = {};
  if (!window.chrome.webview) {
    Object.defineProperty(window.chrome, 'webview', {value: Object.freeze({postMessage: post})});
  }
})();
)js";

const char* const kIsolatedSender = R"js(
(() => {
  const waiting = [];
  let sink = null;
  new QWebChannel(qt.webChannelTransport, (channel) => {
    sink = channel.objects.sink;
    for (const [source, text] of waiting.splice(0)) sink.post(source, text);
  });
  document.addEventListener('tavro-web-message', (event) => {
    if (typeof event.detail !== 'string') return;
    if (sink) sink.post(location.href, event.detail);
    else if (waiting.length < 16) waiting.push([location.href, event.detail]);
  });
})();
)js";

QWebEngineScript make_script(const QString& name, const QString& source, quint32 world) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(world);
  script.setRunsOnSubFrames(false);
  return script;
}

QString read_channel_library() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

WebProfiles::WebProfiles(const std::filesystem::path& webview_dir, const QString& till_user_agent)
    : till(std::make_unique<QWebEngineProfile>(QStringLiteral("till"))),
      pages(std::make_unique<QWebEngineProfile>()) {
  till->setPersistentStoragePath(QString::fromStdString(webview_dir.string()));
  till->setCachePath(QString::fromStdString((webview_dir / "cache").string()));
  till->setHttpUserAgent(till_user_agent);
  install_app_scheme(*till);
  install_app_scheme(*pages);
}

WebProfiles::~WebProfiles() = default;

QString till_user_agent() {
  const char* version = qWebEngineChromiumVersion();
  std::optional<std::string> engine;
  if (version != nullptr) engine = std::string(version);
  return QString::fromStdString(build_user_agent(engine, kAppVersion));
}

EmbeddedPage::EmbeddedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool EmbeddedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return is_app_url(url);
}

void TillMessageSink::post(const QString& source, const QString& json) {
  if (json.size() > kMaxMessageChars) return;
  Q_EMIT message(source, json);
}

TillPage::TillPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), sink_(new TillMessageSink(this)), channel_(new QWebChannel(this)) {
  channel_->registerObject(QStringLiteral("sink"), sink_);
  setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
  scripts().insert(make_script(QStringLiteral("tavro-post-shim"),
                               QString::fromUtf8(kPostShim).arg(kMaxMessageChars),
                               QWebEngineScript::MainWorld));
  scripts().insert(make_script(QStringLiteral("tavro-post-sender"),
                               read_channel_library() + QString::fromUtf8(kIsolatedSender),
                               QWebEngineScript::ApplicationWorld));
  connect(sink_, &TillMessageSink::message, this, &TillPage::web_message);
  // The offline page is a local document; without this the engine refuses its
  // retry, a navigation to the web application, as network access denied.
  settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  // A failed load goes straight to the offline page; the engine's own error
  // page (in English, with its own reload) would show in between.
  settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
}

}  // namespace tavro_hub
