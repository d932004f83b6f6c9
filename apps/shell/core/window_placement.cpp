#include "apps/shell/core/window_placement.hpp"

#include <algorithm>

namespace tavro_hub {

bool frame_fits(const ScreenRect& available, const FrameMargins& margins, const ScreenRect& client) {
  const long left = static_cast<long>(client.x) - margins.left;
  const long top = static_cast<long>(client.y) - margins.top;
  const long right = static_cast<long>(client.x) + client.width + margins.right;
  const long bottom = static_cast<long>(client.y) + client.height + margins.bottom;
  return left >= available.x && top >= available.y &&
         right <= static_cast<long>(available.x) + available.width &&
         bottom <= static_cast<long>(available.y) + available.height;
}

WindowPlacement place_window(const ScreenRect& available, const FrameMargins& margins, WindowSize wanted,
                             WindowSize minimum, const std::optional<ScreenRect>& kept) {
  // The client room inside the area once the frame is drawn; never nothing.
  const int room_width = std::max(1, available.width - margins.left - margins.right);
  const int room_height = std::max(1, available.height - margins.top - margins.bottom);
  const WindowSize least{std::min(minimum.width, room_width), std::min(minimum.height, room_height)};
  if (kept && kept->width > 0 && kept->height > 0 && frame_fits(available, margins, *kept)) {
    return {*kept, least};
  }
  const WindowSize from =
      kept && kept->width > 0 && kept->height > 0 ? WindowSize{kept->width, kept->height} : wanted;
  const int width = std::max(least.width, std::min(from.width, room_width));
  const int height = std::max(least.height, std::min(from.height, room_height));
  const int frame_width = width + margins.left + margins.right;
  const int frame_height = height + margins.top + margins.bottom;
  const int x = available.x + std::max(0, (available.width - frame_width) / 2) + margins.left;
  const int y = available.y + std::max(0, (available.height - frame_height) / 2) + margins.top;
  return {{x, y, width, height}, least};
}

}  // namespace tavro_hub
