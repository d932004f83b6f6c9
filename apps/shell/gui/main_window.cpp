#include "apps/shell/gui/main_window.hpp"

#include <QCloseEvent>
#include <QFile>

#include "apps/shell/core/shell_folders.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::shell");
  return logger;
}

// Qt's geometry record is a few dozen bytes; anything far larger is not one.
constexpr qint64 kMaxStateBytes = 4096;

}  // namespace

MainWindow::MainWindow(std::filesystem::path state_path) : state_path_(std::move(state_path)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QString::fromUtf8(kProductName.data(), static_cast<qsizetype>(kProductName.size())));
  setWindowFlag(Qt::FramelessWindowHint);
  resize(1280, 800);
}

void MainWindow::restore_and_show(bool open_full_screen) {
  QFile file(QString::fromStdString(state_path_.string()));
  if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxStateBytes) {
    // An unusable record leaves the default geometry.
    restoreGeometry(file.read(kMaxStateBytes));
  }
  Qt::WindowStates state = windowState() & ~(Qt::WindowFullScreen | Qt::WindowMinimized);
  if (open_full_screen) state |= Qt::WindowFullScreen;
  setWindowState(state);
  show();
}

void MainWindow::save_state() const {
  const QByteArray bytes = saveGeometry();
  auto temp = state_path_;
  temp += ".tmp";
  auto saved = hub_core::replace_file(state_path_, temp, std::string_view(bytes.constData(), bytes.size()));
  if (!saved) log().warn(fmt::format("could not save the window state: {}", saved.error()));
}

void MainWindow::show_and_focus() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

}  // namespace tavro_hub
