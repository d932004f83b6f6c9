#include "apps/shell/gui/compositing.hpp"

#include <fmt/format.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <optional>
#include <string>

#include "apps/shell/core/gl_renderer.hpp"
#include "apps/shell/core/gpu_device.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::shell");
  return logger;
}

constexpr const char* kGlIntegration = "QT_XCB_GL_INTEGRATION";

bool user_chose_backend() {
  for (const char* chosen : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QMLSCENE_DEVICE"}) {
    if (!qEnvironmentVariableIsEmpty(chosen)) return true;
  }
  return false;
}

// The renderer of the context the web engine shares its own with; none when
// there is no such context or it cannot be made current.
std::optional<std::string> shared_gl_renderer() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (shared == nullptr) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  if (!surface.isValid() || !shared->makeCurrent(&surface)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(shared->functions()->glGetString(GL_RENDERER));
  std::optional<std::string> renderer;
  if (text != nullptr) renderer = std::string(text);
  shared->doneCurrent();
  return renderer;
}

}  // namespace

void Composition::choose_before_application() {
  if (user_chose_backend() || qEnvironmentVariableIsSet(kGlIntegration) || has_gpu_device()) return;
  // Read by the X11 platform while the application object is made; taken
  // back after, so that no child process inherits it.
  qputenv(kGlIntegration, "none");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  gl_left_out_ = true;
  log().info("no GPU device; the web views compose in software, without OpenGL");
}

void Composition::choose_after_application() {
  if (gl_left_out_) {
    qunsetenv(kGlIntegration);
    return;
  }
  if (user_chose_backend()) return;
  const auto renderer = shared_gl_renderer();
  if (!renderer || !is_software_gl_renderer(*renderer)) return;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  log().info(fmt::format("OpenGL renders on the CPU ({}); the web views compose in software", *renderer));
}

}  // namespace tavro_hub
