#include "apps/shell/core/app_state.hpp"

#include "apps/shell/core/origin_rule.hpp"

namespace tavro_hub {

AppState::AppState(AppPaths paths, std::optional<std::string> origin_override, Settings settings,
                   boost::asio::any_io_executor executor, hub_core::runtime::BlockingPool& pool,
                   HubControllerOptions hub_options)
    : settings_path(std::move(paths.settings_path)),
      webview_dir(std::move(paths.webview_dir)),
      hub_dir(std::move(paths.hub_dir)),
      origin_override(std::move(origin_override)),
      hub(std::move(executor), pool, std::move(hub_options)),
      settings_(std::move(settings)) {}

Settings AppState::settings_snapshot() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void AppState::replace_settings(Settings settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(settings);
}

SyncReviewState AppState::sync_review() const {
  std::lock_guard lock(sync_review_mutex_);
  return sync_review_;
}

void AppState::set_sync_review(bool visible, std::optional<std::uint32_t> open_count) {
  std::lock_guard lock(sync_review_mutex_);
  sync_review_ = {visible, open_count};
}

std::string AppState::effective_origin() const {
  return effective_origin_for(settings_snapshot());
}

std::string AppState::effective_origin_for(const Settings& settings) const {
  return tavro_hub::effective_origin(origin_override, settings.web_origin);
}

SettingsView AppState::settings_view() const {
  SettingsView view;
  view.settings = settings_snapshot();
  view.effective_origin = effective_origin_for(view.settings);
  view.origin_overridden = view.effective_origin != view.settings.web_origin;
  view.default_origin = std::string(default_web_origin());
  return view;
}

}  // namespace tavro_hub
