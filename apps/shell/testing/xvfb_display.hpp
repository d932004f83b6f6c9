// A virtual X display of a test's own: Xvfb started with -displayfd (so it
// picks a free display number itself), stopped when the object goes. The
// constructor waits up to 30 s for the display, a generous bound for a loaded
// machine.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavro_hub::testing {

class XvfbDisplay {
 public:
  // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
  explicit XvfbDisplay(const std::string& screen = "1280x800x24");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// openbox on a display, for what needs a window manager (full screen, moves,
// focus); the constructor waits up to 30 s until it has started.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::string& scratch_dir);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ok() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// trayer on a display, a tray host for the tray icon: a panel of
// kWidth x kHeight pixels at the screen's top right corner. It takes the tray
// selection a moment after it starts: wait for the tray to be available.
class TrayHost {
 public:
  static constexpr int kWidth = 120;
  static constexpr int kHeight = 32;

  explicit TrayHost(const std::string& display);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tavro_hub::testing
