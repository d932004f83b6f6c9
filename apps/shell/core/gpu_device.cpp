#include "apps/shell/core/gpu_device.hpp"

#include <string>
#include <system_error>

namespace tavro_hub {

namespace fs = std::filesystem;

bool has_gpu_device(const fs::path& dev) {
  std::error_code ec;
  for (const char* node : {"nvidiactl", "nvidia0", "dxg"}) {
    if (fs::exists(dev / node, ec)) return true;
  }
  for (fs::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("card") || name.starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace tavro_hub
