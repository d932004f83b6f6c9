// Drives one embedded page in a web view of its own for tests: an
// off-the-record profile serving the compiled-in pages, a stub of the shell's
// command object on a web channel (canned answers, recorded calls), the page's
// console kept, scripts run in the page and their results waited for, and
// screenshots. Main thread only; needs the application object of a GuiTest.
#pragma once

#include <QImage>
#include <QJsonValue>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/shell/gui/testing/gui_test.hpp"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace tavro_hub::testing {

// How the stub settles a command: with a JSON answer, or rejected with a JSON
// value (the shell rejects with a string holding the error text).
struct StubAnswer {
  bool ok = true;
  std::string json = "null";
  // The call stays open until `release` settles it.
  bool hold = false;
};

StubAnswer answer_json(std::string json);
StubAnswer reject_with(const std::string& code);
StubAnswer held();

struct StubCall {
  std::string command;
  std::string args_json;  // "" when the page passed no arguments
};

// The object published on the channel, in the shape of the shell's command
// object: invoke(command, argsJson, callId), answered by settled(callId, ok, json).
class StubIpc : public QObject {
  Q_OBJECT

 public:
  void set_answer(const std::string& command, StubAnswer answer);
  std::vector<StubCall> calls() const { return calls_; }
  std::vector<StubCall> calls_of(const std::string& command) const;
  void clear_calls() { calls_.clear(); }
  std::size_t open_calls() const { return open_.size(); }
  // Settles the oldest open call of that command; false when there is none.
  bool release(const std::string& command, StubAnswer answer);

  Q_INVOKABLE void invoke(const QString& command, const QString& args_json, const QString& call_id);

 Q_SIGNALS:
  void settled(const QString& call_id, bool ok, const QString& json);

 private:
  struct Open {
    std::string command;
    QString call_id;
  };
  void settle(const QString& call_id, const StubAnswer& answer);

  std::map<std::string, StubAnswer> answers_;
  std::vector<StubCall> calls_;
  std::vector<Open> open_;
};

struct ConsoleLine {
  int level = 0;  // QWebEnginePage::JavaScriptConsoleMessageLevel
  std::string message;
  std::string source;
};

class PageRunner {
 public:
  struct Options {
    bool channel = true;  // false: a page with no line to the shell
    QSize size{1280, 720};
    // A main-world script run as each document is created, before the page's own.
    QString before_page_script;
  };

  PageRunner();
  explicit PageRunner(Options options);
  ~PageRunner();
  PageRunner(const PageRunner&) = delete;
  PageRunner& operator=(const PageRunner&) = delete;

  StubIpc& ipc() { return ipc_; }
  QWebEngineView& view() { return *view_; }

  // The address of a compiled-in page ("titlebar.html?x=1").
  static QString page_url(const QString& path);

  // Loads the page and waits until it finished loading.
  bool load(const QString& path);
  bool load_url(const QString& url);

  // Waits until the page has finished loading `url` and shows it, however the
  // load began (a script, a history step): what the page then does runs on
  // that document, never on one still on its way.
  bool until_loaded(const QString& url);

  // Runs a script in the page and waits for its value.
  QVariant js(const QString& script);
  // The same, as text.
  std::string js_text(const QString& script) { return js(script).toString().toStdString(); }
  // Runs an expression that may be a promise; its settled value as JSON text,
  // or "!" and the reason's text when it rejected.
  std::string await_js(const QString& expression);
  // Polls a script until it gives true.
  bool until(const QString& script);
  // Waits until the stub has seen `count` calls of `command`.
  bool until_calls(const std::string& command, std::size_t count);
  // Runs the event loop for a while, only to show that something does not
  // happen; never as a wait for something that should.
  void settle_events(std::chrono::milliseconds time = std::chrono::milliseconds(200));

  const std::vector<ConsoleLine>& console() const;
  // The console lines of level warning or error.
  std::vector<ConsoleLine> console_problems() const;

  // What the view shows now, at the view's size in device pixels.
  QImage grab();
  // The widget that takes the view's mouse and key events.
  QWidget* input_widget();
  // Grabs until one frame shows everything `looks_right` asks (the first
  // frames may still be on their way, or painted only in part); the last
  // shot, in RGB32.
  QImage grab_until(const std::function<bool(const QImage&)>& looks_right);
  // Waits until the view shows a painted page (a frame of more than one
  // colour) and the page has had its first contentful paint: the engine drops
  // input that comes before it.
  bool until_painted();
  // Keeps a screenshot for review under the build's page-shots folder.
  void keep(const QImage& image, const std::string& name) const;

  class Page;

 private:
  Options options_;
  StubIpc ipc_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEngineView> view_;
  std::unique_ptr<QWebChannel> channel_;
  Page* page_ = nullptr;
};

// A pixel of the wanted colour, give or take 2 in each channel.
bool same_colour(QRgb pixel, QRgb want);

// A GUI test with one page runner, made once the application object exists.
class PageTest : public GuiTest {
 protected:
  void TearDown() override;
  PageRunner& start(PageRunner::Options options = {});
  PageRunner& page() { return *runner_; }

 private:
  std::unique_ptr<PageRunner> runner_;
};

}  // namespace tavro_hub::testing
