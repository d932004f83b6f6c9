#include "apps/shell/core/till_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavro_hub {

std::uint32_t bar_height(double scale, std::uint32_t window_height) {
  double s = std::round(scale * 40.0);
  if (!(s >= 0)) s = 0;  // NaN and negatives
  s = std::min(s, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return std::min(static_cast<std::uint32_t>(s), window_height);
}

double reveal_band_height(double scale) {
  return std::max(std::round(scale * 4.0), 1.0);
}

TillAndBar place_till_and_bar(double scale, std::uint32_t width, std::uint32_t height, bool full_screen,
                              bool bar_revealed) {
  const std::uint32_t bar = bar_height(scale, height);
  const std::uint32_t top = full_screen ? 0 : bar;
  TillAndBar out;
  out.till = {0, top, width, height - top};
  out.bar = {0, 0, width, bar};
  out.bar_shown = !full_screen || bar_revealed;
  return out;
}

bool next_bar_revealed(bool revealed, const PointerInWindow* pointer, double scale, std::uint32_t width,
                       std::uint32_t height) {
  if (pointer == nullptr || pointer->y < 0 || pointer->x < 0 || pointer->x >= width) return false;
  const double threshold =
      revealed ? static_cast<double>(bar_height(scale, height)) : reveal_band_height(scale);
  return pointer->y < threshold;
}

}  // namespace tavro_hub
