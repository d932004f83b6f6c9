// Where a top-level window opens on its screen. A kept geometry whose frame
// lies wholly inside the screen's available area (the screen less its panels)
// is used as it is; at a first start, or when the kept frame would reach past
// the area, the window takes the wanted (or kept) size clamped to the area and
// sits centred in it. The minimum size holds wherever the area has room for
// it. Logical pixels, screen coordinates; pure functions, any thread.
#pragma once

#include <optional>

namespace tavro_hub {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const ScreenRect&) const = default;
};

// What the window manager draws around the client area.
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;

  bool operator==(const WindowSize&) const = default;
};

struct WindowPlacement {
  ScreenRect client;
  // The minimum size to set: lowered only where the area is smaller.
  WindowSize minimum;

  bool operator==(const WindowPlacement&) const = default;
};

// Whether the frame around `client` lies inside `available`.
bool frame_fits(const ScreenRect& available, const FrameMargins& margins, const ScreenRect& client);

WindowPlacement place_window(const ScreenRect& available, const FrameMargins& margins, WindowSize wanted,
                             WindowSize minimum, const std::optional<ScreenRect>& kept);

}  // namespace tavro_hub
