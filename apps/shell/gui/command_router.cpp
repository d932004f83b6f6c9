// The shell's IPC router (Shell::route_ipc): the grants, the page's
// arguments, the three inline commands and the task commands, whose answers
// come back to the calling page through queued calls, so the event loop never
// waits for a task.
#include <QApplication>
#include <QPointer>

#include "apps/shell/core/bar_state.hpp"
#include "apps/shell/core/hub_commands.hpp"
#include "apps/shell/core/save_settings.hpp"
#include "apps/shell/core/screens.hpp"
#include "apps/shell/gui/shell.hpp"
#include "hub-core/json/writer.hpp"

namespace tavro_hub {

namespace json = hub_core::json;
namespace asio = boost::asio;

namespace {

QString to_qstring(const std::string& text) {
  return QString::fromStdString(text);
}

void settle(IpcBridge& bridge, const QString& call_id, const CommandAnswer& answer) {
  if (answer) {
    bridge.settle(call_id, true, to_qstring(*answer));
  } else {
    bridge.settle(call_id, false, to_qstring(ipc_error_json(answer.error())));
  }
}

// Runs `work` on the runtime and hands its answer to the bridge on the main
// thread, if the page is still there.
asio::awaitable<void> answer_later(asio::awaitable<CommandAnswer> work, QPointer<IpcBridge> bridge,
                                   QString call_id) {
  CommandAnswer answer = co_await std::move(work);
  QMetaObject::invokeMethod(
      qApp,
      [bridge, call_id, answer = std::move(answer)] {
        if (bridge) settle(*bridge, call_id, answer);
      },
      Qt::QueuedConnection);
}

}  // namespace

// The window steps of a save, queued to the main thread without waiting.
class ShellSettingsEffects final : public SettingsEffects {
 public:
  ShellSettingsEffects(Shell& shell, std::filesystem::path program)
      : shell_(&shell), program_(std::move(program)) {}

  void sync_autostart(bool wanted) override { sync_autostart_entry(program_, wanted); }
  void push_bar_state() override {
    queue([](Shell& shell) {
      if (shell.main_window()) shell.main_window()->push_bar_state();
    });
  }
  void relabel_tray(Language language) override {
    queue([language](Shell& shell) { shell.relabel_tray(language); });
  }
  void navigate_till_home() override {
    queue([](Shell& shell) {
      if (shell.main_window()) shell.main_window()->navigate_till(screen::sell);
    });
  }

 private:
  template <typename F>
  void queue(F step) {
    QMetaObject::invokeMethod(
        qApp,
        [shell = shell_, step] {
          if (shell) step(*shell);
        },
        Qt::QueuedConnection);
  }
  QPointer<Shell> shell_;
  const std::filesystem::path program_;
};

namespace {

asio::awaitable<CommandAnswer> save_settings_invoke(std::shared_ptr<AppState> state,
                                                    hub_core::runtime::BlockingPool& pool,
                                                    SettingsInput input,
                                                    std::shared_ptr<ShellSettingsEffects> effects) {
  auto view = co_await save_settings(*state, pool, std::move(input), *effects);
  if (!view) co_return std::unexpected(std::move(view.error()));
  co_return settings_view_json(*view);
}

// Holds the state for the command's whole run.
asio::awaitable<CommandAnswer> keeping(std::shared_ptr<AppState> state, asio::awaitable<CommandAnswer> work) {
  (void)state;
  co_return co_await std::move(work);
}

}  // namespace

IpcHandler Shell::ipc_handler() {
  QPointer<Shell> self(this);
  return [self](IpcBridge& bridge, IpcCaller caller, const QString& command, const QString& args_json,
                const QString& call_id) {
    if (self) {
      self->route_ipc(bridge, caller, command, args_json, call_id);
    } else {
      bridge.settle(call_id, false, to_qstring(ipc_error_json("the shell is closing")));
    }
  };
}

void Shell::route_ipc(IpcBridge& bridge, IpcCaller caller, const QString& command_text,
                      const QString& args_json, const QString& call_id) {
  const std::string name = command_text.toStdString();
  // Local content only: the caller must show one of the shell's pages now.
  const bool local = bridge.shows_local_content();
  if (name == kStartWindowMove || name == kToggleWindowMaximize) {
    if (!local || caller != IpcCaller::TitleBar || !main_window_) {
      bridge.settle(call_id, false, to_qstring(ipc_error_json(ipc_refusal(name))));
      return;
    }
    if (name == kStartWindowMove) {
      main_window_->start_system_move();
    } else {
      main_window_->toggle_maximized();
    }
    bridge.settle(call_id, true, QStringLiteral("null"));
    return;
  }
  const auto command = parse_ipc_command(name);
  if (!command || !local || !ipc_command_granted(*command, caller)) {
    bridge.settle(call_id, false, to_qstring(ipc_error_json(ipc_refusal(name))));
    return;
  }
  auto args = parse_ipc_arguments(name, args_json.toStdString());
  if (!args) {
    bridge.settle(call_id, false, to_qstring(ipc_error_json(args.error())));
    return;
  }
  switch (*command) {
    case IpcCommand::BarState: {
      const BarState state = main_window_ ? main_window_->build_bar_state() : BarState{};
      bridge.settle(call_id, true, to_qstring(serialize_bar_state(state)));
      return;
    }
    case IpcCommand::BarAction: {
      auto action_id = string_argument(name, *args, "action");
      if (!action_id) {
        bridge.settle(call_id, false, to_qstring(ipc_error_json(action_id.error())));
        return;
      }
      const auto action = parse_title_bar_action(*action_id);
      if (!action) {
        bridge.settle(call_id, false, to_qstring(ipc_error_json("UNKNOWN_ACTION")));
        return;
      }
      perform_bar_action(*action);
      bridge.settle(call_id, true, QStringLiteral("null"));
      return;
    }
    case IpcCommand::GetSettings:
      bridge.settle(call_id, true, to_qstring(settings_view_json(state_->settings_view())));
      return;
    default: run_task_command(bridge, call_id, *command, std::move(*args)); return;
  }
}

void Shell::run_task_command(IpcBridge& bridge, const QString& call_id, IpcCommand command,
                             std::optional<json::Value> args) {
  const std::string name(ipc_command_name(command));
  auto refuse = [&](const std::string& text) {
    bridge.settle(call_id, false, to_qstring(ipc_error_json(text)));
  };
  HubController& hub = state_->hub;
  std::optional<asio::awaitable<CommandAnswer>> work;
  switch (command) {
    case IpcCommand::SaveSettings: {
      auto input_value = value_argument(name, args, "input");
      if (!input_value) return refuse(input_value.error());
      auto input = settings_input_from_value(std::move(*input_value));
      if (!input) return refuse("invalid args input for command save_settings: " + input.error());
      work.emplace(save_settings_invoke(state_, runtime_.pool(), std::move(*input),
                                        std::make_shared<ShellSettingsEffects>(*this, autostart_program_)));
      break;
    }
    case IpcCommand::HubStatus: work.emplace(hub_status(hub)); break;
    case IpcCommand::HubPair: {
      auto code = string_argument(name, args, "code");
      if (!code) return refuse(code.error());
      work.emplace(hub_pair(hub, std::move(*code)));
      break;
    }
    case IpcCommand::HubPrintJobs: work.emplace(hub_print_jobs(hub)); break;
    case IpcCommand::HubDiscoverPrinters: work.emplace(hub_discover_printers(hub)); break;
    case IpcCommand::HubResolveUnknown: {
      auto job_id = string_argument(name, args, "jobId");
      if (!job_id) return refuse(job_id.error());
      auto printed = bool_argument(name, args, "printed");
      if (!printed) return refuse(printed.error());
      work.emplace(hub_resolve_unknown(hub, std::move(*job_id), *printed));
      break;
    }
    case IpcCommand::FirewallStatus:
      work.emplace(firewall_status_command(runtime_.pool(), system_process_runner()));
      break;
    case IpcCommand::FirewallAllow:
      work.emplace(
          firewall_allow_command(hub, runtime_.pool(), system_process_runner(), system_elevated_runner()));
      break;
    default: return refuse(ipc_refusal(name));
  }
  runtime_.spawn(answer_later(keeping(state_, std::move(*work)), QPointer<IpcBridge>(&bridge), call_id));
}

}  // namespace tavro_hub
