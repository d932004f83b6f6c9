// The shell under a virtual display of each test's own, with its own XDG
// folders, and a fake hub core in place of the real one.
#include "apps/shell/gui/shell.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apps/shell/core/autostart.hpp"
#include "apps/shell/core/settings.hpp"
#include "apps/shell/gui/single_instance.hpp"
#include "apps/shell/gui/testing/gui_test.hpp"
#include "apps/shell/testing/fake_hub.hpp"
#include "hub-core/testing/testdata.hpp"

namespace tavro_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeHub;
using testing::spin_until;

class ShellGuiTest : public testing::GuiTest {
 protected:
  ShellOptions options() { return {hub_.options(), fs::path("/opt/tavro/tavro-hub-shell")}; }

  FakeHub hub_;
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

}  // namespace
}  // namespace tavro_hub
