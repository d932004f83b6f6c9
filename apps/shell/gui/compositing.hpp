// How the web views reach the screen. Where OpenGL rasterizes on the CPU (a
// virtual display, a PC without a GPU driver) the engine already draws its
// pages without a GPU; composing them through the emulated GL as well only
// adds work, chiefly shader compilation on the GUI thread, which holds back
// the Till's first navigation on a cold start. There the views compose in
// software; with a GPU, or when the user has chosen a scene graph backend
// through Qt's environment, nothing changes.
//
// After the application object, before the first web profile or view. Main
// thread.
#pragma once

namespace tavro_hub {

void compose_in_software_under_software_gl();

}  // namespace tavro_hub
