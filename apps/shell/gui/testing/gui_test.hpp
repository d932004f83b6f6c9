// The ground of every GUI test: a virtual display of the test's own, its own
// XDG folders, the app scheme registered and one application object. ctest
// runs each test in a process of its own, which the web engine needs: it
// starts once per process. The whole test program runs in a network namespace
// of its own with only loopback up, made before any thread starts, so the web
// views reach nothing but the tests' own servers; without the rights to make
// one, the tests are skipped.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "apps/shell/gui/compositing.hpp"
#include "apps/shell/testing/deadline.hpp"
#include "apps/shell/testing/xvfb_display.hpp"
#include "hub-core/testing/testdata.hpp"

class QProcess;
class QWebEnginePage;

namespace tavro_hub::testing {

// Runs the event loop until `done` holds or the deadline has passed.
template <typename F>
bool spin_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return done();
}

// Runs the event loop for `time`, only for a test that must show something
// does not happen; never as a wait for something that should.
void spin_for(std::chrono::milliseconds time);

// Real input through the X server of `display`, as a keyboard or mouse gives
// it: xdotool with `arguments`, started and left to run.
void start_xdotool(QProcess& process, const std::string& display, const QStringList& arguments);
// The same, run to its end while the event loop turns; true when it exited 0.
bool run_xdotool(const std::string& display, const QStringList& arguments);

// A page script: true once the page has had its first contentful paint. The
// engine lets input through to a page only from then on.
inline constexpr const char* kHadFirstContentfulPaint =
    "performance.getEntriesByType('paint').some(e => e.name === 'first-contentful-paint')";

// Waits until `page` shows a completely loaded document at an address that
// `wanted` takes, as the document itself answers (its address once its
// readyState is "complete"). The engine's load signals are not one per
// navigation: a load cut short by the next one is folded into the next
// one's report, and at times neither is reported at all.
bool until_loaded_where(QWebEnginePage& page, const std::function<bool(const QUrl&)>& wanted);
inline bool until_loaded(QWebEnginePage& page, const QUrl& url) {
  return until_loaded_where(page, [&](const QUrl& shown) { return shown == url; });
}

// How the test's web views reach the screen.
enum class Compose {
  // As the real program chooses: in software where OpenGL would only be
  // emulated on the CPU, which is every virtual display without a GPU device.
  AsTheProgram,
  // Through the platform's OpenGL whatever it renders on, for the tests of
  // that path.
  OpenGl,
};

class GuiTest : public ::testing::Test {
 protected:
  explicit GuiTest(const std::string& screen = "1280x800x24", Compose compose = Compose::AsTheProgram)
      : display_(screen), compose_(compose) {}

  void SetUp() override;
  void TearDown() override;

  std::filesystem::path settings_path() const;
  void write_settings(std::string_view text);
  const std::string& display() const { return display_.display(); }

  hub_core::testing::TempDir dir_;
  XvfbDisplay display_;

 private:
  Compose compose_;
  Composition composition_;
  std::unique_ptr<QApplication> app_;
};

}  // namespace tavro_hub::testing
