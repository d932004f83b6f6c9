#include "apps/shell/core/till_layout.hpp"

#include <gtest/gtest.h>

namespace tavro_hub {
namespace {

TEST(TillLayout, BarBandAndTillAtEachScale) {
  struct Case {
    double scale;
    std::uint32_t width, height;
    std::uint32_t bar;
    double band;
  };
  const Case cases[] =
      {
          {1.0, 1280, 800, 40, 4},    {1.25, 1600, 1000, 50, 5}, {1.5, 1920, 1200, 60, 6},
          {0.1, 128, 80, 4, 1},       {1.0, 1280, 30, 30, 4},    {2.0, 100, 0, 0, 8},
          {1.0125, 1280, 800, 41, 4},  // 40.5 rounds away from zero
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(bar_height(c.scale, c.height), c.bar);
    EXPECT_EQ(reveal_band_height(c.scale), c.band);
    const auto windowed = place_till_and_bar(c.scale, c.width, c.height, false, false);
    EXPECT_EQ(windowed.bar, (ViewRect{0, 0, c.width, c.bar}));
    EXPECT_EQ(windowed.till, (ViewRect{0, c.bar, c.width, c.height - c.bar}));
    EXPECT_TRUE(windowed.bar_shown);
    const auto full = place_till_and_bar(c.scale, c.width, c.height, true, false);
    EXPECT_EQ(full.till, (ViewRect{0, 0, c.width, c.height}));
    EXPECT_EQ(full.bar, (ViewRect{0, 0, c.width, c.bar}));
    EXPECT_FALSE(full.bar_shown);
    EXPECT_TRUE(place_till_and_bar(c.scale, c.width, c.height, true, true).bar_shown);
  }
  EXPECT_EQ(bar_height(1e12, 800), 800u);
  EXPECT_EQ(bar_height(-1, 800), 0u);
}

TEST(TillLayout, RevealInFullScreen) {
  struct Case {
    bool revealed;
    std::optional<PointerInWindow> pointer;
    bool next;
  };
  const Case cases[] = {
      {false, PointerInWindow{10, 0}, true},
      {false, PointerInWindow{10, 3.9}, true},
      {false, PointerInWindow{10, 4}, false},
      {true, PointerInWindow{10, 39}, true},
      {true, PointerInWindow{10, 40}, false},
      {true, PointerInWindow{1280, 5}, false},
      {true, PointerInWindow{-1, 5}, false},
      {true, PointerInWindow{10, -1}, false},
      {true, std::nullopt, false},
      {false, std::nullopt, false},
      {false, PointerInWindow{1279.5, 0}, true},
  };
  for (const auto& c : cases) {
    const PointerInWindow* pointer = c.pointer ? &*c.pointer : nullptr;
    EXPECT_EQ(next_bar_revealed(c.revealed, pointer, 1.0, 1280, 800), c.next)
        << c.revealed << " " << (pointer ? pointer->x : -99) << "," << (pointer ? pointer->y : -99);
  }
  const PointerInWindow at_59{5, 59};
  EXPECT_TRUE(next_bar_revealed(true, &at_59, 1.5, 1920, 1200));
  const PointerInWindow at_60{5, 60};
  EXPECT_FALSE(next_bar_revealed(true, &at_60, 1.5, 1920, 1200));
}

}  // namespace
}  // namespace tavro_hub
