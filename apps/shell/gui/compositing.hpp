// How the web views reach the screen. Where OpenGL can only rasterize on the
// CPU (a virtual display, a PC without a GPU driver) the engine already draws
// its pages without a GPU; composing them through the emulated GL as well only
// adds work to the start: loading Mesa's rasterizer and its compiler in the
// application object, then shader compilation on the GUI thread, which holds
// back the Till's first navigation. There the views compose in software:
// without any GPU device the platform loads no GL at all; with one, the
// renderer of the engine's shared context decides. With a GPU, or when the
// user has chosen a scene graph backend or GL integration through Qt's
// environment, nothing changes.
//
// Main thread, in the order of the two calls.
#pragma once

namespace tavro_hub {

class Composition {
 public:
  // Before the application object.
  void choose_before_application();
  // After it, before the first web profile or view.
  void choose_after_application();

 private:
  bool gl_left_out_ = false;
};

}  // namespace tavro_hub
