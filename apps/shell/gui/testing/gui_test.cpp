#include "apps/shell/gui/testing/gui_test.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <cstdlib>
#include <fstream>
#include <memory>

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

bool until_loaded_where(QWebEnginePage& page, const std::function<bool(const QUrl&)>& wanted) {
  // One question at a time, and the newest answer counts. A question asked
  // while the document is being replaced may never be answered: after a
  // while without an answer the next one is asked anyway.
  struct Answers {
    int asked = 0;
    int answered = -1;
    std::chrono::steady_clock::time_point asked_at;
    QUrl loaded;
  };
  auto answers = std::make_shared<Answers>();
  return spin_until([&] {
    const auto now = std::chrono::steady_clock::now();
    if (answers->answered == answers->asked - 1 || now - answers->asked_at > std::chrono::seconds(1)) {
      const int question = answers->asked++;
      answers->asked_at = now;
      page.runJavaScript(QStringLiteral("document.readyState === 'complete' ? location.href : ''"),
                         QWebEngineScript::ApplicationWorld, [answers, question](const QVariant& value) {
                           if (question <= answers->answered) return;
                           answers->answered = question;
                           answers->loaded = QUrl(value.toString());
                         });
    }
    return !answers->loaded.isEmpty() && answers->loaded == page.url() && wanted(page.url());
  });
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
