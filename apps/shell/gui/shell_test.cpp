// The shell under a virtual display of each test's own, with its own XDG
// folders, and a fake hub core in place of the real one.
#include "apps/shell/gui/shell.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "apps/shell/core/autostart.hpp"
#include "apps/shell/core/settings.hpp"
#include "apps/shell/gui/quit_signals.hpp"
#include "apps/shell/gui/single_instance.hpp"
#include "apps/shell/gui/testing/gui_test.hpp"
#include "apps/shell/gui/testing/shell_fixture.hpp"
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
  explicit ShellGuiTest(const std::string& screen = "1280x800x24") : GuiTest(screen) {}

  ShellOptions options() { return {hub_.options(), fs::path("/opt/tavro/tavro-hub-shell")}; }

  // Runs the event loop until the program asks it to end; the exit status,
  // or -1 past the deadline.
  static int exec_until_exit() {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    limit.start(testing::kDeadline);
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
    qApp->installEventFilter(trail_.get());
  }
  void TearDown() override {
    if (qApp != nullptr) qApp->removeEventFilter(trail_.get());
    host_.reset();
    ShellGuiTest::TearDown();
  }

  // What Qt delivered since the last click, and to whom: where a failed click
  // went, and what closed a menu.
  class InputTrail : public QObject {
   public:
    std::string text() const { return trail_.empty() ? "no event" : trail_; }
    void clear() { trail_.clear(); }

   protected:
    bool eventFilter(QObject* target, QEvent* event) override {
      const char* what = nullptr;
      switch (event->type()) {
        case QEvent::MouseButtonPress: what = "press"; break;
        case QEvent::MouseButtonRelease: what = "release"; break;
        case QEvent::ToolTip: what = "tooltip"; break;
        case QEvent::Show: what = "show"; break;
        case QEvent::Hide: what = "hide"; break;
        case QEvent::Close: what = "close"; break;
        case QEvent::ApplicationStateChange: what = "application state"; break;
        default: return false;
      }
      if (!target->isWidgetType() && target != qApp) return false;
      trail_ += std::string(trail_.empty() ? "" : ", ") + what + " " + target->metaObject()->className();
      if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        trail_ += " at " + std::to_string(at.x()) + "," + std::to_string(at.y());
      }
      return false;
    }

   private:
    std::string trail_;
  };

  // Waits until the host has taken the icon into its panel and mapped it.
  static bool embedded(QSystemTrayIcon* tray) {
    return spin_until([&] {
      const QRect at = tray->geometry();
      return at.isValid() && at.top() >= 0 && at.bottom() < testing::TrayHost::kHeight &&
             at.left() >= QGuiApplication::primaryScreen()->size().width() - testing::TrayHost::kWidth;
    });
  }
  // Qt learns a moment after the window is gone that the focus went with it,
  // and then closes every popup: a menu opened before that would close at
  // once. Without a window manager nothing takes the focus over.
  static void close_to_tray(MainWindow* window) {
    window->close();
    ASSERT_FALSE(window->isVisible());
    ASSERT_TRUE(spin_until(
        [&] { return !window->windowHandle()->isExposed() && QGuiApplication::focusWindow() == nullptr; }));
  }
  void click_icon(QSystemTrayIcon* tray, int button) {
    // A pointer left resting on the icon brings up its tooltip, whose window
    // can sit under the pointer in the screen's corner and take the click.
    // Away from the icon no tooltip is on its way; the click below moves back
    // and clicks in one go, before one could come.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("400")});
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
    trail_->clear();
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

  // Where an item's text begins and ends on the screen, in columns from the
  // menu's left edge: the outermost pixels that stand out from the item's own
  // background, plain or highlighted. The first and last items' rows reach
  // into the menu's frame, which is left out.
  struct Ink {
    int begin = -1;
    int end = -1;
  };
  static Ink item_ink(const QImage& shot, const QRect& item) {
    constexpr int kFrame = 3;
    const QRect inside = item & QRect(kFrame, kFrame, shot.width() - 2 * kFrame, shot.height() - 2 * kFrame);
    std::map<QRgb, int> colours;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x) ++colours[shot.pixel(x, y)];
    }
    if (colours.empty()) return {};
    const QRgb background = std::max_element(colours.begin(), colours.end(), [](auto a, auto b) {
                              return a.second < b.second;
                            })->first;
    Ink ink;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x) {
        if (std::abs(qGray(shot.pixel(x, y)) - qGray(background)) < 96) continue;
        if (ink.begin < 0 || x < ink.begin) ink.begin = x;
        ink.end = std::max(ink.end, x);
      }
    }
    return ink;
  }
  // The first and last items' text as the open menu shows it on the screen.
  struct MenuInk {
    int width = 0;
    Ink first;
    Ink last;
    int gap_before_first() const { return first.begin; }
    int gap_after_first() const { return width - 1 - first.end; }
  };
  static MenuInk menu_ink(QMenu* menu) {
    const QRect at = menu->geometry();
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    return {shot.width(), item_ink(shot, menu->actionGeometry(menu->actions().front())),
            item_ink(shot, menu->actionGeometry(menu->actions().back()))};
  }
  // Grabs the open menu until its items read in `direction`: their text
  // flush on the reading side (the first item's and the shorter last item's
  // text end there together) and the free end on the other.
  static bool reads(QMenu* menu, Qt::LayoutDirection direction, MenuInk& seen) {
    return spin_until([&] {
      seen = menu_ink(menu);
      if (seen.first.begin < 0 || seen.last.begin < 0) return false;
      if (direction == Qt::RightToLeft)
        return std::abs(seen.first.end - seen.last.end) <= 2 && seen.last.begin - seen.first.begin > 8;
      return std::abs(seen.first.begin - seen.last.begin) <= 2 && seen.first.end - seen.last.end > 8;
    });
  }
  static std::string ink_text(const MenuInk& ink) {
    return "menu " + std::to_string(ink.width) + " wide, first item " + std::to_string(ink.first.begin) +
           ".." + std::to_string(ink.first.end) + ", last item " + std::to_string(ink.last.begin) + ".." +
           std::to_string(ink.last.end);
  }

  std::unique_ptr<testing::TrayHost> host_;
  std::unique_ptr<InputTrail> trail_ = std::make_unique<InputTrail>();
};

// A counter's common screen, and a window manager that frames the settings
// window as a desktop does.
class SmallScreenTest : public ShellGuiTest {
 protected:
  SmallScreenTest() : ShellGuiTest("1366x768x24") {}
  void SetUp() override {
    ShellGuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    wm_ = std::make_unique<testing::WindowManager>(display(), dir_.path().string());
    ASSERT_TRUE(wm_->ok()) << "openbox did not start";
  }
  void TearDown() override {
    ShellGuiTest::TearDown();
    wm_.reset();
  }

  static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  static std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }
  // Shown, mapped and, frame and all, inside the screen's available area.
  static bool on_screen(QWidget* window) {
    return window->isVisible() && window->windowHandle() != nullptr && window->windowHandle()->isExposed() &&
           area().contains(window->frameGeometry());
  }
  // The main window's geometry as the shell keeps it, here made up.
  void keep_geometry(const QRect& client) {
    QWidget stand_in;
    stand_in.setWindowFlag(Qt::FramelessWindowHint);
    stand_in.setGeometry(client);
    const QByteArray bytes = stand_in.saveGeometry();
    fs::create_directories(settings_path().parent_path());
    std::ofstream(settings_path().parent_path() / "window-state", std::ios::binary)
        .write(bytes.constData(), bytes.size());
  }

  std::unique_ptr<testing::WindowManager> wm_;
};

TEST_F(SmallScreenTest, BothWindowsOpenInsideTheScreenAndAKeptGeometryStaysOnlyWhereItFits) {
  ::setenv("TAVRO_HUB_ORIGIN", "http://localhost:3000/", 1);
  {
    // First start: 1280x800 does not fit; clamped and centred.
    ShellRuntime runtime;
    Shell shell(runtime, options());
    ASSERT_TRUE(shell.setup());
    MainWindow* window = shell.main_window();
    ASSERT_TRUE(spin_until([&] { return on_screen(window); })) << text(window->frameGeometry());
    EXPECT_EQ(window->geometry(),
              QRect(area().x() + (area().width() - 1280) / 2, area().y(), 1280, area().height()));
    EXPECT_EQ(window->minimumSize(), QSize(960, 600));

    shell.open_settings_window();
    ASSERT_TRUE(spin_until([&] { return shell.settings_window() != nullptr; }));
    SettingsWindow* settings = shell.settings_window();
    // The window manager's frame is drawn: the frame is larger than the client.
    ASSERT_TRUE(spin_until([&] {
      return on_screen(settings) && settings->frameGeometry().height() > settings->geometry().height();
    })) << text(settings->frameGeometry());
    const QPoint off_centre = settings->frameGeometry().center() - area().center();
    EXPECT_LE(std::abs(off_centre.x()), 1) << text(settings->frameGeometry());
    EXPECT_LE(std::abs(off_centre.y()), 1) << text(settings->frameGeometry());
    EXPECT_EQ(settings->width(), 580);
    EXPECT_GE(settings->height(), 520);
    EXPECT_LE(settings->height(), 720);
    shell.stop_for_exit();
  }
  struct Kept {
    const char* name;
    QRect client;
    std::optional<QRect> stays;  // none: brought back inside
  };
  const Kept cases[] = {
      {"past the bottom right", QRect(600, 300, 1000, 650), std::nullopt},
      {"on a screen that is gone", QRect(2400, 100, 1000, 650), std::nullopt},
      {"inside", QRect(100, 50, 1000, 650), QRect(100, 50, 1000, 650)},
  };
  for (const Kept& c : cases) {
    SCOPED_TRACE(c.name);
    keep_geometry(c.client);
    ShellRuntime runtime;
    Shell shell(runtime, options());
    ASSERT_TRUE(shell.setup());
    MainWindow* window = shell.main_window();
    ASSERT_TRUE(spin_until([&] { return on_screen(window); })) << text(window->frameGeometry());
    EXPECT_EQ(window->size(), QSize(1000, 650));
    if (c.stays) {
      EXPECT_EQ(window->geometry(), *c.stays);
    }
    runtime.block_on(shell.state()->hub.stop_hub());
  }
}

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

// The web engine writes the process environment as it comes up; glibc's
// getenv on another thread reads freed memory when a setenv then moves the
// array. The hub core's threads read the environment (its libraries do), so
// they start after the engine.
TEST_F(ShellGuiTest, TheHubStartsAfterTheWebEngineHasWrittenTheEnvironment) {
  ::setenv("TAVRO_HUB_ORIGIN", "http://localhost:3000/", 1);
  ShellRuntime runtime;
  Shell shell(runtime, options());
  ASSERT_TRUE(shell.setup());
  ASSERT_TRUE(testing::eventually([&] { return hub_.configs().size() == 1; }));
  QWebEngineView* till = shell.main_window()->till();
  ASSERT_TRUE(spin_until([&] { return !till->url().isEmpty() && till->page()->isVisible(); }));
  std::vector<std::string> changed;
  std::ranges::set_symmetric_difference(hub_.environment_at_first_start(), testing::environment(),
                                        std::back_inserter(changed));
  EXPECT_EQ(changed, std::vector<std::string>{});
  runtime.block_on(shell.state()->hub.stop_hub());
}

// The data home is a file: the shell's folders cannot be made, so neither
// the web engine nor the hub core is given a path in them.
TEST_F(ShellGuiTest, AFolderThatCannotBeMadeIsTheStartErrorAndNothingStarts) {
  std::ofstream(dir_.path() / "data") << "not a folder";
  ShellRuntime runtime;
  Shell shell(runtime, options());
  const auto started = shell.start_core();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "could not create " + (dir_.path() / "data" / "Tavro Hub").string() + ": Not a directory");
  EXPECT_EQ(shell.state(), nullptr);
  EXPECT_TRUE(hub_.configs().empty());
  EXPECT_EQ(hub_core::testing::read_file(dir_.path() / "data"), "not a folder");
}

TEST_F(ShellGuiTest, StartWithTheSessionFollowsTheSettings) {
  write_settings(R"({"startWithWindows":true})");
  const fs::path entry = dir_.path() / "config" / "autostart" / "com.tavro.hub.desktop";
  {
    ShellRuntime runtime;
    Shell shell(runtime, options());
    // The hub core starts before any window, and only once.
    ASSERT_TRUE(shell.start_core());
    ASSERT_TRUE(testing::eventually([&] { return hub_.configs().size() == 1; }));
    EXPECT_EQ(shell.main_window(), nullptr);
    ASSERT_TRUE(shell.setup());
    EXPECT_EQ(hub_core::testing::read_file(entry), autostart_entry_text("/opt/tavro/tavro-hub-shell"));
    runtime.block_on(shell.state()->hub.stop_hub());
    EXPECT_EQ(hub_.configs().size(), 1u);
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
  // Settings that fell back to the defaults: Arabic, read from the right.
  EXPECT_EQ(labels(shell.tray_menu()),
            (std::vector<std::string>{"افتح تافرو هاب", "إعادة تحميل", "الإعدادات", "-", "خروج"}));
  ASSERT_TRUE(embedded(tray)) << "icon at " << tray->geometry().x() << "," << tray->geometry().y();
  ASSERT_TRUE(testing::eventually([&] { return hub_.saw("started http://localhost:3000"); }));

  // Closed to the tray: the right button opens the menu and leaves the window
  // hidden. Each click waits until the X server has unmapped what Qt hid.
  ASSERT_TRUE(spin_until([&] { return window->windowHandle()->isExposed(); }));
  close_to_tray(window);
  click_icon(tray, 3);
  ASSERT_TRUE(spin_until([&] { return shell.tray_menu()->isVisible(); })) << trail_->text();
  EXPECT_FALSE(window->isVisible());
  // Arabic reads from the right: the text flush right, the icon column beyond it.
  MenuInk arabic;
  EXPECT_TRUE(reads(shell.tray_menu(), Qt::RightToLeft, arabic)) << ink_text(arabic);
  shell.tray_menu()->hide();
  ASSERT_TRUE(spin_until([&] { return !shell.tray_menu()->windowHandle()->isExposed(); }));

  // The left button shows the window and opens no menu.
  click_icon(tray, 1);
  EXPECT_TRUE(spin_until([&] { return window->isVisible() && window->windowHandle()->isExposed(); }))
      << trail_->text();
  EXPECT_FALSE(shell.tray_menu()->isVisible());

  shell.relabel_tray(Language::En);
  QMenu* menu = shell.tray_menu();
  EXPECT_EQ(tray->contextMenu(), menu);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"Open Tavro Hub", "Reload", "Settings", "-", "Quit"}));
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Tavro Hub"));

  // Quit, chosen with the pointer in the open menu, while the event loop runs.
  // Hidden again first: with no window manager the window would cover the panel.
  close_to_tray(window);
  click_icon(tray, 3);
  ASSERT_TRUE(spin_until([&] { return menu->isVisible() && menu->windowHandle()->isExposed(); }))
      << "menu visible " << menu->isVisible() << ", popup " << (QApplication::activePopupWidget() != nullptr)
      << ", window visible " << window->isVisible() << "; " << trail_->text();
  // The new language re-laid the menu: English reads from the left, its icon
  // column where the Arabic one was, mirrored.
  MenuInk english;
  EXPECT_TRUE(reads(menu, Qt::LeftToRight, english)) << ink_text(english);
  EXPECT_NEAR(english.gap_before_first(), arabic.gap_after_first(), 3)
      << "English " << ink_text(english) << "; Arabic " << ink_text(arabic);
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

// Whether a listener can take the port: nothing holds it any more.
bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return taken;
}

// Which windows are up decided whether the first signal was heard, so every
// case runs a few times, each with a shell of its own over the real hub core.
TEST_F(TrayGuiTest, OneSignalEndsTheShellAsQuitDoesWhateverWindowsAreOpen) {
  ::setenv("TAVRO_HUB_ORIGIN", "http://localhost:3000/", 1);
  enum class Windows { Shown, HiddenToTheTray, SettingsOpen };
  const std::pair<Windows, const char*> cases[] = {
      {Windows::Shown, "main window shown"},
      {Windows::HiddenToTheTray, "main window hidden to the tray"},
      {Windows::SettingsOpen, "settings window open"}};
  for (int round = 0; round < 3; ++round) {
    for (const int signal : {SIGTERM, SIGINT}) {
      for (const auto& [windows, name] : cases) {
        SCOPED_TRACE(std::string(name) + (signal == SIGTERM ? ", SIGTERM" : ", SIGINT") + ", round " +
                     std::to_string(round));
        ShellRuntime runtime;
        Shell shell(runtime, {testing::real_hub_options(runtime, dir_.path()), fs::path("/opt/x")});
        ASSERT_TRUE(shell.setup());
        QuitOnSignals quit_on_signals;
        MainWindow* window = shell.main_window();
        ASSERT_TRUE(spin_until([&] { return window->windowHandle()->isExposed(); }));
        if (windows == Windows::HiddenToTheTray) close_to_tray(window);
        if (windows == Windows::SettingsOpen) {
          shell.open_settings_window();
          ASSERT_TRUE(spin_until([&] {
            return shell.settings_window() != nullptr && shell.settings_window()->windowHandle() != nullptr &&
                   shell.settings_window()->windowHandle()->isExposed();
          }));
        }
        // Waits for the start: the port is then the hub's.
        ASSERT_EQ(runtime.block_on(shell.state()->hub.status()).kind, HubStateKind::Running);
        ASSERT_FALSE(port_free(kHubPort));

        QTimer::singleShot(0, [signal] { ::kill(::getpid(), signal); });
        EXPECT_EQ(exec_until_exit(), 0);
        shell.stop_for_exit();
        EXPECT_EQ(runtime.block_on(shell.state()->hub.status()).kind, HubStateKind::Stopped);
        EXPECT_TRUE(port_free(kHubPort));
      }
    }
  }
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
