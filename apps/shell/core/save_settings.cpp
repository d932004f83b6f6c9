#include "apps/shell/core/save_settings.hpp"

#include <fmt/format.h>

#include "apps/shell/core/origin_rule.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::commands");
  return logger;
}

}  // namespace

boost::asio::awaitable<std::expected<SettingsView, std::string>> save_settings(
    AppState& state, hub_core::runtime::BlockingPool& pool, SettingsInput input, SettingsEffects& effects) {
  const Settings previous = state.settings_snapshot();
  auto origin = validate_web_origin(input.web_origin);
  if (!origin) co_return std::unexpected(std::string(origin_error_code(origin.error())));

  Settings next;
  next.schema_version = 1;
  next.web_origin = std::move(*origin);
  next.language = input.language;
  next.start_with_windows = input.start_with_windows;
  next.open_full_screen = input.open_full_screen;

  auto write = [path = state.settings_path, next] { return save_settings_file(path, next); };
  auto written = co_await pool.run(std::move(write));
  if (!written || !*written) {
    const std::string error = written ? written->error() : std::string("the save job did not run");
    log().error(fmt::format("could not save settings: {}", error));
    co_return std::unexpected(std::string("SAVE_FAILED"));
  }
  state.replace_settings(next);

  const std::string old_origin = state.effective_origin_for(previous);
  const std::string new_origin = state.effective_origin_for(next);

  if (previous.start_with_windows != next.start_with_windows) {
    auto sync = [&effects, wanted = next.start_with_windows] { effects.sync_autostart(wanted); };
    co_await pool.run(std::move(sync));
  }
  if (previous.language != next.language) {
    effects.push_bar_state();
    effects.relabel_tray(next.language);
  }
  if (old_origin != new_origin) {
    effects.navigate_till_home();
    co_await state.hub.start_hub(new_origin, state.hub_dir);
  }
  co_return state.settings_view();
}

}  // namespace tavro_hub
