#include "apps/shell/core/gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "hub-core/util/text.hpp"

namespace tavro_hub {

bool is_software_gl_renderer(std::string_view renderer) {
  // Names only: hardware drivers print "LLVM" too (radeonsi's shader compiler,
  // VMware's SVGA3D), so the compiler's name says nothing.
  static constexpr std::array<std::string_view, 6> kSoftware{
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver"};
  const std::string lower = hub_core::ascii_lower(renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace tavro_hub
