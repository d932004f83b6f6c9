/*
 * Gives tests a web page to drive, with a stub in place of the shell's command object. StubIpc
 * records every invoke, looks up a canned answer by command name, and either parks the call in
 * `open_` or settles it through a queued `settled` signal. PageRunner builds an off-the-record
 * profile, a view that owns a Page, and, when asked, a channel publishing the stub plus injected
 * scripts. It then waits by spinning the event loop. `js` is the primitive for every page query,
 * and `until` and `await_js` poll through it.
 */
#include "ui/testing/page_runner.hpp"

#include <QCoreApplication>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/gui/ipc_bridge.hpp"
#include "apps/shell/gui/testing/gui_test.hpp"

namespace tavro_hub::testing {
namespace {

using namespace std::chrono_literals;

}  // namespace

StubAnswer answer_json(std::string json) {
  return {true, std::move(json), false};
}
StubAnswer reject_with(const std::string& code) {
  // The code is wrapped in double quotes to form a JSON string: reject_with("E") carries the json
  // text "E" in quotes.
  return {false, "\"" + code + "\"", false};
}
StubAnswer held() {
  // A held answer's own json is never sent; `release` settles the call with the answer passed to
  // it.
  return {true, "null", true};
}

void StubIpc::set_answer(const std::string& command, StubAnswer answer) {
  answers_[command] = std::move(answer);
}

std::vector<StubCall> StubIpc::calls_of(const std::string& command) const {
  std::vector<StubCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [&](const StubCall& call) { return call.command == command; });
  return out;
}

void StubIpc::invoke(const QString& command, const QString& args_json, const QString& call_id) {
  const std::string name = command.toStdString();
  // The call is recorded before the answer lookup, so `calls_of` also counts calls that get
  // rejected.
  calls_.push_back({name, args_json.toStdString()});
  const auto found = answers_.find(name);
  // A command with no answer set is rejected with "STUB_HAS_NO_ANSWER" rather than left hanging.
  const StubAnswer answer = found == answers_.end() ? reject_with("STUB_HAS_NO_ANSWER") : found->second;
  if (answer.hold) {
    // Open calls are appended in arrival order, which lets `release` find the oldest one first.
    open_.push_back({name, call_id});
    return;
  }
  settle(call_id, answer);
}

bool StubIpc::release(const std::string& command, StubAnswer answer) {
  const auto found =
      std::find_if(open_.begin(), open_.end(), [&](const Open& open) { return open.command == command; });
  if (found == open_.end()) return false;
  // The id is copied out because erasing invalidates `found`.
  const QString call_id = found->call_id;
  open_.erase(found);
  settle(call_id, answer);
  return true;
}

// Because the signal is queued, `invoke` returns before the page is answered, and a test must spin
// the event loop for the answer to arrive.
void StubIpc::settle(const QString& call_id, const StubAnswer& answer) {
  // Answers come later than the call, as the shell's do.
  QMetaObject::invokeMethod(
      this,
      [this, call_id, answer] { Q_EMIT settled(call_id, answer.ok, QString::fromStdString(answer.json)); },
      Qt::QueuedConnection);
}

class PageRunner::Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  std::vector<ConsoleLine> lines;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                const QString& source) override {
    // The line-number argument is dropped; only level, text and source are kept.
    lines.push_back({static_cast<int>(level), message.toStdString(), source.toStdString()});
  }
};

PageRunner::PageRunner() : PageRunner(Options{}) {}

PageRunner::PageRunner(Options options) : options_(options) {
  profile_ = std::make_unique<QWebEngineProfile>();  // no storage name: off the record
  install_app_scheme(*profile_);
  view_ = std::make_unique<QWebEngineView>();
  // The view is the page's parent and owns it, so `page_` is a borrowed pointer.
  page_ = new Page(profile_.get(), view_.get());
  // The IPC script runs in the main world of the top frame only, as each document is created, and
  // the stub is published under "tavroIpc".
  if (options_.channel) {
    QWebEngineScript script;
    script.setName(QStringLiteral("ipc"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(ipc_page_script());
    page_->scripts().insert(script);
    channel_ = std::make_unique<QWebChannel>();
    channel_->registerObject(QStringLiteral("tavroIpc"), &ipc_);
    page_->setWebChannel(channel_.get());
  }
  if (!options_.before_page_script.isEmpty()) {
    QWebEngineScript script;
    script.setName(QStringLiteral("before-page"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(options_.before_page_script);
    page_->scripts().insert(script);
  }
  view_->setPage(page_);
  view_->resize(options_.size);
  view_->show();
}

PageRunner::~PageRunner() {
  view_.reset();  // the page goes with its view, before its profile
  // The channel goes after the view, so the page it was set on is already gone when it is freed.
  channel_.reset();
  profile_.reset();
}

QString PageRunner::page_url(const QString& path) {
  return app_page_url(path.toStdString()).toString();
}

bool PageRunner::load(const QString& path) {
  return load_url(page_url(path));
}

bool PageRunner::load_url(const QString& url) {
  bool finished = false;
  bool ok = false;
  // The lambda captures locals by reference, so it is disconnected before returning; `ok` stays
  // false if the wait ends without loadFinished.
  const auto connection = QObject::connect(page_, &QWebEnginePage::loadFinished, [&](bool success) {
    finished = true;
    ok = success;
  });
  page_->load(QUrl(url));
  spin_until([&] { return finished; });
  QObject::disconnect(connection);
  return ok;
}

bool PageRunner::until_loaded(const QString& url) {
  return testing::until_loaded(*page_, QUrl(url));
}

QVariant PageRunner::js(const QString& script) {
  // An answer after the wait has given up must not land in this frame.
  auto result = std::make_shared<std::optional<QVariant>>();
  // The callback shares ownership of `result`, so a late callback writes into memory that is still
  // alive; an empty result yields an invalid QVariant.
  page_->runJavaScript(script, QWebEngineScript::MainWorld,
                       [result](const QVariant& value) { *result = value; });
  spin_until([&] { return result->has_value(); });
  return result->value_or(QVariant());
}

std::string PageRunner::await_js(const QString& expression) {
  // Each call uses a new window slot (__pageRunner1, __pageRunner2, …), so a promise from an
  // earlier, timed-out call cannot fill a later call's slot. Wrapping the expression in then()
  // turns a synchronous throw into a rejection, and undefined becomes null so JSON.stringify gives
  // "null".
  static int counter = 0;
  const QString slot = QStringLiteral("__pageRunner%1").arg(++counter);
  js(QStringLiteral("window.%1 = undefined;"
                    "Promise.resolve().then(() => (%2)).then("
                    "(v) => { window.%1 = { ok: true, v: JSON.stringify(v === undefined ? null : v) }; },"
                    "(e) => { window.%1 = { ok: false, v: String(e instanceof Error ? e.message : e) }; });"
                    "true")
         .arg(slot, expression));
  // The result "!timeout" cannot be told apart from a rejection whose text is "timeout".
  if (!until(QStringLiteral("window.%1 !== undefined").arg(slot))) return "!timeout";
  return js(QStringLiteral("window.%1.ok ? window.%1.v : '!' + window.%1.v").arg(slot))
      .toString()
      .toStdString();
}

bool PageRunner::until(const QString& script) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Each check is a full `js` round trip followed by 50 ms of events, until kDeadline passes.
  while (std::chrono::steady_clock::now() < deadline) {
    if (js(script).toBool()) return true;
    settle_events(std::chrono::milliseconds(50));
  }
  return false;
}

bool PageRunner::until_calls(const std::string& command, std::size_t count) {
  return spin_until([&] { return ipc_.calls_of(command).size() >= count; });
}

void PageRunner::settle_events(std::chrono::milliseconds time) {
  spin_for(time);
}

const std::vector<ConsoleLine>& PageRunner::console() const {
  return page_->lines;
}

std::vector<ConsoleLine> PageRunner::console_problems() const {
  std::vector<ConsoleLine> out;
  std::copy_if(page_->lines.begin(), page_->lines.end(), std::back_inserter(out),
               [](const ConsoleLine& line) { return line.level != QWebEnginePage::InfoMessageLevel; });
  return out;
}

QImage PageRunner::grab() {
  return view_->grab().toImage();
}

QImage PageRunner::grab_until(const std::function<bool(const QImage&)>& looks_right) {
  QImage image;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The do-while always grabs at least once, after 100 ms of events, and returns the last frame
  // even if it never looked right.
  do {
    settle_events(100ms);
    image = grab().convertToFormat(QImage::Format_RGB32);
  } while (!looks_right(image) && std::chrono::steady_clock::now() < deadline);
  return image;
}

bool PageRunner::until_painted() {
  // A frame counts as painted when any pixel differs from the top-left one; a blank page is one
  // colour.
  const auto painted = [](const QImage& frame) {
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = 0; x < frame.width(); ++x) {
        if (frame.pixel(x, y) != frame.pixel(0, 0)) return true;
      }
    }
    return false;
  };
  // The page learns of its first contentful paint after the frame is shown.
  return painted(grab_until(painted)) && until(QString::fromLatin1(kHadFirstContentfulPaint));
}

// Alpha is ignored. For example, 0x102030 matches 0x122231, but 0x132030 does not, because red
// differs by 3.
bool same_colour(QRgb pixel, QRgb want) {
  return std::abs(qRed(pixel) - qRed(want)) <= 2 && std::abs(qGreen(pixel) - qGreen(want)) <= 2 &&
         std::abs(qBlue(pixel) - qBlue(want)) <= 2;
}

QWidget* PageRunner::input_widget() {
  // When present, the focus proxy is the child widget that receives input, not the view itself.
  return view_->focusProxy() ? view_->focusProxy() : view_.get();
}

void PageRunner::keep(const QImage& image, const std::string& name) const {
  const std::filesystem::path dir = TAVRO_PAGE_SHOTS_DIR;
  // create_directories does nothing if the folder already exists; the file is written as name +
  // ".png".
  std::filesystem::create_directories(dir);
  image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

void PageTest::TearDown() {
  // The runner is destroyed before GuiTest tears down, so its web objects go while the application
  // object still exists.
  runner_.reset();
  GuiTest::TearDown();
}

PageRunner& PageTest::start(PageRunner::Options options) {
  // A second `start` replaces and destroys the earlier runner.
  runner_ = std::make_unique<PageRunner>(options);
  return *runner_;
}

}  // namespace tavro_hub::testing
