#include "apps/shell/core/window_placement.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace tavro_hub {

void PrintTo(const WindowPlacement& p, std::ostream* out) {
  *out << p.client.x << "," << p.client.y << " " << p.client.width << "x" << p.client.height << " min "
       << p.minimum.width << "x" << p.minimum.height;
}

namespace {

constexpr WindowSize kMainSize{1280, 800};
constexpr WindowSize kMainMinimum{960, 600};
constexpr WindowSize kSettingsSize{580, 720};
constexpr WindowSize kSettingsMinimum{420, 520};

TEST(WindowPlacement, KeptWhenItFitsElseClampedAndCentred) {
  struct Case {
    const char* name;
    ScreenRect available;
    FrameMargins margins;
    WindowSize wanted, minimum;
    std::optional<ScreenRect> kept;
    WindowPlacement want;
  };
  const FrameMargins none{};
  const FrameMargins framed{1, 24, 1, 1};
  const Case cases[] = {
      {"first start, 1366x768",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       std::nullopt,
       {{43, 0, 1280, 768}, kMainMinimum}},
      {"first start above a panel",
       {0, 0, 1366, 740},
       none,
       kMainSize,
       kMainMinimum,
       std::nullopt,
       {{43, 0, 1280, 740}, kMainMinimum}},
      {"first start, room to spare",
       {0, 0, 1920, 1080},
       none,
       kMainSize,
       kMainMinimum,
       std::nullopt,
       {{320, 140, 1280, 800}, kMainMinimum}},
      {"first start on a screen right of another",
       {1920, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       std::nullopt,
       {{1963, 0, 1280, 768}, kMainMinimum}},
      {"kept and inside",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       ScreenRect{10, 20, 1000, 650},
       {{10, 20, 1000, 650}, kMainMinimum}},
      {"kept, filling the area exactly",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       ScreenRect{0, 0, 1366, 768},
       {{0, 0, 1366, 768}, kMainMinimum}},
      {"kept past the right edge",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       ScreenRect{600, 100, 1000, 650},
       {{183, 59, 1000, 650}, kMainMinimum}},
      {"kept taller than the area",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       ScreenRect{0, 0, 1280, 800},
       {{43, 0, 1280, 768}, kMainMinimum}},
      {"kept on a screen that is gone",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       ScreenRect{3000, 200, 1000, 650},
       {{183, 59, 1000, 650}, kMainMinimum}},
      {"kept above the top",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       ScreenRect{100, -5, 1000, 650},
       {{183, 59, 1000, 650}, kMainMinimum}},
      {"empty kept geometry",
       {0, 0, 1366, 768},
       none,
       kMainSize,
       kMainMinimum,
       ScreenRect{0, 0, 0, 0},
       {{43, 0, 1280, 768}, kMainMinimum}},
      {"settings with its frame, 1366x768",
       {0, 0, 1366, 768},
       framed,
       kSettingsSize,
       kSettingsMinimum,
       std::nullopt,
       {{393, 35, 580, 720}, kSettingsMinimum}},
      {"settings with its frame, 1280x720",
       {0, 0, 1280, 720},
       framed,
       kSettingsSize,
       kSettingsMinimum,
       std::nullopt,
       {{350, 24, 580, 695}, kSettingsMinimum}},
      // The frame's own title bar must stay on the screen: a client at y 0 is not inside.
      {"settings kept under the frame's top",
       {0, 0, 1366, 768},
       framed,
       kSettingsSize,
       kSettingsMinimum,
       ScreenRect{100, 0, 580, 600},
       {{393, 95, 580, 600}, kSettingsMinimum}},
      {"a screen below the minimum",
       {0, 0, 800, 600},
       none,
       kMainSize,
       kMainMinimum,
       std::nullopt,
       {{0, 0, 800, 600}, {800, 600}}},
      {"the minimum where the area allows it",
       {0, 0, 1366, 768},
       none,
       {500, 300},
       kMainMinimum,
       std::nullopt,
       {{203, 84, 960, 600}, kMainMinimum}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlacement placed = place_window(c.available, c.margins, c.wanted, c.minimum, c.kept);
    EXPECT_EQ(placed, c.want);
    EXPECT_TRUE(frame_fits(c.available, c.margins, placed.client));
  }
}

}  // namespace
}  // namespace tavro_hub
