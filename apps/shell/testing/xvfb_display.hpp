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
  XvfbDisplay();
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

}  // namespace tavro_hub::testing
