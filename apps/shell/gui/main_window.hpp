// The main window: frameless, closed only to hide (the tray's quit ends the
// program), with its size, position and maximized state kept across runs in
// a file of the configuration folder. Main thread only.
#pragma once

#include <QWidget>
#include <filesystem>

namespace tavro_hub {

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(std::filesystem::path state_path);

  // Restores the kept geometry and shows the window, whatever visibility was
  // kept; full screen exactly when `open_full_screen`.
  void restore_and_show(bool open_full_screen);
  void save_state() const;
  // Shows, unminimizes and focuses.
  void show_and_focus();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::filesystem::path state_path_;
};

}  // namespace tavro_hub
