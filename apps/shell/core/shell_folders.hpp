// Where the shell and the headless hub keep their files, by the XDG base
// directory rules: the per-user data folder "Tavro Hub" (web-view profile and
// hub data) and the configuration folder of the application identifier (the
// settings file). Resolving creates nothing: the data folders are made at the
// shell's start, the config folder by its first writer. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro_hub {

inline constexpr std::string_view kProductName = "Tavro Hub";
inline constexpr std::string_view kAppVersion = "0.1.0";
// Names the configuration folder, the autostart entry and the single-instance
// socket.
inline constexpr std::string_view kAppId = "com.tavro.hub";

struct ShellFolders {
  std::filesystem::path base_dir;  // $XDG_DATA_HOME/Tavro Hub
  std::filesystem::path webview_dir;
  std::filesystem::path hub_dir;
  std::filesystem::path config_dir;  // $XDG_CONFIG_HOME/{kAppId}
  std::filesystem::path settings_path;
};

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; the
// error text says which folder is unknown.
std::expected<std::filesystem::path, std::string> local_data_home();
// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::expected<std::filesystem::path, std::string> config_home();

std::expected<ShellFolders, std::string> resolve_shell_folders();

// Makes the base folder, `webview` and `hub` private and durable (each new
// one synced in its parent) before the web engine is given a path in them:
// the engine makes what it lacks with a plain mkdir, which a power cut can
// undo along with the pairing and the journal written inside later. The
// error names the folder and the system's reason.
std::expected<void, std::string> create_shell_folders(const ShellFolders& folders);

}  // namespace tavro_hub
