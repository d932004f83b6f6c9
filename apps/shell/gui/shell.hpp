// The desktop shell's assembly: `start_core` resolves and makes the folders,
// loads the settings, builds `AppState`, brings up the web engine's profiles
// and spawns the hub start without waiting for it; `setup` (after
// `start_core`, which it runs itself when it has not run) builds the main
// window and the tray icon and syncs start at logon; `stop_for_exit` runs
// after the event loop has ended and blocks until the hub core has stopped.
// `run` is the program: single instance, application object, the hub start,
// setup, event loop, exit: the hub core starts while the windows and the
// Till's page load.
// Main thread only; the hub work runs on the runtime's threads.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "apps/shell/core/app_state.hpp"
#include "apps/shell/core/bar_action.hpp"
#include "apps/shell/core/hub_controller.hpp"
#include "apps/shell/core/ipc_commands.hpp"
#include "apps/shell/core/shell_runtime.hpp"
#include "apps/shell/gui/ipc_bridge.hpp"
#include "apps/shell/gui/main_window.hpp"
#include "apps/shell/gui/settings_window.hpp"
#include "apps/shell/gui/web_pages.hpp"

namespace tavro_hub {

struct ShellOptions {
  HubControllerOptions hub;
  // The program the autostart entry starts; none: this process's own.
  std::optional<std::filesystem::path> program;
};

class Shell : public QObject {
  Q_OBJECT

 public:
  Shell(ShellRuntime& runtime, ShellOptions options);
  ~Shell() override;

  // Needs the application object: the web engine comes up first.
  std::expected<void, std::string> start_core();
  std::expected<void, std::string> setup();
  void show_main_window();
  // Returns at once; the window opens from the event loop.
  void open_settings_window();
  void perform_bar_action(BarAction action);
  void stop_for_exit();

  // The IPC router: grants, arguments, then the command inline or as a task
  // whose answer comes back through a queued call.
  void route_ipc(IpcBridge& bridge, IpcCaller caller, const QString& command, const QString& args_json,
                 const QString& call_id);
  // The router as the bridges take it.
  IpcHandler ipc_handler();
  // A new menu in `language`; nothing when there is no tray icon.
  void relabel_tray(Language language);

  const std::shared_ptr<AppState>& state() const { return state_; }
  MainWindow* main_window() const { return main_window_.get(); }
  SettingsWindow* settings_window() const { return settings_window_.data(); }
  // None when the session has no tray.
  QSystemTrayIcon* tray() const { return tray_.get(); }
  QMenu* tray_menu() const { return tray_menu_.get(); }

 private:
  void show_settings_window();
  void setup_tray();
  void on_menu_event(QAction* item);
  void on_tray_icon_event(QSystemTrayIcon::ActivationReason reason);
  void run_task_command(IpcBridge& bridge, const QString& call_id, IpcCommand command,
                        std::optional<hub_core::json::Value> args);

  ShellRuntime& runtime_;
  ShellOptions options_;
  std::shared_ptr<AppState> state_;
  std::filesystem::path config_dir_;
  std::filesystem::path autostart_program_;
  // Before the windows: their pages must go first.
  std::unique_ptr<WebProfiles> profiles_;
  std::unique_ptr<MainWindow> main_window_;
  QPointer<SettingsWindow> settings_window_;
  // The icon refers to its menu: the menu goes last.
  std::unique_ptr<QMenu> tray_menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

// Start at logon for `program` as `wanted` says; logs its own problems.
// Blocking file work, any thread.
void sync_autostart_entry(const std::filesystem::path& program, bool wanted);

// The whole program; ends the process.
[[noreturn]] void run();

}  // namespace tavro_hub
