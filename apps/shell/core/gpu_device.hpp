// Whether the machine has a GPU device a GL driver could open: a DRM node
// (`dri/card*`, `dri/renderD*`), NVIDIA's control node or WSL's `dxg`, below
// the device folder `dev`. Without one, GL can only rasterize on the CPU.
// Blocking file-system look-ups, any thread.
#pragma once

#include <filesystem>

namespace tavro_hub {

bool has_gpu_device(const std::filesystem::path& dev = "/dev");

}  // namespace tavro_hub
