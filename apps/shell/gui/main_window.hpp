// The main window: frameless, holding the Till (the web application) and the
// title bar (an embedded page) laid out in physical pixels, the bar across the
// top, or in full screen over the Till while the pointer rests at the top
// edge. A close only hides it (or, without a tray to bring it back, also ends
// the event loop with status 0); its size, position and maximized state are
// kept across runs in a file of the configuration folder.
//
// Main thread only. Work from other threads reaches it through queued calls
// (`spawn_push_bar_state`), never by waiting on the event loop, which is
// blocked at exit while the hub core stops.
#pragma once

#include <QTimer>
#include <QWidget>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "apps/shell/core/app_state.hpp"
#include "apps/shell/core/bar_action.hpp"
#include "apps/shell/core/bar_state.hpp"
#include "apps/shell/core/till_layout.hpp"
#include "apps/shell/gui/ipc_bridge.hpp"

class QWebEngineView;
class QWebEngineLoadingInfo;

namespace tavro_hub {

struct WebProfiles;
class FunctionKeyFilter;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Fails when the default screen URL does not parse.
  // `ipc` answers the title bar's calls.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(std::shared_ptr<AppState> state,
                                                                        WebProfiles& profiles,
                                                                        std::filesystem::path state_path,
                                                                        IpcHandler ipc);
  ~MainWindow() override;

  // Restores the kept geometry and shows the window, whatever visibility was
  // kept; full screen exactly when `open_full_screen`.
  void restore_and_show(bool open_full_screen);
  void save_state() const;
  // Shows, unminimizes and focuses.
  void show_and_focus();
  // For a session without a tray, where nothing else could end the program.
  void set_close_quits(bool quits) { close_quits_ = quits; }

  void place_till_and_bar();
  void update_bar_reveal();
  BarState build_bar_state() const;
  void push_bar_state();
  // Queued to the main thread; callable from any thread.
  void spawn_push_bar_state();

  void navigate_till(std::size_t screen);
  // `retry_failed`: the offline page says the last try did not get through.
  void open_offline_page(bool retry_failed = false);
  void reload_till();
  void toggle_full_screen();
  void toggle_maximized();
  void focus_till();
  // The framework's window operations behind the title bar's drag region.
  void start_system_move();

  QWebEngineView* till() const { return till_.get(); }
  QWebEngineView* title_bar() const { return title_bar_.get(); }

 Q_SIGNALS:
  // A function key in either view.
  void action_requested(BarAction action);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  MainWindow(std::shared_ptr<AppState> state, WebProfiles& profiles, std::filesystem::path state_path,
             IpcHandler ipc);

  void on_till_loading(const QWebEngineLoadingInfo& info);
  void on_web_message(const QString& source, const QString& json);
  double scale() const;
  QRect to_logical(const ViewRect& rect) const;

  std::shared_ptr<AppState> state_;
  std::filesystem::path state_path_;
  std::unique_ptr<QWebEngineView> till_;
  std::unique_ptr<QWebEngineView> title_bar_;
  FunctionKeyFilter* keys_;
  QTimer reveal_timer_;
  bool watching_screen_ = false;
  // The Till's last page that loaded was the offline page.
  bool offline_shown_ = false;
  bool close_quits_ = false;
};

}  // namespace tavro_hub
