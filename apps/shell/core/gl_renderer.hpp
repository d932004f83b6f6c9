// Whether an OpenGL renderer string (GL_RENDERER) names a rasterizer that
// runs on the CPU rather than a GPU: Mesa's llvmpipe, softpipe and swrast,
// SwiftShader, and the basic render driver behind WSL's D3D12 layer. An empty
// or unknown string counts as a GPU. Pure function, any thread.
#pragma once

#include <string_view>

namespace tavro_hub {

bool is_software_gl_renderer(std::string_view renderer);

}  // namespace tavro_hub
