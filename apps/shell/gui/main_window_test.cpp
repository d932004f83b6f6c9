// The main window with real web views (the fixture's fake web application,
// probe title bar, pixel probes and openbox), and the shell's own pages over
// the real hub core.
#include "apps/shell/gui/main_window.hpp"

#include <gtest/gtest.h>

#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWindow>
#include <algorithm>

#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/gui/testing/shell_fixture.hpp"
#include "apps/shell/gui/web_pages.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

using namespace std::chrono_literals;
using hub_core::logging::Level;
using hub_core::logging::LogCapture;
using testing::app_page;
using testing::evaluate;
using testing::html;
using testing::is_green;
using testing::is_magenta;
using testing::MainWindowTest;
using testing::ManagedMainWindowTest;
using testing::OpenGlMainWindowTest;
using testing::ScaledMainWindowTest;
using testing::spin_for;
using testing::spin_until;

// The probe's magenta above the Till's green in one frame: both sides of the
// seam 40 pixels down, and the far corners.
bool bar_above_till(const QImage& frame) {
  // Five pixels in from the right edge; on a 1000-pixel-wide frame the corner samples fall at
  // column 995. Row 39 must be the bar's last magenta row and row 40 the Till's first green one,
  // so a seam that is one pixel off in either direction fails.
  const int right = frame.width() - 5;
  return is_green(frame.pixel(20, 40)) && is_magenta(frame.pixel(20, 39)) &&
         is_magenta(frame.pixel(right, 0)) && is_green(frame.pixel(right, frame.height() - 1));
}

// The layout is checked twice: once as widget geometry and once as composited pixels. Geometry
// alone does not show that both web views painted where they were placed.
TEST_F(MainWindowTest, TheBarSitsFortyPixelsAboveTheTill) {
  start();
  // The geometry checks below only mean something once the Till has loaded. On failure, the URL
  // actually shown is streamed into the message.
  ASSERT_TRUE(till_loaded(screen("pos/sell"))) << till_url();
  const int width = window()->width();
  const int height = window()->height();
  EXPECT_EQ(window()->title_bar()->geometry(), QRect(0, 0, width, 40));
  EXPECT_EQ(window()->till()->geometry(), QRect(0, 40, width, height - 40));
  // The views paint some time after loading, so `shot_until` keeps taking frames until the
  // predicate holds. The separate EXPECTs then show which of the four samples is wrong if it never
  // did.
  const QImage image = shot_until(bar_above_till);
  EXPECT_TRUE(is_green(image.pixel(20, 40)));
  EXPECT_TRUE(is_magenta(image.pixel(20, 39)));
  EXPECT_TRUE(is_magenta(image.pixel(width - 5, 0)));
  EXPECT_TRUE(is_green(image.pixel(width - 5, height - 1)));

  // Only the Till presents the shell's user agent.
  const auto requests = web_.requests();
  // These are the requests the fake web application received. The first one is the Till's own page
  // load.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("User-Agent"), till_user_agent().toStdString());
  // The agent must carry the Edg/ token and end in the shell's suffix. Both are checked on the
  // same string the web server saw.
  EXPECT_NE(till_user_agent().toStdString().find(" Edg/"), std::string::npos);
  EXPECT_TRUE(till_user_agent().endsWith(QStringLiteral(" RurizIzi/0.1.0")));

  // A layout pushes the state again.
  evaluate(window()->title_bar(), QStringLiteral("window.pushes = []; true"));
  // The resize goes through `resizeEvent`, which lays the views out again. The Till then takes the
  // height below the bar: 700 − 40 = 660.
  window()->resize(1000, 700);
  // The whole pushed object is matched, so every field of the state has to be present with its
  // default value: Arabic, the Till tab, and neither full screen, maximized nor a sync review.
  EXPECT_TRUE(push_holds(R"({"language":"ar","active":"nav-till","fullScreen":false,"maximized":false,)"
                         R"("syncReviewVisible":false,"syncReviewCount":null})"));
  EXPECT_EQ(window()->till()->geometry(), QRect(0, 40, 1000, 660));
}

// Runs the same pixel seam check under the OpenGL fixture. It shows that both views still compose
// in the expected order there.
TEST_F(OpenGlMainWindowTest, TheBarAndTheTillComposeThroughOpenGlAsWell) {
  start();
  ASSERT_TRUE(till_loaded(screen("pos/sell"))) << till_url();
  EXPECT_TRUE(bar_above_till(shot_until(bar_above_till)));
}

// At a device pixel ratio of 1.5, the 40 logical pixels of the bar become 60 physical ones.
// Physical column 30 is logical column 20, so row 59 is the last magenta row and row 60 the first
// green one. Row 61 shows that the green continues below the seam.
TEST_F(ScaledMainWindowTest, TheBarIsSixtyPhysicalPixelsAtScaleOneAndAHalf) {
  start();
  ASSERT_DOUBLE_EQ(window()->devicePixelRatioF(), 1.5);
  const QImage image = shot_until([&](const QImage& frame) {
    return is_green(frame.pixel(30, 60)) && is_magenta(frame.pixel(30, 59)) && is_green(frame.pixel(30, 61));
  });
  EXPECT_TRUE(is_green(image.pixel(30, 60)));
  EXPECT_TRUE(is_magenta(image.pixel(30, 59)));
  EXPECT_TRUE(is_green(image.pixel(30, 61)));
}

// In full screen the Till keeps the whole window, and the bar appears on top of it only while the
// pointer is in the top band and the window is active.
TEST_F(ManagedMainWindowTest, InFullScreenTheTopEdgeRevealsTheBarOverTheTill) {
  start(R"({"openFullScreen":true})");
  // Waiting for activation as well matters here: later steps show that losing focus hides the bar.
  ASSERT_TRUE(spin_until([&] { return window()->isFullScreen() && window()->isActiveWindow(); }));
  QWebEngineView* bar = window()->title_bar();
  // The pointer first rests well below the band. The Till painting at y=5 then shows nothing
  // covers the top edge.
  point_at(200, 300);
  ASSERT_TRUE(till_painted_at(200, 5));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(window()->till()->geometry(), window()->rect());

  // The revealed bar overlays the Till rather than pushing it down, so the Till's geometry is
  // still the full window.
  point_at(200, 0);
  ASSERT_TRUE(spin_until([&] { return bar->isVisible(); }));
  EXPECT_TRUE(spin_until([&] { return is_magenta(shot().pixel(100, 5)); }));
  EXPECT_EQ(window()->till()->geometry(), window()->rect());
  EXPECT_TRUE(push_holds(R"("fullScreen":true)"));

  // Row 39 is still inside the 40-pixel band, so after 400 ms the bar remains visible. Row 40 is
  // the first row outside the band, and there the bar hides.
  point_at(200, 39);
  spin_for(400ms);
  EXPECT_TRUE(bar->isVisible());
  point_at(200, 40);
  EXPECT_TRUE(spin_until([&] { return !bar->isVisible(); }));

  // Back in the band, then another window takes the focus.
  point_at(200, 1);
  ASSERT_TRUE(spin_until([&] { return bar->isVisible(); }));
  QWidget other;
  other.resize(200, 200);
  other.show();
  other.activateWindow();
  EXPECT_TRUE(spin_until([&] { return !bar->isVisible(); }));
  // Gives the focus back to the main window so the full-screen toggle below acts on an active
  // window.
  other.hide();
  window()->activateWindow();

  // Leaving full screen shows the bar above the Till again.
  shell_->perform_bar_action(BarAction::FullScreen);
  ASSERT_TRUE(spin_until([&] { return !window()->isFullScreen() && bar->isVisible(); }));
  EXPECT_TRUE(spin_until([&] { return window()->till()->geometry().top() == 40; }));
}

// F9 has no shell action, so the fake page receives it and reports it through its title. F5,
// shift+F2 and F4 are taken by the shell and navigate the Till instead.
TEST_F(ManagedMainWindowTest, FunctionKeysActAndTheOthersReachThePage) {
  start();
  QWebEngineView* till = window()->till();
  ASSERT_TRUE(spin_until([&] { return window()->isActiveWindow(); }));
  ASSERT_TRUE(till_loaded(screen("pos/sell")));
  ASSERT_TRUE(spin_until([&] { return till->title() == QStringLiteral("app"); }));
  // Clicking only focuses the page once the view takes input. The wait for `document.hasFocus()`
  // makes sure the key presses are sent to the page.
  ASSERT_TRUE(testing::takes_input(till));
  click(till, QPoint(300, 300));
  ASSERT_TRUE(spin_until([&] { return evaluate(till, QStringLiteral("document.hasFocus()")).toBool(); }));
  press("F9");
  EXPECT_TRUE(spin_until([&] { return till->title() == QStringLiteral("key F9"); }));
  // F5 opens the printers tab of the tills screen, and the bar is told that the active tab is
  // nav-printers.
  press("F5");
  EXPECT_TRUE(spin_until([&] { return till_url() == screen("pos/tills?tab=pos-printers"); })) << till_url();
  EXPECT_TRUE(push_holds(R"("active":"nav-printers")"));
  // The new page saw no F5.
  ASSERT_TRUE(till_loaded(screen("pos/tills?tab=pos-printers"))) << till_url();
  // The new page's title is still the fixture's plain "app", so the F5 that caused the navigation
  // was not passed on to it.
  EXPECT_EQ(till->title(), QStringLiteral("app"));
  press("shift+F2");
  EXPECT_TRUE(spin_until([&] { return till_url() == screen("counter"); })) << till_url();
  // From the title bar too.
  click(window()->title_bar(), QPoint(300, 20));
  press("F4");
  EXPECT_TRUE(spin_until([&] { return till_url() == screen("pos/till"); })) << till_url();
}

TEST_F(ManagedMainWindowTest, WindowActions) {
  start();
  MainWindow* main = window();
  ASSERT_TRUE(spin_until([&] { return main->isActiveWindow(); }));
  // Pressing maximize twice toggles it. The first press also pushes `maximized` to the bar.
  shell_->perform_bar_action(BarAction::WindowMaximize);
  EXPECT_TRUE(spin_until([&] { return main->isMaximized(); }));
  EXPECT_TRUE(push_holds(R"("maximized":true)"));
  shell_->perform_bar_action(BarAction::WindowMaximize);
  EXPECT_TRUE(spin_until([&] { return !main->isMaximized(); }));

  shell_->perform_bar_action(BarAction::FullScreen);
  ASSERT_TRUE(spin_until([&] { return main->isFullScreen(); }));
  // While in full screen, maximize is ignored. The 300 ms wait gives a wrongly handled action time
  // to show up before both states are checked.
  shell_->perform_bar_action(BarAction::WindowMaximize);  // nothing in full screen
  spin_for(300ms);
  EXPECT_TRUE(main->isFullScreen());
  EXPECT_FALSE(main->isMaximized());
  shell_->perform_bar_action(BarAction::FullScreen);
  ASSERT_TRUE(spin_until([&] { return !main->isFullScreen(); }));

  // Qt reports a state at once; the window manager iconifies and maps later, so
  // each step waits for the window to be unmapped or mapped again.
  shell_->perform_bar_action(BarAction::WindowMinimize);
  ASSERT_TRUE(spin_until([&] { return main->isMinimized() && !main->windowHandle()->isExposed(); }));
  // A navigation action also brings back a minimized window, before or while it loads the screen;
  // NavOrders opens the returns screen.
  shell_->perform_bar_action(BarAction::NavOrders);
  EXPECT_TRUE(spin_until([&] { return !main->isMinimized() && main->windowHandle()->isExposed(); }));
  EXPECT_TRUE(spin_until([&] { return till_url() == screen("pos/returns"); })) << till_url();

  // Closing only hides the window, and it does so synchronously: the check comes straight after
  // the call, with no wait. The event loop keeps running, so the tray action can show the window
  // again.
  shell_->perform_bar_action(BarAction::WindowClose);
  EXPECT_FALSE(main->isVisible());
  shell_->perform_bar_action(BarAction::TrayOpen);
  EXPECT_TRUE(spin_until([&] { return main->isVisible(); }));
  // A direct `close()` follows the same path as the bar's close button, and `show_main_window`
  // brings the window back.
  main->close();
  EXPECT_FALSE(main->isVisible());
  shell_->show_main_window();
  EXPECT_TRUE(spin_until([&] { return main->isVisible(); }));

  // One settings window, titled in the language in force.
  shell_->perform_bar_action(BarAction::Settings);
  ASSERT_TRUE(spin_until([&] { return shell_->settings_window() != nullptr; }));
  SettingsWindow* settings = shell_->settings_window();
  EXPECT_EQ(settings->windowTitle(), QStringLiteral("الإعدادات"));
  EXPECT_EQ(settings->view()->page()->requestedUrl(), app_page_url("settings.html"));
  shell_->perform_bar_action(BarAction::Settings);
  spin_for(200ms);
  EXPECT_EQ(shell_->settings_window(), settings);
}

TEST_F(MainWindowTest, AFailedLoadOpensTheOfflinePageAndReloadLeavesIt) {
  // Nothing listens on this port, so the Till's load fails and the offline page is opened in its
  // place.
  const std::uint16_t port = hub_core::testing::unused_loopback_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  LogCapture capture;
  start(R"({"language":"en"})", origin);
  // The retry parameter is the default screen's full URL, percent-encoded: the origin followed by
  // /en/dashboard/pos/sell. The lang parameter follows the configured language.
  const std::string retry =
      "http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Fen%2Fdashboard%2Fpos%2Fsell";
  const std::string offline = "tavro://app/offline.html?lang=en&retry=" + retry;
  // Loaded, not only asked for: a reload while the offline page is still
  // loading races its own navigation on a busy machine.
  ASSERT_TRUE(till_loaded(offline)) << till_url();
  EXPECT_TRUE(capture.contains(Level::Warn, "tavro_hub::shell", "page load failed (web error status 12)"));
  // The offline page belongs to no tab, so `active` is pushed as null while the language stays
  // "en".
  EXPECT_TRUE(push_holds(R"("language":"en","active":null)"));

  // On the offline page a reload goes to the default screen, not the offline
  // page. The engine reports neither every load nor every address shown, so
  // both count.
  std::vector<std::string> shown;
  // The connections use this object as their context, so they end when it is destroyed. That
  // happens before the `shown` vector their lambdas refer to goes away.
  QObject watching;  // ends the connections with this frame
  // URLs are stored fully encoded so they compare equal to `home` as it is written.
  const auto saw = [&](const QUrl& url) { shown.push_back(url.toString(QUrl::FullyEncoded).toStdString()); };
  QObject::connect(window()->till()->page(), &QWebEnginePage::urlChanged, &watching, saw);
  QObject::connect(window()->till()->page(), &QWebEnginePage::loadingChanged, &watching,
                   [&](const QWebEngineLoadingInfo& info) { saw(info.url()); });
  // Reload from the offline page must go to the default screen. Only whether `home` ever appears
  // is checked, because some loads or URL changes may go unreported.
  shell_->perform_bar_action(BarAction::Reload);
  const std::string home = origin + "/en/dashboard/pos/sell";
  EXPECT_TRUE(spin_until([&] { return std::find(shown.begin(), shown.end(), home) != shown.end(); }));
}

TEST_F(MainWindowTest, ARetryWhileOfflineSaysSoAndOneAfterTheServerIsBackLoadsTheTill) {
  const std::uint16_t port = hub_core::testing::unused_loopback_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string home = origin + "/en/dashboard/pos/sell";
  start(R"({"language":"en"})", origin);
  QWebEngineView* till = window()->till();
  // The offline page counts as ready only once it has loaded and its 'target' element is shown.
  auto offline_ready = [&] {
    return till_loaded_where(
               [](const std::string& url) { return url.starts_with("tavro://app/offline.html"); }) &&
           evaluate(till, QStringLiteral("!document.getElementById('target').hidden")).toBool();
  };
  ASSERT_TRUE(spin_until(offline_ready)) << till_url();

  // Everything the Till shows from here on: never the engine's own error page.
  std::vector<std::string> shown;
  // Set if any load reports the engine's error page. It must stay false through both retries.
  bool error_page = false;
  QObject watching;  // ends the connections with this frame
  QObject::connect(till->page(), &QWebEnginePage::urlChanged, &watching,
                   [&](const QUrl& url) { shown.push_back("url " + url.toString().toStdString()); });
  QObject::connect(till->page(), &QWebEnginePage::titleChanged, &watching,
                   [&](const QString& title) { shown.push_back("title " + title.toStdString()); });
  QObject::connect(till->page(), &QWebEnginePage::loadingChanged, &watching,
                   [&](const QWebEngineLoadingInfo& info) { error_page = error_page || info.isErrorPage(); });

  // Still nothing on the port: the offline page comes back saying so.
  evaluate(till, QStringLiteral("document.getElementById('retry').click()"));
  const QString failed_line = QStringLiteral("Still no connection. Try again in a moment.");
  ASSERT_TRUE(spin_until([&] {
    return offline_ready() &&
           evaluate(till, QStringLiteral("document.getElementById('status').textContent")).toString() ==
               failed_line;
  })) << till_url();
  EXPECT_EQ(till_url().find("&failed=1") != std::string::npos, true) << till_url();
  EXPECT_FALSE(error_page);
  // Every URL and title reported since the watch began must be the offline page or the home
  // address. That rules out any other page, the engine's error page included.
  for (const std::string& what : shown) {
    // The engine names a page by its address until its title is read.
    const bool ours = what.starts_with("url tavro://app/offline.html") || what == "url " + home ||
                      what.starts_with("title tavro://app/offline.html") || what == "title Tavro Hub";
    EXPECT_TRUE(ours) << what;
  }

  // A fake server now answers on the same port with the application page at the home path, so the
  // next retry succeeds.
  hub_core::testing::FakeHttpServerOptions back;
  back.port = port;
  hub_core::testing::FakeHttpServer web(back);
  web.set_reply("/en/dashboard/pos/sell", html(app_page()));
  evaluate(till, QStringLiteral("document.getElementById('retry').click()"));
  ASSERT_TRUE(till_loaded(home)) << till_url();
  EXPECT_TRUE(spin_until([&] { return till->title() == QStringLiteral("app"); }));
  EXPECT_TRUE(push_holds(R"("active":"nav-till")"));
  EXPECT_FALSE(error_page);
  // No offline page stayed in the history, the failed try's included.
  for (const QWebEngineHistoryItem& item : till->history()->items()) {
    EXPECT_FALSE(is_app_url(item.url())) << item.url().toString().toStdString();
  }
}

TEST_F(MainWindowTest, ACancelledNavigationOpensNoOfflinePage) {
  // The returns screen is answered only after a 3-second delay, which leaves time to navigate away
  // while that request is still pending.
  web_.set_reply("/ar/dashboard/pos/returns", {200, {{"Content-Type", "text/html"}}, app_page(), 3s});
  start();
  // Capturing starts after `start()`, so only warnings logged from here on count.
  LogCapture capture;
  shell_->perform_bar_action(BarAction::NavOrders);
  ASSERT_TRUE(spin_until([&] {
    for (const auto& r : web_.requests()) {
      if (r.target == "/ar/dashboard/pos/returns") return true;
    }
    return false;
  }));
  // The second navigation cancels the pending one. Waiting 3.5 s, longer than the reply delay,
  // shows that the abandoned load neither opens the offline page nor logs a failure.
  shell_->perform_bar_action(BarAction::NavCounter);
  ASSERT_TRUE(till_loaded(screen("counter"))) << till_url();
  spin_for(3500ms);
  EXPECT_EQ(till_url(), screen("counter"));
  EXPECT_TRUE(capture.find("tavro_hub::shell", "page load failed").empty());
  EXPECT_TRUE(push_holds(R"("active":"nav-counter")"));
}

// The page posts a sync review report with count 3. The shell accepts it only from the configured
// web origin and ignores the same message from the second server's origin.
TEST_F(MainWindowTest, SyncReviewReportsCountOnlyFromTheWebOrigin) {
  const std::string report =
      "window.chrome.webview.postMessage({type: 'tavro.barSyncReview', visible: true, openCount: 3});";
  hub_core::testing::FakeHttpServer other;
  other.set_reply("/ar/dashboard/pos/sell", html(app_page(report)));
  start();
  ASSERT_TRUE(till_loaded(screen("pos/sell"))) << till_url();
  // Not offered yet: the action does nothing.
  shell_->perform_bar_action(BarAction::NavSyncReview);
  spin_for(300ms);
  EXPECT_EQ(till_url(), screen("pos/sell"));

  window()->till()->load(QUrl(QString::fromStdString(other.origin() + "/ar/dashboard/pos/sell")));
  ASSERT_TRUE(till_loaded(other.origin() + "/ar/dashboard/pos/sell")) << till_url();
  spin_for(500ms);
  // After the report from the other origin, the state still equals a default-constructed
  // `SyncReviewState`.
  EXPECT_EQ(shell_->state()->sync_review(), SyncReviewState{});

  // The configured origin now serves the reporting page. NavTill reloads it, the state becomes
  // visible with count 3, and the action navigates.
  web_.set_reply("/ar/dashboard/pos/sell", html(app_page(report)));
  shell_->perform_bar_action(BarAction::NavTill);
  EXPECT_TRUE(spin_until([&] { return shell_->state()->sync_review() == SyncReviewState{true, 3}; }));
  EXPECT_TRUE(push_holds(R"("syncReviewVisible":true,"syncReviewCount":3})"));
  shell_->perform_bar_action(BarAction::NavSyncReview);
  EXPECT_TRUE(spin_until([&] { return till_url() == screen("pos/sync-review"); })) << till_url();
}

// The page's main world gets only the posting shim: it sees `window.qt` and `QWebChannel` as
// undefined, while `postMessage` is a function.
TEST_F(MainWindowTest, ThePagesScriptsCannotReachTheMessageChannel) {
  start();
  ASSERT_TRUE(till_loaded(screen("pos/sell")));
  // The page's own world has the shim and nothing of the channel.
  EXPECT_EQ(
      evaluate(window()->till(), QStringLiteral("typeof window.qt + ' ' + typeof window.QWebChannel + ' ' + "
                                                "typeof window.chrome.webview.postMessage"))
          .toString(),
      QStringLiteral("undefined undefined function"));
}

// The shell's own title bar and settings page, the real hub core behind them.
class OwnPagesTest : public ManagedMainWindowTest {
 protected:
  // This fixture runs the real hub core and the shell's own title bar page instead of the probe
  // bar.
  OwnPagesTest() {
    real_hub_ = true;
    own_title_bar_ = true;
  }

  // Returns "(none)" when no element has that id, so a missing element can be told apart from an
  // element with empty text.
  std::string text_in(QWebEngineView* view, const char* id) {
    return evaluate(view, QStringLiteral(
                              "{ const e = document.getElementById('%1'); e ? e.textContent : '(none)' }")
                              .arg(QString::fromLatin1(id)))
        .toString()
        .toStdString();
  }
};

TEST_F(OwnPagesTest, F7OpensTheSettingsWindowWhoseCardShowsTheRunningHub) {
  start(R"({"language":"en"})");
  QWebEngineView* till = window()->till();
  ASSERT_TRUE(spin_until([&] { return window()->isActiveWindow(); }));
  ASSERT_TRUE(till_loaded(web_.origin() + "/en/dashboard/pos/sell")) << till_url();
  // The card is drawn once; it should find the hub core up.
  ASSERT_EQ(runtime_->block_on(shell_->state()->hub.status()).kind, HubStateKind::Running);
  click(till, QPoint(300, 300));
  ASSERT_TRUE(spin_until([&] { return evaluate(till, QStringLiteral("document.hasFocus()")).toBool(); }));
  press("F7");
  ASSERT_TRUE(spin_until([&] { return shell_->settings_window() != nullptr; }));
  SettingsWindow* settings = shell_->settings_window();
  EXPECT_EQ(settings->windowTitle(), QStringLiteral("Settings"));
  EXPECT_TRUE(spin_until([&] { return settings->isVisible(); }));
  QWebEngineView* page = settings->view();
  // The firewall row is drawn last, after the hub's own report.
  ASSERT_TRUE(spin_until([&] {
    const std::string badge = text_in(page, "firewall-badge");
    return !badge.empty() && badge != "(none)";
  })) << text_in(page, "state-badge");

  // Each row from the hub core's own report, in the page's language.
  const std::vector<std::pair<const char*, std::string>> rows{
      {"state-badge", "Running"},
      {"state-detail", "The printer helper answers on 127.0.0.1:43210."},
      {"pairing", "Not paired"},
      {"cloud-contact", "Never"},
      {"assigned-hub", "None selected (print helper only)"},
      {"discovery", "Standby (browsing when needed)"},
      {"lan", "Waiting for certificate"},
      {"cert", "None yet"},
      {"firewall-badge", "Not needed on print-only helpers"},
  };
  // Each row is compared by element id, and the id is streamed into the failure message so a
  // mismatch names its row.
  for (const auto& [id, want] : rows) EXPECT_EQ(text_in(page, id), want) << id;
  // The state badge must carry the class "badge ok" as well as the "Running" text.
  EXPECT_EQ(evaluate(page, QStringLiteral("document.getElementById('state-badge').className")).toString(),
            QStringLiteral("badge ok"));
  // The job list came from the hub core too.
  EXPECT_TRUE(spin_until([&] { return text_in(page, "jobs-note") == "No print jobs yet."; }))
      << text_in(page, "jobs-note");
}

TEST_F(OwnPagesTest, TheBarShowsTheRunningHubAndADoublePressOnlyOnTheBrandMaximizes) {
  web_.set_reply("/en/dashboard/counter", html(app_page()));
  start(R"({"language":"en"})");
  MainWindow* main = window();
  QWebEngineView* bar = main->title_bar();
  ASSERT_TRUE(spin_until([&] { return main->isActiveWindow(); }));
  auto bar_text = [&](const char* script) { return evaluate(bar, QString::fromLatin1(script)).toString(); };
  // The printer chip's tooltip must reach "Running", which shows the bar received the hub core's
  // status.
  EXPECT_TRUE(spin_until([&] {
    return bar_text("document.getElementById('chip-printer').title") ==
           QStringLiteral("Printer helper: Running");
  })) << bar_text("document.getElementById('chip-printer').title").toStdString();
  ASSERT_EQ(bar_text("document.documentElement.lang"), QStringLiteral("en"));
  ASSERT_TRUE(testing::takes_input(bar));

  // Two presses of the primary button in quick succession, through the X server.
  auto double_press = [&](const char* selector) {
    const QVariantList centre =
        evaluate(bar, QStringLiteral("{ const r = document.querySelector('%1').getBoundingClientRect();"
                                     "[Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] }")
                          .arg(QString::fromLatin1(selector)))
            .toList();
    ASSERT_EQ(centre.size(), 2) << selector;
    const QPoint global = bar->mapToGlobal(QPoint(centre[0].toInt(), centre[1].toInt()));
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
  };

  // A tab is a control: it navigates, and the window stays as it was.
  double_press("[data-action=nav-counter]");
  EXPECT_TRUE(till_loaded(web_.origin() + "/en/dashboard/counter")) << till_url();
  EXPECT_TRUE(spin_until([&] {
    return bar_text("document.querySelector('[aria-current=page]')?.dataset.action") ==
           QStringLiteral("nav-counter");
  }));
  spin_for(500ms);
  EXPECT_FALSE(main->isMaximized());

  // Only a double press on the brand name maximizes. The bar's maximize button then shows
  // "Restore" once the shell has pushed the new state.
  double_press(".brand-name");
  ASSERT_TRUE(spin_until([&] { return main->isMaximized(); }));
  // The bar heard of it from the shell.
  EXPECT_TRUE(spin_until(
      [&] { return bar_text("document.getElementById('maximize').title") == QStringLiteral("Restore"); }));
}

}  // namespace
}  // namespace tavro_hub
