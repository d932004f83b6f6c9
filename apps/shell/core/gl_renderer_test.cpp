/*
 * Checks is_software_gl_renderer against renderer strings. CPU rasterizer names match in any
 * letter case. GPU drivers that also name LLVM, other GPUs and the empty string count as hardware.
 */
#include "apps/shell/core/gl_renderer.hpp"

#include <gtest/gtest.h>

namespace tavro_hub {
namespace {

TEST(GlRenderer, OnlyCpuRasterizersCountAsSoftware) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"Google SwiftShader", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
      // GPU drivers that name LLVM as their shader compiler.
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1050/PCIe/SSE2", false},
      {"virgl (Intel(R) UHD Graphics 630)", false},
      {"D3D12 (Intel(R) Iris(R) Xe Graphics)", false},
      {"", false},
  };
  // SCOPED_TRACE names the renderer string in any failure, since every case shares one EXPECT_EQ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software);
  }
}

}  // namespace
}  // namespace tavro_hub
