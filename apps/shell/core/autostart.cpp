#include "apps/shell/core/autostart.hpp"

#include <fmt/format.h>

#include <system_error>

#include "apps/shell/core/shell_folders.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace fs = std::filesystem;

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::shell");
  return logger;
}

// A double-quoted Exec argument. The Exec rules put a backslash before '"',
// '`', '$' and the backslash inside quotes; the file's string rules then write each
// backslash as two. '%' is doubled because Exec reads field codes.
std::string quoted_exec_argument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
    } else if (c == '\\') {
      out += "\\\\\\";
    } else if (c == '%') {
      out.push_back('%');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path entry_path, fs::path program)
    : entry_path_(std::move(entry_path)), program_(std::move(program)) {}

std::expected<bool, std::string> XdgAutostart::is_enabled() const {
  std::error_code ec;
  const auto status = fs::status(entry_path_, ec);
  if (ec && status.type() != fs::file_type::not_found) return std::unexpected(ec.message());
  return fs::exists(status);
}

std::expected<void, std::string> XdgAutostart::enable() {
  fs::path temp = entry_path_;
  temp += ".tmp";
  // The desktop's session manager reads the entry, as any user's program may.
  return hub_core::replace_file(entry_path_, temp, autostart_entry_text(program_),
                                {.mode = hub_core::kReadableByAllFileMode});
}

std::expected<void, std::string> XdgAutostart::disable() {
  std::error_code ec;
  fs::remove(entry_path_, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<fs::path, std::string> autostart_entry_path() {
  auto config = config_home();
  if (!config) return std::unexpected(std::move(config.error()));
  return *config / "autostart" / fmt::format("{}.desktop", kAppId);
}

std::string autostart_entry_text(const fs::path& program) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      kProductName, quoted_exec_argument(program.string()));
}

void sync_autostart(Autostart& autostart, bool wanted) {
  auto registered = autostart.is_enabled();
  if (!registered) {
    log().warn(fmt::format("could not read start with Windows: {}", registered.error()));
    return;
  }
  if (*registered == wanted) return;
  auto changed = wanted ? autostart.enable() : autostart.disable();
  if (!changed) log().warn(fmt::format("could not change start with Windows: {}", changed.error()));
}

}  // namespace tavro_hub
