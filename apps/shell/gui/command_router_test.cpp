// The IPC router through real views: the probe page on tavro://app/ in the
// title bar and in the settings window calls every command, and the grants,
// the argument checks and the answers come back as the pages see them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <optional>
#include <string>
#include <vector>

#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/gui/testing/shell_fixture.hpp"

namespace tavro_hub {
namespace {

using namespace std::chrono_literals;
using testing::evaluate;
using testing::spin_for;
using testing::spin_until;

const QUrl kProbe(QStringLiteral("tavro://app/test/bar_probe.html"));

// The view's own first page may still be on its way; only `url` counts.
bool load_in(QWebEngineView* view, const QUrl& url) {
  view->load(url);
  return testing::until_loaded(*view->page(), url);
}

class CommandRouterTest : public testing::MainWindowTest {
 protected:
  QWebEngineView* open_settings() {
    shell_->perform_bar_action(BarAction::Settings);
    EXPECT_TRUE(spin_until([&] { return shell_->settings_window() != nullptr; }));
    QWebEngineView* view = shell_->settings_window()->view();
    EXPECT_TRUE(load_in(view, kProbe));
    return view;
  }

  // The outcome as the page sees it: "ok {json}" or "err {text}".
  std::string call(QWebEngineView* view, const std::string& command, const std::string& args = "undefined") {
    const QString key = QString::number(++calls_);
    evaluate(view, QStringLiteral("probeCall('%1', '%2', %3)")
                       .arg(key, QString::fromStdString(command), QString::fromStdString(args)));
    std::string outcome;
    spin_until([&] {
      outcome =
          evaluate(view, QStringLiteral("window.outcomes['%1'] || ''").arg(key)).toString().toStdString();
      return !outcome.empty();
    });
    return outcome;
  }

  static bool refused(const std::string& outcome) {
    return outcome.starts_with("err command \"") && outcome.ends_with("not allowed here");
  }

  int calls_ = 0;
};

TEST_F(CommandRouterTest, GrantsAndArgumentsAsThePagesSeeThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  QWebEngineView* bar = window()->title_bar();
  QWebEngineView* settings = open_settings();
  struct Case {
    std::string command;
    std::string args;
    std::string from_bar;  // "refused" or the outcome's beginning
    std::string from_settings;
  };
  const std::string unreachable = "err HUB_UNREACHABLE";
  const std::vector<Case> cases{
      {"bar_state", "undefined", R"(ok {"language":"ar","active":"nav-till")", "refused"},
      {"bar_action", "{action: 'tray-quit'}", "err UNKNOWN_ACTION", "refused"},
      {"bar_action", "{action: 'Fullscreen'}", "err UNKNOWN_ACTION", "refused"},
      {"bar_action", "{}", "err command bar_action missing required key action", "refused"},
      {"bar_action", "{action: 'nav-counter'}", "ok null", "refused"},
      {"get_settings", "undefined", "refused", R"(ok {"settings":)"},
      {"hub_status", "undefined", R"(ok {"state":"running")", R"(ok {"state":"running")"},
      {"hub_pair", "{code: 'AB-12'}", "refused", unreachable},
      {"hub_pair", "{code: '  '}", "refused", "err PAIRING_CODE_REQUIRED"},
      {"hub_print_jobs", "undefined", "refused", unreachable},
      {"hub_discover_printers", "undefined", "refused", unreachable},
      {"hub_resolve_unknown", "{jobId: 'j1', printed: 'true'}", "refused",
       "err invalid args printed for command hub_resolve_unknown: expected a boolean"},
      {"hub_resolve_unknown", "{printed: true}", "refused",
       "err command hub_resolve_unknown missing required key jobId"},
      {"hub_resolve_unknown", "{jobId: 'a b', printed: true}", "refused", "err INVALID_JOB_ID"},
      {"save_settings", "{}", "refused", "err command save_settings missing required key input"},
      {"firewall_status", "undefined", "refused", R"(ok {"state":"unknown","port":43211})"},
      {"firewall_allow", "undefined", "refused", "err NOT_ASSIGNED_BRANCH_HUB"},
      {"nothing_like_this", "undefined", "refused", "refused"},
      {"window:toggle-maximize", "undefined", "ok null", "refused"},
  };
  ASSERT_TRUE(spin_until([&] { return hub_.saw("started " + web_.origin()); }));
  // The bar's "active" item follows the Till's screen, which is set once the
  // Till has loaded it.
  ASSERT_TRUE(till_loaded(screen("pos/sell"))) << till_url();
  for (const Case& c : cases) {
    for (const auto& [view, expected] : {std::pair{bar, c.from_bar}, std::pair{settings, c.from_settings}}) {
      const std::string outcome = call(view, c.command, c.args);
      const std::string where = (view == bar ? "title bar: " : "settings: ") + c.command + " " + c.args;
      if (expected == "refused") {
        EXPECT_TRUE(refused(outcome)) << where << " -> " << outcome;
      } else {
        EXPECT_TRUE(outcome.starts_with(expected)) << where << " -> " << outcome;
      }
    }
  }
  EXPECT_TRUE(spin_until([&] { return till_url() == screen("counter"); })) << till_url();
}

TEST_F(CommandRouterTest, TwoStatusCallsBothAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  QWebEngineView* bar = window()->title_bar();
  evaluate(bar, QStringLiteral("probeCall('a', 'hub_status'); probeCall('b', 'hub_status')"));
  EXPECT_TRUE(spin_until(
      [&] { return evaluate(bar, QStringLiteral("!!(window.outcomes.a && window.outcomes.b)")).toBool(); }));
}

TEST_F(CommandRouterTest, TheTillHasNoWayIn) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(till_loaded(screen("pos/sell")));
  EXPECT_EQ(evaluate(window()->till(), QStringLiteral("typeof window.tavroIpc")).toString(),
            QStringLiteral("undefined"));
  window()->open_offline_page();
  ASSERT_TRUE(till_loaded_where([](const std::string& url) {
    return url.starts_with("tavro://app/offline.html");
  })) << till_url();
  EXPECT_EQ(evaluate(window()->till(), QStringLiteral("typeof window.tavroIpc")).toString(),
            QStringLiteral("undefined"));
}

TEST_F(CommandRouterTest, TheTitleBarStaysOnTheShellsPages) {
  ASSERT_NO_FATAL_FAILURE(start());
  QWebEngineView* bar = window()->title_bar();
  bar->load(QUrl(QString::fromStdString(screen("pos/sell"))));
  evaluate(bar, QStringLiteral("location.href = '%1'").arg(QString::fromStdString(screen("counter"))));
  spin_for(1s);
  EXPECT_EQ(bar->url(), kProbe);
  for (const auto& request : web_.requests()) EXPECT_NE(request.target, "/ar/dashboard/counter");
}

class DragRegionTest : public testing::ManagedMainWindowTest {
 protected:
  // Where the window stands on the screen now: Qt hears where the window
  // manager moved it only when the move ends.
  std::optional<QPoint> live_position() {
    QProcess process;
    testing::start_xdotool(process, display(),
                           {QStringLiteral("getwindowgeometry"), QString::number(window()->winId())});
    if (!spin_until([&] { return process.state() == QProcess::NotRunning; })) return std::nullopt;
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const QRegularExpressionMatch match = position.match(QString::fromUtf8(process.readAllStandardOutput()));
    if (!match.hasMatch()) return std::nullopt;
    return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
  }

  // A drag from `at` in the bar, each step once the one before has arrived:
  // the press reaches the page, then a move with the button held, and where
  // the window should follow, the pointer goes on until the window manager
  // moves it. The release ends the drag.
  void drag_from(QPoint at, bool window_follows) {
    QWebEngineView* bar = window()->title_bar();
    evaluate(bar, QStringLiteral("window.drag.pressed = 0; window.drag.held = 0"));
    const QPoint from = bar->mapToGlobal(at);
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
             QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(spin_until([&] { return evaluate(bar, QStringLiteral("window.drag.pressed")).toInt() > 0; }));
    const std::optional<QPoint> start = live_position();
    ASSERT_TRUE(start.has_value());
    xdotool({QStringLiteral("mousemove"), QString::number(from.x() + 60), QString::number(from.y() + 50)});
    ASSERT_TRUE(spin_until([&] { return evaluate(bar, QStringLiteral("window.drag.held")).toInt() > 0; }));
    if (window_follows) {
      // The window manager takes the pointer a moment after the page asked
      // for the move; only motion after that moves the window.
      int step = 0;
      EXPECT_TRUE(spin_until([&] {
        ++step;
        xdotool({QStringLiteral("mousemove"), QString::number(from.x() + 120 + step % 2),
                 QString::number(from.y() + 100)});
        const std::optional<QPoint> now = live_position();
        return now && *now != *start;
      }));
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  }
};

TEST_F(DragRegionTest, TheBarMovesAndMaximizesTheWindowButItsControlsDoNot) {
  ASSERT_NO_FATAL_FAILURE(start());
  MainWindow* main = window();
  QWebEngineView* bar = main->title_bar();
  ASSERT_TRUE(spin_until([&] { return main->isActiveWindow(); }));
  ASSERT_TRUE(evaluate(bar, QStringLiteral("!!document.querySelector('[data-drag-region]')")).toBool());
  ASSERT_TRUE(testing::takes_input(bar));
  evaluate(bar,
           QStringLiteral(
               "window.drag = { pressed: 0, held: 0 };"
               "addEventListener('mousedown', () => window.drag.pressed++, true);"
               "addEventListener('mousemove', (e) => { if (e.buttons & 1) window.drag.held++; }, true)"));
  const QPoint before = main->pos();
  drag_from(QPoint(300, 20), false);  // the button
  drag_from(QPoint(500, 20), false);  // an element with a tab stop
  spin_for(500ms);
  EXPECT_EQ(main->pos(), before);
  drag_from(QPoint(100, 20), true);  // the brand
  EXPECT_TRUE(spin_until([&] { return main->pos() != before; })) << main->pos().x() << "," << main->pos().y();

  const QPoint brand = bar->mapToGlobal(QPoint(100, 20));
  xdotool({QStringLiteral("mousemove"), QString::number(brand.x()), QString::number(brand.y()),
           QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
  EXPECT_TRUE(spin_until([&] { return main->isMaximized(); }));
}

}  // namespace
}  // namespace tavro_hub
