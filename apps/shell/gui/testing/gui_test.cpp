#include "apps/shell/gui/testing/gui_test.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <cstdlib>
#include <fstream>

#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/testing/own_network.hpp"

namespace tavro_hub::testing {

namespace fs = std::filesystem;

namespace {
char program_name[] = "tavro_shell_gui_test";
char* program_arguments[] = {program_name, nullptr};
int program_argument_count = 1;

// Before main, while the program has one thread: a namespace applies to the
// thread that enters it and to the threads it starts later.
const bool in_own_network = enter_loopback_only_network();

}  // namespace

void spin_for(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void start_xdotool(QProcess& process, const std::string& display, const QStringList& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral("/usr/bin/xdotool"), arguments);
}

bool run_xdotool(const std::string& display, const QStringList& arguments) {
  QProcess process;
  start_xdotool(process, display, arguments);
  return spin_until([&] { return process.state() == QProcess::NotRunning; }) &&
         process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

LoadWatch::LoadWatch(QWebEnginePage& page) : page_(page) {
  connection_ =
      QObject::connect(&page, &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) last_finished_ = info.url();
        last_succeeded_ = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
      });
}

LoadWatch::~LoadWatch() {
  QObject::disconnect(connection_);
}

bool LoadWatch::settled() const {
  return last_succeeded_ && last_finished_ == page_.url() && !page_.isLoading();
}

void GuiTest::SetUp() {
  if (!in_own_network) GTEST_SKIP() << "no network namespace of the test's own (needs root)";
  ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
  const fs::path root = dir_.path();
  fs::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  ::setenv("DISPLAY", display_.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::unsetenv("TAVRO_HUB_ORIGIN");
  // No session bus: without one, Qt's accessibility bridge has D-Bus fork a
  // bus launcher from this threaded process, whose child can hang in the
  // sanitizer's allocator before it execs, and the GUI thread waits on it.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "run" / "no-bus").string()).c_str(), 1);
  // The engine's sandbox refuses to run as root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  register_app_scheme();
  if (compose_ == Compose::AsTheProgram) composition_.choose_before_application();
  app_ = std::make_unique<QApplication>(program_argument_count, program_arguments);
  QApplication::setQuitOnLastWindowClosed(false);
  if (compose_ == Compose::AsTheProgram) composition_.choose_after_application();
}

void GuiTest::TearDown() {
  app_.reset();
}

fs::path GuiTest::settings_path() const {
  return dir_.path() / "config" / "com.tavro.hub" / "settings.json";
}

void GuiTest::write_settings(std::string_view text) {
  fs::create_directories(settings_path().parent_path());
  std::ofstream(settings_path()) << text;
}

}  // namespace tavro_hub::testing
