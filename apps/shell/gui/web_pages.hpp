// The web profiles and pages of the shell's views. The Till keeps cookies and
// storage in the web-view folder and presents the shell's user agent; the
// embedded pages (title bar, settings) run on an off-the-record profile and
// may not leave tavro://app/, since the scripts the shell gives them run in
// every document they load. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <filesystem>
#include <memory>

class QWebChannel;
class QWebEngineProfile;

namespace tavro_hub {

// Pages must be gone before their profile: owners destroy their views first.
struct WebProfiles {
  std::unique_ptr<QWebEngineProfile> till;
  std::unique_ptr<QWebEngineProfile> pages;

  WebProfiles(const std::filesystem::path& webview_dir, const QString& till_user_agent);
  ~WebProfiles();
};

// The Till's user agent for this engine.
QString till_user_agent();

class EmbeddedPage : public QWebEnginePage {
  Q_OBJECT

 public:
  EmbeddedPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

// What the Till's isolated script hands over: the document's own address and
// the posted value as JSON text.
class TillMessageSink : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  Q_INVOKABLE void post(const QString& source, const QString& json);

 Q_SIGNALS:
  void message(const QString& source, const QString& json);
};

// The Till's page: the web application posts through
// `window.chrome.webview.postMessage`; a main-world shim hands the value as
// JSON text to a script of an isolated world in the top frame, which sends it
// with its own location over a channel of that world. The page's own scripts
// never see the channel, and it publishes nothing but the sink.
// The shell's own documents it shows (the offline page) may navigate to the
// web application.
class TillPage : public QWebEnginePage {
  Q_OBJECT

 public:
  TillPage(QWebEngineProfile* profile, QObject* parent);

 Q_SIGNALS:
  void web_message(const QString& source, const QString& json);

 private:
  TillMessageSink* sink_;
  QWebChannel* channel_;
};

}  // namespace tavro_hub
