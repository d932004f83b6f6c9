#include "apps/shell/gui/shell.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "apps/shell/core/autostart.hpp"
#include "apps/shell/core/screens.hpp"
#include "apps/shell/core/settings.hpp"
#include "apps/shell/core/shell_folders.hpp"
#include "apps/shell/core/tray_menu.hpp"
#include "apps/shell/gui/app_icon.hpp"
#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/gui/compositing.hpp"
#include "apps/shell/gui/quit_signals.hpp"
#include "apps/shell/gui/single_instance.hpp"
#include "apps/shell/gui/tray.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace tavro_hub {
namespace fs = std::filesystem;

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::shell");
  return logger;
}

const hub_core::logging::Logger& tray_log() {
  static const hub_core::logging::Logger logger("tavro_hub::tray");
  return logger;
}

// Read once, kept unchecked; text that is not UTF-8 counts as unset.
std::optional<std::string> read_origin_override() {
  const char* value = std::getenv("TAVRO_HUB_ORIGIN");
  if (value == nullptr || !hub_core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

boost::asio::awaitable<void> start_hub_for(std::shared_ptr<AppState> state) {
  std::string origin = state->effective_origin();
  co_await state->hub.start_hub(std::move(origin), state->hub_dir);
}

}  // namespace

Shell::Shell(ShellRuntime& runtime, ShellOptions options) : runtime_(runtime), options_(std::move(options)) {}

Shell::~Shell() {
  tray_.reset();
  delete settings_window_.data();
  main_window_.reset();
}

std::expected<void, std::string> Shell::start_core() {
  auto folders = resolve_shell_folders();
  if (!folders) return std::unexpected(std::move(folders.error()));
  if (auto made = create_shell_folders(*folders); !made) return made;
  Settings settings = load_settings(folders->settings_path);
  state_ = std::make_shared<AppState>(
      AppPaths{folders->settings_path, folders->webview_dir, folders->hub_dir}, read_origin_override(),
      std::move(settings), runtime_.executor(), runtime_.pool(), options_.hub);
  config_dir_ = folders->config_dir;
  // The web engine writes the process environment as it comes up, and a
  // getenv on another thread (the hub core's libraries read it) can then read
  // an array already freed; so the engine is up before the hub's threads run.
  profiles_ = std::make_unique<WebProfiles>(state_->webview_dir, till_user_agent());
  runtime_.spawn(start_hub_for(state_));
  return {};
}

std::expected<void, std::string> Shell::setup() {
  if (!state_) {
    if (auto started = start_core(); !started) return started;
  }
  // Before any window: the windows and the tray take the application's icon.
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(application_icon());
  auto window = MainWindow::create(state_, *profiles_, config_dir_ / "window-state", ipc_handler());
  if (!window) return std::unexpected(std::move(window.error()));
  main_window_ = std::move(*window);
  connect(main_window_.get(), &MainWindow::action_requested, this, &Shell::perform_bar_action);
  main_window_->restore_and_show(state_->settings_snapshot().open_full_screen);
  main_window_->focus_till();
  setup_tray();

  autostart_program_ =
      options_.program ? *options_.program : fs::path(QCoreApplication::applicationFilePath().toStdString());
  sync_autostart_entry(autostart_program_, state_->settings_snapshot().start_with_windows);

  return {};
}

void sync_autostart_entry(const fs::path& program, bool wanted) {
  auto entry = autostart_entry_path();
  if (!entry) {
    log().warn(fmt::format("could not read start with Windows: {}", entry.error()));
    return;
  }
  XdgAutostart autostart(*entry, program);
  sync_autostart(autostart, wanted);
}

void Shell::setup_tray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_log().warn("no system tray on this desktop; closing the main window quits Tavro Hub");
    main_window_->set_close_quits(true);
    return;
  }
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setToolTip(QString::fromUtf8(kTrayTooltip.data(), static_cast<qsizetype>(kTrayTooltip.size())));
  relabel_tray(state_->settings_snapshot().language);
  connect(tray_.get(), &QSystemTrayIcon::activated, this, &Shell::on_tray_icon_event);
  if (const QIcon icon = QApplication::windowIcon(); !icon.isNull()) tray_->setIcon(icon);
  tray_->show();
}

void Shell::relabel_tray(Language language) {
  if (!tray_) return;
  auto menu = build_tray_menu(language);
  connect(menu.get(), &QMenu::triggered, this, &Shell::on_menu_event);
  tray_->setContextMenu(menu.get());
  tray_menu_ = std::move(menu);
}

void Shell::on_menu_event(QAction* item) {
  if (const auto action = parse_bar_action(item->data().toString().toStdString()))
    perform_bar_action(*action);
}

// A left click; on this platform the menu opens on a right click by itself.
void Shell::on_tray_icon_event(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) show_main_window();
}

void Shell::show_main_window() {
  if (main_window_) main_window_->show_and_focus();
}

void Shell::open_settings_window() {
  QMetaObject::invokeMethod(this, &Shell::show_settings_window, Qt::QueuedConnection);
}

void Shell::show_settings_window() {
  if (settings_window_.isNull()) {
    // On the main window's screen, hidden or not.
    settings_window_ = new SettingsWindow(*profiles_->pages, state_->settings_snapshot().language,
                                          ipc_handler(), main_window_->screen());
  }
  settings_window_->show();
  settings_window_->raise();
  settings_window_->activateWindow();
}

// The five plain navigation actions carry the number of their screen.
static_assert(static_cast<std::size_t>(BarAction::NavTill) == screen::sell &&
              static_cast<std::size_t>(BarAction::NavCounter) == screen::counter &&
              static_cast<std::size_t>(BarAction::NavOrders) == screen::returns &&
              static_cast<std::size_t>(BarAction::NavShifts) == screen::shifts &&
              static_cast<std::size_t>(BarAction::NavPrinters) == screen::printers);

void Shell::perform_bar_action(BarAction action) {
  if (!main_window_) return;
  switch (action) {
    case BarAction::NavTill:
    case BarAction::NavCounter:
    case BarAction::NavOrders:
    case BarAction::NavShifts:
    case BarAction::NavPrinters: main_window_->navigate_till(static_cast<std::size_t>(action)); break;
    case BarAction::NavSyncReview:
      if (state_->sync_review().visible) main_window_->navigate_till(screen::sync_review);
      break;
    case BarAction::Settings: open_settings_window(); break;
    case BarAction::Reload: main_window_->reload_till(); break;
    case BarAction::FullScreen: main_window_->toggle_full_screen(); break;
    case BarAction::TrayOpen: main_window_->show_and_focus(); break;
    case BarAction::TrayQuit: QCoreApplication::exit(0); break;
    case BarAction::WindowMinimize: main_window_->showMinimized(); break;
    case BarAction::WindowMaximize: main_window_->toggle_maximized(); break;
    case BarAction::WindowClose: main_window_->close(); break;
  }
}

void Shell::stop_for_exit() {
  if (main_window_) main_window_->save_state();
  if (state_) runtime_.block_on(state_->hub.stop_hub());
}

void run() {
  hub_core::logging::install_default_subscriber();

  SingleInstance instance(default_instance_paths());
  switch (instance.claim()) {
    case SingleInstance::Claim::First: break;
    case SingleInstance::Claim::HandedOver: std::_Exit(0);
    case SingleInstance::Claim::Unreachable:
      log().error("another Tavro Hub is running but does not answer");
      std::cout.flush();
      std::_Exit(1);
  }

  // Lives until the process ends: a hub core that overran its stop limit is
  // left behind rather than joined.
  auto* runtime = new ShellRuntime();
  Shell shell(*runtime, {});

  // The program reads no arguments, Qt's own included.
  static char program_name[] = "tavro-hub-shell";
  static char* arguments[] = {program_name, nullptr};
  static int argument_count = 1;
  register_app_scheme();
  Composition composition;
  composition.choose_before_application();
  QApplication app(argument_count, arguments);
  QApplication::setApplicationName(QString::fromUtf8(kProductName.data(), kProductName.size()));
  QApplication::setApplicationVersion(QString::fromUtf8(kAppVersion.data(), kAppVersion.size()));
  QApplication::setQuitOnLastWindowClosed(false);
  composition.choose_after_application();
  // The hub core starts on the runtime's threads once the web engine is up,
  // while the windows and the Till's page come up here.
  if (auto started = shell.start_core(); !started) {
    log().error(fmt::format("could not start Tavro Hub: {}", started.error()));
    std::cout.flush();
    std::_Exit(1);
  }

  if (!instance.listen()) log().warn("could not listen for a second launch; it will not reach this one");
  QObject::connect(&instance, &SingleInstance::second_instance, &shell, &Shell::show_main_window);
  QuitOnSignals quit_on_signals;

  if (auto ready = shell.setup(); !ready) {
    log().error(fmt::format("could not start Tavro Hub: {}", ready.error()));
    std::cout.flush();
    std::_Exit(1);
  }
  const int status = QApplication::exec();
  shell.stop_for_exit();
  std::cout.flush();
  std::_Exit(status);
}

}  // namespace tavro_hub
