// The shell under a virtual display of each test's own, with its own XDG
// folders, and a fake hub core in place of the real one.
#include "apps/shell/gui/shell.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "apps/shell/core/autostart.hpp"
#include "apps/shell/core/settings.hpp"
#include "apps/shell/gui/single_instance.hpp"
#include "apps/shell/gui/testing/gui_test.hpp"
#include "apps/shell/testing/fake_hub.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hub_core::logging::Level;
using hub_core::logging::LogCapture;
using testing::FakeHub;
using testing::spin_until;

class ShellGuiTest : public testing::GuiTest {
 protected:
  ShellOptions options() { return {hub_.options(), fs::path("/opt/tavro/tavro-hub-shell")}; }

  // Runs the event loop until the program asks it to end, at most a minute;
  // the exit status, or -1 past the minute.
  static int exec_until_exit() {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    limit.start(60s);
    return QApplication::exec();
  }

  FakeHub hub_;
};

// A tray host on the test's display, the icon embedded in its panel.
class TrayGuiTest : public ShellGuiTest {
 protected:
  void SetUp() override {
    ShellGuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host_ = std::make_unique<testing::TrayHost>(display());
    ASSERT_TRUE(host_->ok());
    ASSERT_TRUE(spin_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer did not start";
  }
  void TearDown() override {
    host_.reset();
    ShellGuiTest::TearDown();
  }

  // Waits until the host has taken the icon into its panel and mapped it.
  static bool embedded(QSystemTrayIcon* tray) {
    return spin_until([&] {
      const QRect at = tray->geometry();
      return at.isValid() && at.top() >= 0 && at.bottom() < testing::TrayHost::kHeight &&
             at.left() >= QGuiApplication::primaryScreen()->size().width() - testing::TrayHost::kWidth;
    });
  }
  static void close_to_tray(MainWindow* window) {
    window->close();
    ASSERT_FALSE(window->isVisible());
    ASSERT_TRUE(spin_until([&] { return !window->windowHandle()->isExposed(); }));
  }
  void click_icon(QSystemTrayIcon* tray, int button) {
    // A pointer left resting on the icon brings up its tooltip, whose window
    // can sit under the pointer in the screen's corner and take the click.
    QToolTip::hideText();
    ASSERT_TRUE(spin_until([] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->windowHandle() && widget->windowHandle()->isExposed())
          return false;
      }
      return true;
    }));
    // The X server has taken every request of ours before the click comes.
    QGuiApplication::sync();
    const QPoint at = tray->geometry().center();
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QString::number(button)});
  }
  void xdotool(const QStringList& arguments) { ASSERT_TRUE(testing::run_xdotool(display(), arguments)); }
  static std::vector<std::string> labels(const QMenu* menu) {
    std::vector<std::string> out;
    for (const QAction* action : menu->actions()) {
      out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    }
    return out;
  }

  std::unique_ptr<testing::TrayHost> host_;
};

TEST_F(ShellGuiTest, ASecondLaunchShowsTheHiddenWindowAndExitsZero) {
  ::setenv("TAVRO_HUB_ORIGIN", "http://localhost:3000/", 1);
  SingleInstance instance(default_instance_paths());
  ASSERT_EQ(instance.claim(), SingleInstance::Claim::First);
  ASSERT_TRUE(instance.listen());
  ShellRuntime runtime;
  Shell shell(runtime, options());
  QObject::connect(&instance, &SingleInstance::second_instance, &shell, &Shell::show_main_window);
  ASSERT_TRUE(shell.setup());
  MainWindow* window = shell.main_window();
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(testing::eventually([&] { return hub_.saw("started http://localhost:3000"); }));

  window->close();
  EXPECT_FALSE(window->isVisible());

  QProcess second;
  second.start(QStringLiteral(TAVRO_SHELL_BINARY), {});
  EXPECT_TRUE(spin_until([&] { return second.state() == QProcess::NotRunning && window->isVisible(); }));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().toStdString();
  EXPECT_TRUE(window->isVisible());
  // The second launch started no hub core of its own.
  EXPECT_EQ(hub_.configs().size(), 1u);
  shell.stop_for_exit();
}

TEST_F(ShellGuiTest, AQuitDuringAHubStartWaitsForItAndStopsTheHub) {
  write_settings(R"({"webOrigin":"https://pos.example.com"})");
  ::setenv("TAVRO_HUB_ORIGIN", "http://192.168.1.9", 1);
  hub_.start_delay = 500ms;
  ShellRuntime runtime;
  Shell shell(runtime, options());
  ASSERT_TRUE(shell.setup());
  ASSERT_TRUE(testing::eventually([&] { return hub_.saw("start https://pos.example.com"); }));
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QApplication::exec();
  shell.stop_for_exit();
  EXPECT_EQ(hub_.events(),
            (std::vector<std::string>{"start https://pos.example.com", "started https://pos.example.com",
                                      "stop signal https://pos.example.com"}));
  EXPECT_EQ(runtime.block_on(shell.state()->hub.status()).kind, HubStateKind::Stopped);
  ASSERT_EQ(hub_.configs().size(), 1u);
  EXPECT_EQ(hub_.configs()[0].data_dir, dir_.path() / "data" / "Tavro Hub" / "hub");
}

TEST_F(ShellGuiTest, TheWindowComesBackVisibleAtItsSizeAndFullScreenOnlyWhenAsked) {
  {
    ShellRuntime runtime;
    Shell shell(runtime, options());
    ASSERT_TRUE(shell.setup());
    shell.main_window()->resize(1000, 650);
    shell.main_window()->hide();
    shell.stop_for_exit();
  }
  {
    ShellRuntime runtime;
    Shell shell(runtime, options());
    ASSERT_TRUE(shell.setup());
    EXPECT_TRUE(shell.main_window()->isVisible());
    EXPECT_EQ(shell.main_window()->size(), QSize(1000, 650));
    EXPECT_FALSE(shell.main_window()->isFullScreen());
    runtime.block_on(shell.state()->hub.stop_hub());
  }
  write_settings(R"({"openFullScreen":true})");
  {
    ShellRuntime runtime;
    Shell shell(runtime, options());
    ASSERT_TRUE(shell.setup());
    EXPECT_TRUE(shell.main_window()->isVisible());
    EXPECT_TRUE(shell.main_window()->windowState() & Qt::WindowFullScreen);
    runtime.block_on(shell.state()->hub.stop_hub());
  }
}

TEST_F(ShellGuiTest, StartWithTheSessionFollowsTheSettings) {
  write_settings(R"({"startWithWindows":true})");
  const fs::path entry = dir_.path() / "config" / "autostart" / "com.tavro.hub.desktop";
  {
    ShellRuntime runtime;
    Shell shell(runtime, options());
    ASSERT_TRUE(shell.setup());
    EXPECT_EQ(hub_core::testing::read_file(entry), autostart_entry_text("/opt/tavro/tavro-hub-shell"));
    runtime.block_on(shell.state()->hub.stop_hub());
  }
  write_settings(R"({"startWithWindows":false})");
  {
    ShellRuntime runtime;
    Shell shell(runtime, options());
    ASSERT_TRUE(shell.setup());
    EXPECT_FALSE(fs::exists(entry));
    runtime.block_on(shell.state()->hub.stop_hub());
  }
}

TEST_F(TrayGuiTest, TheIconBringsTheWindowBackItsMenuQuitsAfterTheHubStop) {
  ::setenv("TAVRO_HUB_ORIGIN", "http://localhost:3000/", 1);
  ShellRuntime runtime;
  Shell shell(runtime, options());
  ASSERT_TRUE(shell.setup());
  MainWindow* window = shell.main_window();
  QSystemTrayIcon* tray = shell.tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Tavro Hub"));
  // The tray and the windows show the application's icon, small and large.
  const QList<QSize> icon_sizes = tray->icon().availableSizes();
  EXPECT_TRUE(icon_sizes.contains(QSize(16, 16)) && icon_sizes.contains(QSize(256, 256)))
      << icon_sizes.size();
  EXPECT_FALSE(window->windowIcon().isNull());
  // Settings that fell back to the defaults: Arabic.
  EXPECT_EQ(labels(shell.tray_menu()),
            (std::vector<std::string>{"افتح تافرو هاب", "إعادة تحميل", "الإعدادات", "-", "خروج"}));
  ASSERT_TRUE(embedded(tray)) << "icon at " << tray->geometry().x() << "," << tray->geometry().y();
  ASSERT_TRUE(testing::eventually([&] { return hub_.saw("started http://localhost:3000"); }));

  // Closed to the tray: the right button opens the menu and leaves the window
  // hidden. Each click waits until the X server has unmapped what Qt hid.
  ASSERT_TRUE(spin_until([&] { return window->windowHandle()->isExposed(); }));
  close_to_tray(window);
  click_icon(tray, 3);
  ASSERT_TRUE(spin_until([&] { return shell.tray_menu()->isVisible(); }));
  EXPECT_FALSE(window->isVisible());
  shell.tray_menu()->hide();
  ASSERT_TRUE(spin_until([&] { return !shell.tray_menu()->windowHandle()->isExposed(); }));

  // The left button shows the window and opens no menu.
  click_icon(tray, 1);
  EXPECT_TRUE(spin_until([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
  EXPECT_FALSE(shell.tray_menu()->isVisible());

  shell.relabel_tray(Language::En);
  QMenu* menu = shell.tray_menu();
  EXPECT_EQ(tray->contextMenu(), menu);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"Open Tavro Hub", "Reload", "Settings", "-", "Quit"}));
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Tavro Hub"));

  // Quit, chosen with the pointer in the open menu, while the event loop runs.
  // Hidden again first: with no window manager the window would cover the panel.
  close_to_tray(window);
  // A loaded X server now and then loses this second right click (the menu
  // never opens, though the first one above did); the click is what is retried.
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    click_icon(tray, 3);
    opened = spin_until([&] { return menu->isVisible() && menu->windowHandle()->isExposed(); },
                        std::chrono::seconds(8));
    if (!opened)
      std::cerr << "tray menu not open after right click, attempt " << attempt << ": menu visible " << menu->isVisible()
                                         << ", exposed " << menu->windowHandle()->isExposed() << ", popup "
                                         << (QApplication::activePopupWidget() != nullptr) << ", window visible "
                                         << window->isVisible() << "\n";
  }
  ASSERT_TRUE(opened);
  const QPoint quit = menu->mapToGlobal(menu->actionGeometry(menu->actions().back()).center());
  QProcess choose;
  QTimer::singleShot(0, [&] {
    testing::start_xdotool(choose, display(),
                           {QStringLiteral("mousemove"), QString::number(quit.x()), QString::number(quit.y()),
                            QStringLiteral("click"), QStringLiteral("1")});
  });
  EXPECT_EQ(exec_until_exit(), 0);
  choose.waitForFinished();
  EXPECT_FALSE(hub_.saw("stop signal http://localhost:3000"));
  shell.stop_for_exit();
  EXPECT_TRUE(hub_.saw("stop signal http://localhost:3000"));
  EXPECT_EQ(runtime.block_on(shell.state()->hub.status()).kind, HubStateKind::Stopped);
}

TEST_F(ShellGuiTest, WithoutATrayClosingTheWindowQuits) {
  ::setenv("TAVRO_HUB_ORIGIN", "http://localhost:3000/", 1);
  LogCapture capture;
  ShellRuntime runtime;
  Shell shell(runtime, options());
  ASSERT_TRUE(shell.setup());
  EXPECT_TRUE(capture.contains(Level::Warn, "tavro_hub::tray", "no system tray"));
  EXPECT_EQ(shell.tray(), nullptr);
  capture.clear();
  shell.relabel_tray(Language::En);
  EXPECT_TRUE(capture.find("tavro_hub::tray", "").empty());

  ASSERT_TRUE(testing::eventually([&] { return hub_.saw("started http://localhost:3000"); }));
  MainWindow* window = shell.main_window();
  // The title bar's close, which closes the window as the system would.
  QTimer::singleShot(0, [&] { shell.perform_bar_action(BarAction::WindowClose); });
  EXPECT_EQ(exec_until_exit(), 0);
  EXPECT_FALSE(window->isVisible());
  shell.stop_for_exit();
  EXPECT_EQ(runtime.block_on(shell.state()->hub.status()).kind, HubStateKind::Stopped);
}

}  // namespace
}  // namespace tavro_hub
