#include "hub-core/platform/spooler.hpp"

namespace hub_core::platform {

std::int32_t hresult_from_win32(std::int32_t last_error) {
  if (last_error <= 0) return last_error;
  const std::uint32_t hresult = (static_cast<std::uint32_t>(last_error) & 0xFFFFu) | (7u << 16) | 0x80000000u;
  return static_cast<std::int32_t>(hresult);
}

}  // namespace hub_core::platform
