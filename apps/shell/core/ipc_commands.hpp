// The command set the embedded pages reach the shell through, and who may call
// what: the title bar (by its view) gets the bar's commands and the hub
// status, the settings window the settings, hub and firewall commands; the
// Till gets nothing. A grant holds only while the caller shows a page of the
// shell's own. Also the readers of the page's named arguments, whose refusals
// are the router's own texts, never one of the system's codes. Pure
// functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hub-core/json/value.hpp"

namespace tavro_hub {

enum class IpcCommand : std::uint8_t {
  BarState,
  BarAction,
  GetSettings,
  SaveSettings,
  HubStatus,
  HubPair,
  HubPrintJobs,
  HubDiscoverPrinters,
  HubResolveUnknown,
  FirewallStatus,
  FirewallAllow,
};

inline constexpr std::array<std::string_view, 11> kIpcCommandNames{
    "bar_state",           "bar_action",      "get_settings",   "save_settings",
    "hub_status",          "hub_pair",        "hub_print_jobs", "hub_discover_printers",
    "hub_resolve_unknown", "firewall_status", "firewall_allow"};

enum class IpcCaller : std::uint8_t { TitleBar, Settings, Till };

// Exact names only.
std::optional<IpcCommand> parse_ipc_command(std::string_view name);
std::string_view ipc_command_name(IpcCommand command);
bool ipc_command_granted(IpcCommand command, IpcCaller caller);
// Inline commands answer on the main thread; the others run as tasks.
bool ipc_command_inline(IpcCommand command);

// The framework's window operations behind the title bar's drag region, also
// granted to the title bar alone.
inline constexpr std::string_view kStartWindowMove = "window:start-move";
inline constexpr std::string_view kToggleWindowMaximize = "window:toggle-maximize";

// The refusal of a call the grants do not cover.
std::string ipc_refusal(std::string_view command);

// The page's argument object: none for "" (a call without arguments),
// else it must be a JSON object.
std::expected<std::optional<hub_core::json::Value>, std::string> parse_ipc_arguments(std::string_view command,
                                                                                     std::string_view text);
std::expected<std::string, std::string> string_argument(std::string_view command,
                                                        const std::optional<hub_core::json::Value>& args,
                                                        std::string_view key);
std::expected<bool, std::string> bool_argument(std::string_view command,
                                               const std::optional<hub_core::json::Value>& args,
                                               std::string_view key);
// The member itself, any type (the command reads it further).
std::expected<hub_core::json::Value, std::string> value_argument(
    std::string_view command, const std::optional<hub_core::json::Value>& args, std::string_view key);

// An error text as the page receives it: a JSON string.
std::string ipc_error_json(std::string_view text);

}  // namespace tavro_hub
