// Saving the settings from the settings page: the origin rule, the file, the
// settings in memory, then each change carried into the running application
// (start at logon, the title bar and tray labels, the Till's page, and a hub
// core restarted for a new origin in force), answering once all of it is done.
// The window steps are the caller's (`SettingsEffects`); they must not wait
// on the window event loop.
//
// A coroutine on the shell's runtime; the settings page sends one save at a
// time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "apps/shell/core/app_state.hpp"
#include "apps/shell/core/settings.hpp"
#include "hub-core/runtime/blocking_pool.hpp"

namespace tavro_hub {

class SettingsEffects {
 public:
  virtual ~SettingsEffects() = default;
  // Blocking file work; called on the blocking pool.
  virtual void sync_autostart(bool wanted) = 0;
  virtual void push_bar_state() = 0;
  virtual void relabel_tray(Language language) = 0;
  // Shows the main window and puts the Till on the default screen of the
  // origin now in force.
  virtual void navigate_till_home() = 0;
};

// The new view, or "ORIGIN_INVALID", "ORIGIN_INSECURE", "ORIGIN_NOT_AN_ORIGIN",
// "ORIGIN_HAS_CREDENTIALS", "SAVE_FAILED".
boost::asio::awaitable<std::expected<SettingsView, std::string>> save_settings(
    AppState& state, hub_core::runtime::BlockingPool& pool, SettingsInput input, SettingsEffects& effects);

}  // namespace tavro_hub
