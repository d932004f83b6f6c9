// Where the Till and the title bar sit in the main window, in physical pixels
// of its client area: the bar band across the top (40 logical pixels), the
// Till below it, or under all of it in full screen where the bar is shown
// over the Till only while revealed. Also the reveal rule of full screen: the
// pointer in the top band reveals the bar, leaving the bar's height hides it.
// Pure functions, any thread.
#pragma once

#include <cstdint>

namespace tavro_hub {

// min(round(scale * 40), window height), rounded half away from zero.
std::uint32_t bar_height(double scale, std::uint32_t window_height);
// max(round(scale * 4), 1).
double reveal_band_height(double scale);

struct ViewRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const ViewRect&) const = default;
};

struct TillAndBar {
  ViewRect till;
  ViewRect bar;
  bool bar_shown = true;

  bool operator==(const TillAndBar&) const = default;
};

TillAndBar place_till_and_bar(double scale, std::uint32_t width, std::uint32_t height, bool full_screen,
                              bool bar_revealed);

// Where the pointer is, relative to the window's client area; none when the
// window has no focus or is not visible.
struct PointerInWindow {
  double x = 0;
  double y = 0;
};

// The next value of "bar revealed" in full screen.
bool next_bar_revealed(bool revealed, const PointerInWindow* pointer, double scale, std::uint32_t width,
                       std::uint32_t height);

}  // namespace tavro_hub
