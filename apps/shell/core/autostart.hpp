// Start at logon of the current user, kept in line with the settings: an XDG
// autostart entry "$XDG_CONFIG_HOME/autostart/{appId}.desktop" that starts the
// shell with no arguments. `sync_autostart` logs its own problems and never
// fails. Blocking file work; any thread, one caller at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavro_hub {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, std::string> is_enabled() const = 0;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path entry_path, std::filesystem::path program);

  std::expected<bool, std::string> is_enabled() const override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

  const std::filesystem::path& entry_path() const { return entry_path_; }

 private:
  std::filesystem::path entry_path_;
  std::filesystem::path program_;
};

// The entry of the user's configuration folder, or the error when it is unknown.
std::expected<std::filesystem::path, std::string> autostart_entry_path();

// The desktop entry's text; the program path quoted as the Exec key asks.
std::string autostart_entry_text(const std::filesystem::path& program);

void sync_autostart(Autostart& autostart, bool wanted);

}  // namespace tavro_hub
