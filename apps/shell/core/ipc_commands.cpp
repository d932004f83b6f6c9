#include "apps/shell/core/ipc_commands.hpp"

#include <fmt/format.h>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"

namespace tavro_hub {

namespace json = hub_core::json;

std::optional<IpcCommand> parse_ipc_command(std::string_view name) {
  for (std::size_t i = 0; i < kIpcCommandNames.size(); ++i) {
    if (kIpcCommandNames[i] == name) return static_cast<IpcCommand>(i);
  }
  return std::nullopt;
}

std::string_view ipc_command_name(IpcCommand command) {
  return kIpcCommandNames.at(static_cast<std::size_t>(command));
}

bool ipc_command_granted(IpcCommand command, IpcCaller caller) {
  switch (caller) {
    case IpcCaller::TitleBar:
      return command == IpcCommand::BarState || command == IpcCommand::BarAction ||
             command == IpcCommand::HubStatus;
    case IpcCaller::Settings: return command != IpcCommand::BarState && command != IpcCommand::BarAction;
    case IpcCaller::Till: return false;
  }
  return false;
}

bool ipc_command_inline(IpcCommand command) {
  return command == IpcCommand::BarState || command == IpcCommand::BarAction ||
         command == IpcCommand::GetSettings;
}

std::string ipc_refusal(std::string_view command) {
  return fmt::format("command {} not allowed here", json::json_value_to_text(json::Value(command)));
}

std::expected<std::optional<json::Value>, std::string> parse_ipc_arguments(std::string_view command,
                                                                           std::string_view text) {
  if (text.empty()) return std::optional<json::Value>();
  auto value = json::parse_json(text);
  if (!value || !value->is_object()) {
    return std::unexpected(fmt::format("invalid args for command {}: expected an object", command));
  }
  return std::optional<json::Value>(std::move(*value));
}

namespace {

std::expected<const json::Value*, std::string> member(std::string_view command,
                                                      const std::optional<json::Value>& args,
                                                      std::string_view key) {
  const json::Value* found = args && args->is_object() ? args->as_object().find(key) : nullptr;
  if (found == nullptr)
    return std::unexpected(fmt::format("command {} missing required key {}", command, key));
  return found;
}

}  // namespace

std::expected<std::string, std::string> string_argument(std::string_view command,
                                                        const std::optional<json::Value>& args,
                                                        std::string_view key) {
  auto found = member(command, args, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!(*found)->is_string()) {
    return std::unexpected(fmt::format("invalid args {} for command {}: expected a string", key, command));
  }
  return (*found)->as_string();
}

std::expected<bool, std::string> bool_argument(std::string_view command,
                                               const std::optional<json::Value>& args, std::string_view key) {
  auto found = member(command, args, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!(*found)->is_bool()) {
    return std::unexpected(fmt::format("invalid args {} for command {}: expected a boolean", key, command));
  }
  return (*found)->as_bool();
}

std::expected<json::Value, std::string> value_argument(std::string_view command,
                                                       const std::optional<json::Value>& args,
                                                       std::string_view key) {
  auto found = member(command, args, key);
  if (!found) return std::unexpected(std::move(found.error()));
  return **found;
}

std::string ipc_error_json(std::string_view text) {
  return json::json_value_to_text(json::Value(text));
}

}  // namespace tavro_hub
