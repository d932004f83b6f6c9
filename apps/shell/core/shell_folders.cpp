/*
 * Resolves the shell's data and configuration folders from the XDG variables or HOME, and creates
 * the data folders as private, durable ones. Resolving only joins paths; creating stops at the
 * first folder that fails.
 */
#include "apps/shell/core/shell_folders.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "hub-core/util/durable_folder.hpp"

namespace tavro_hub {
namespace fs = std::filesystem;

namespace {

// The XDG rule: an unset, empty or relative value is ignored.
std::expected<fs::path, std::string> xdg_folder(const char* variable, const fs::path& under_home,
                                                std::string_view what) {
  // A relative XDG value falls through to HOME, which must itself be set and absolute.
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
    fs::path path(value);
    if (path.is_absolute()) return path;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    fs::path path(home);
    if (path.is_absolute()) return path / under_home;
  }
  // For config_home this reads "unknown path: no configuration folder".
  return std::unexpected(std::string("unknown path: no ") + std::string(what) + " folder");
}

}  // namespace

std::expected<fs::path, std::string> local_data_home() {
  // With XDG_DATA_HOME unset and HOME=/home/u this gives /home/u/.local/share, and the base folder
  // becomes /home/u/.local/share/Tavro Hub.
  return xdg_folder("XDG_DATA_HOME", fs::path(".local") / "share", "local application-data");
}

std::expected<fs::path, std::string> config_home() {
  return xdg_folder("XDG_CONFIG_HOME", ".config", "configuration");
}

std::expected<ShellFolders, std::string> resolve_shell_folders() {
  auto data = local_data_home();
  if (!data) return std::unexpected(std::move(data.error()));
  auto config = config_home();
  if (!config) return std::unexpected(std::move(config.error()));
  ShellFolders folders;
  folders.base_dir = *data / kProductName;
  folders.webview_dir = folders.base_dir / "webview";
  folders.hub_dir = folders.base_dir / "hub";
  folders.config_dir = *config / kAppId;
  folders.settings_path = folders.config_dir / "settings.json";
  return folders;
}

std::expected<void, std::string> create_shell_folders(const ShellFolders& folders) {
  // The base folder comes first, so the two children are made inside a folder already created the
  // same way.
  for (const fs::path& folder : {folders.base_dir, folders.webview_dir, folders.hub_dir}) {
    if (auto made = hub_core::create_private_folders(folder); !made) {
      return std::unexpected(fmt::format("could not create {}: {}", folder.string(), made.error().message()));
    }
  }
  return {};
}

}  // namespace tavro_hub
