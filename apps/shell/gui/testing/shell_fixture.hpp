// A shell with real web views for the window and command tests: a fake web
// application on loopback as the Till's origin, a probe page in place of the
// title bar that keeps every pushed state (or the shell's own title bar),
// a fake hub core (or the real one), pixel probes on the rendered window, and
// openbox where full screen, focus and real input need a window manager.
#pragma once

#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QProcess>
#include <QWebEngineView>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/shell/gui/shell.hpp"
#include "apps/shell/gui/testing/gui_test.hpp"
#include "apps/shell/testing/fake_hub.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/running_hub.hpp"

namespace tavro_hub::testing {

// A page of the fake web application: all green, the last key it saw in its
// title, and `script` run at load. The engine passes no input to a page
// before its first contentful paint, and a plain colour is none (it gives up
// waiting only seconds later): a line of text in the page's own green is.
inline std::string app_page(std::string_view script = "") {
  return "<!doctype html><html><head><meta charset=utf-8><title>app</title>"
         "<style>html,body{margin:0;height:100%;background:#00ff00;color:#00ff00}</style></head><body>"
         "<div>app</div><script>"
         "document.addEventListener('keydown', e => { document.title = 'key ' + e.key; });" +
         std::string(script) + "</script></body></html>";
}

inline hub_core::testing::FakeHttpReply html(std::string body) {
  return {200, {{"Content-Type", "text/html"}}, std::move(body)};
}

inline bool is_green(QRgb c) {
  return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60;
}
inline bool is_magenta(QRgb c) {
  return qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 60;
}

// The answer may come after the wait has given up, so it lands in storage the
// callback keeps alive, never in this frame.
inline QVariant evaluate(QWebEngineView* view, const QString& script) {
  auto result = std::make_shared<std::optional<QVariant>>();
  view->page()->runJavaScript(script, [result](const QVariant& value) { *result = value; });
  spin_until([&] { return result->has_value(); });
  return result->value_or(QVariant());
}

// Waits until the page in `view` takes input: its first contentful paint.
inline bool takes_input(QWebEngineView* view) {
  return spin_until([&] { return evaluate(view, QString::fromLatin1(kHadFirstContentfulPaint)).toBool(); });
}

// The real hub core on its own port (the test program has a network of its
// own), with a sealer whose key stays in `dir` and a fake DNS-SD for its LAN
// side.
inline HubControllerOptions real_hub_options(ShellRuntime& runtime, const std::filesystem::path& dir) {
  HubControllerOptions options;
  options.starter = [&runtime, dir](hub_core::server::HubConfig config) {
    const hub_core::server::HubConfig test = hub_core::testing::test_hub_config(dir / "hub");
    config.secret_sealer = test.secret_sealer;
    config.bridge_dns_sd = test.bridge_dns_sd;
    if (config.lan) config.lan->dns_sd = test.bridge_dns_sd;
    return hub_core::server::start_hub_core(std::move(config), runtime.executor(), runtime.pool());
  };
  return options;
}

class MainWindowTest : public GuiTest {
 protected:
  explicit MainWindowTest(const std::string& screen = "1280x800x24", Compose compose = Compose::AsTheProgram)
      : GuiTest(screen, compose) {}

  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* path : {"/ar/dashboard/pos/sell", "/ar/dashboard/counter", "/ar/dashboard/pos/returns",
                             "/ar/dashboard/pos/till", "/ar/dashboard/pos/tills",
                             "/ar/dashboard/pos/sync-review", "/en/dashboard/pos/sell"}) {
      web_.set_reply(path, html(app_page()));
    }
  }

  void TearDown() override {
    if (shell_) shell_->stop_for_exit();
    shell_.reset();
    runtime_.reset();
    GuiTest::TearDown();
  }

  // Starts the shell on `origin` (the fake application's by default) and
  // puts the probe in the title bar once the Till has loaded, unless the
  // fixture keeps the shell's own bar.
  void start(std::string_view settings = "{}", std::optional<std::string> origin = std::nullopt) {
    write_settings(settings);
    ::setenv("TAVRO_HUB_ORIGIN", origin ? origin->c_str() : web_.origin().c_str(), 1);
    runtime_ = std::make_unique<ShellRuntime>();
    shell_ = std::make_unique<Shell>(
        *runtime_, ShellOptions{real_hub_ ? real_hub_options(*runtime_, dir_.path()) : hub_.options(),
                                std::filesystem::path("/opt/x")});
    ASSERT_TRUE(shell_->setup());
    window()->activateWindow();
    if (own_title_bar_) {
      ASSERT_TRUE(
          until_loaded(*window()->title_bar()->page(), QUrl(QStringLiteral("tavro://app/titlebar.html"))));
      return;
    }
    const QUrl probe(QStringLiteral("tavro://app/test/bar_probe.html"));
    window()->title_bar()->load(probe);
    ASSERT_TRUE(until_loaded(*window()->title_bar()->page(), probe));
    // The state pushed while the probe was on its way went to the page before
    // it; the shell's own bar fetches it when it loads, the probe is given it.
    window()->push_bar_state();
  }

  // Waits until the Till shows `url`, loaded completely.
  bool till_loaded(const std::string& url) {
    return till_loaded_where([&](const std::string& shown) { return shown == url; });
  }
  // The same for the first address that `wanted` takes.
  template <typename F>
  bool till_loaded_where(F wanted) {
    return until_loaded_where(*window()->till()->page(), [&](const QUrl&) { return wanted(till_url()); });
  }

  MainWindow* window() const { return shell_->main_window(); }
  std::string till_url() const { return window()->till()->url().toString(QUrl::FullyEncoded).toStdString(); }
  std::string screen(std::string_view route) const {
    return web_.origin() + "/ar/dashboard/" + std::string(route);
  }

  // The last state pushed into the title bar, as compact JSON; empty before any.
  std::string last_push() {
    return evaluate(window()->title_bar(),
                    QStringLiteral(
                        "window.pushes.length ? JSON.stringify(window.pushes[window.pushes.length - 1]) "
                        ": ''"))
        .toString()
        .toStdString();
  }
  bool push_holds(std::string_view text) {
    return spin_until([&] { return last_push().find(text) != std::string::npos; });
  }

  QImage shot() { return window()->grab().toImage(); }
  // Grabs the window until one frame shows everything `looks_right` asks (a
  // busy machine can show a frame painted only in part); the last shot.
  template <typename F>
  QImage shot_until(F looks_right) {
    QImage image;
    spin_until([&] {
      image = shot();
      return looks_right(image);
    });
    return image;
  }
  // Waits until the rendered window shows the Till's green at (x, y).
  bool till_painted_at(int x, int y) {
    return is_green(shot_until([&](const QImage& frame) { return is_green(frame.pixel(x, y)); }).pixel(x, y));
  }

  // Real input through the X server, as a keyboard or mouse gives it.
  void xdotool(const QStringList& arguments) { ASSERT_TRUE(run_xdotool(display(), arguments)); }
  void press(const char* key) { xdotool({QStringLiteral("key"), QString::fromLatin1(key)}); }
  void click(QWidget* widget, QPoint at) {
    const QPoint global = widget->mapToGlobal(at);
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QStringLiteral("1")});
  }

  // Set before `start`.
  bool real_hub_ = false;
  bool own_title_bar_ = false;
  hub_core::testing::FakeHttpServer web_;
  FakeHub hub_;
  std::unique_ptr<ShellRuntime> runtime_;
  std::unique_ptr<Shell> shell_;
};

class ScaledMainWindowTest : public MainWindowTest {
 protected:
  ScaledMainWindowTest() : MainWindowTest("1920x1200x24") {}
  void SetUp() override {
    ::setenv("QT_SCALE_FACTOR", "1.5", 1);
    MainWindowTest::SetUp();
  }
};

// The window composed through OpenGL, as on a PC whose GPU renders it.
class OpenGlMainWindowTest : public MainWindowTest {
 protected:
  OpenGlMainWindowTest() : MainWindowTest("1280x800x24", Compose::OpenGl) {}
};

class ManagedMainWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    wm_ = std::make_unique<WindowManager>(display(), dir_.path().string());
    ASSERT_TRUE(wm_->ok()) << "openbox did not start";
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    wm_.reset();
  }

  // Places the pointer at (x, y) of the window's client area, in pixels.
  void point_at(int x, int y) { QCursor::setPos(window()->mapToGlobal(QPoint(x, y))); }

  std::unique_ptr<WindowManager> wm_;
};

}  // namespace tavro_hub::testing
