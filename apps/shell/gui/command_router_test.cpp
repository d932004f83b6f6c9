// The IPC router through real views: the probe page on tavro://app/ in the
// title bar and in the settings window calls every command, and the grants,
// the argument checks and the answers come back as the pages see them.
#include <gtest/gtest.h>

#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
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

// Only the load of `url` counts: the view's own first page may still be on
// its way and end aborted.
bool load_in(QWebEngineView* view, const QUrl& url) {
  std::optional<bool> loaded;
  auto connection =
      QObject::connect(view->page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        if (info.url() != url || info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        loaded = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
      });
  view->load(url);
  spin_until([&] { return loaded.has_value(); });
  QObject::disconnect(connection);
  return loaded.value_or(false);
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
  ASSERT_TRUE(till_settled_where([](const std::string& url) {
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

class DragRegionTest : public testing::ManagedMainWindowTest {};

TEST_F(DragRegionTest, TheBarMovesAndMaximizesTheWindowButItsControlsDoNot) {
  ASSERT_NO_FATAL_FAILURE(start());
  MainWindow* main = window();
  QWebEngineView* bar = main->title_bar();
  ASSERT_TRUE(spin_until([&] { return main->isActiveWindow(); }));
  ASSERT_TRUE(evaluate(bar, QStringLiteral("!!document.querySelector('[data-drag-region]')")).toBool());
  const QPoint before = main->pos();
  auto drag_from = [&](QPoint at) {
    const QPoint global = bar->mapToGlobal(at);
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.3"),
             QStringLiteral("mousemove"), QString::number(global.x() + 60), QString::number(global.y() + 50),
             QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("mousemove"),
             QString::number(global.x() + 120), QString::number(global.y() + 100), QStringLiteral("sleep"),
             QStringLiteral("0.3"), QStringLiteral("mouseup"), QStringLiteral("1")});
  };
  drag_from(QPoint(300, 20));  // the button
  drag_from(QPoint(500, 20));  // an element with a tab stop
  spin_for(500ms);
  EXPECT_EQ(main->pos(), before);
  drag_from(QPoint(100, 20));  // the brand
  EXPECT_TRUE(spin_until([&] { return main->pos() != before; })) << main->pos().x() << "," << main->pos().y();

  const QPoint brand = bar->mapToGlobal(QPoint(100, 20));
  xdotool({QStringLiteral("mousemove"), QString::number(brand.x()), QString::number(brand.y()),
           QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
  EXPECT_TRUE(spin_until([&] { return main->isMaximized(); }));
}

}  // namespace
}  // namespace tavro_hub
