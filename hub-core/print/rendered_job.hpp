// The complete printer byte stream (ESC/POS or TSPL) of one rendered job: what
// the layouts make and the print service sends unchanged.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace hub_core::print {

struct RenderedJob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RenderedJob&, const RenderedJob&) = default;
};

// ESC p 0 25 250: pulse drawer pin 2, 50 ms on, 500 ms off.
inline constexpr std::uint8_t kDrawerKick[] = {0x1B, 0x70, 0x00, 0x19, 0xFA};
// ESC @.
inline constexpr std::uint8_t kEscPosInit[] = {0x1B, 0x40};
// GS V 66 0: feed to the cutter and cut.
inline constexpr std::uint8_t kFeedAndCut[] = {0x1D, 0x56, 0x42, 0x00};

}  // namespace hub_core::print
