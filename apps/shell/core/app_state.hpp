// `AppState`: the shell's one shared record, made once at start-up and read by
// every window handler, command and task for the life of the application.
//
// The settings and the sync-review state sit behind plain mutexes held only
// while a whole value is copied out or replaced (no I/O, no other lock, no
// wait under them); the hub controller has its own async mutexes; the two
// window flags are atomics. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "apps/shell/core/hub_controller.hpp"
#include "apps/shell/core/settings.hpp"
#include "apps/shell/core/sync_review.hpp"

namespace tavro_hub {

struct AppPaths {
  std::filesystem::path settings_path;
  std::filesystem::path webview_dir;
  std::filesystem::path hub_dir;
};

class AppState {
 public:
  AppState(AppPaths paths, std::optional<std::string> origin_override, Settings settings,
           boost::asio::any_io_executor executor, hub_core::runtime::BlockingPool& pool,
           HubControllerOptions hub_options = {});

  const std::filesystem::path settings_path;
  const std::filesystem::path webview_dir;
  const std::filesystem::path hub_dir;
  // The raw TAVRO_HUB_ORIGIN, unchecked; the web-origin rule is applied at every use.
  const std::optional<std::string> origin_override;

  Settings settings_snapshot() const;
  void replace_settings(Settings settings);

  SyncReviewState sync_review() const;
  void set_sync_review(bool visible, std::optional<std::uint32_t> open_count);

  std::string effective_origin() const;
  // The effective origin had the stored settings been `settings`.
  std::string effective_origin_for(const Settings& settings) const;
  SettingsView settings_view() const;

  HubController hub;
  std::atomic<bool> full_screen{false};
  std::atomic<bool> bar_revealed{false};

 private:
  mutable std::mutex settings_mutex_;
  Settings settings_;
  mutable std::mutex sync_review_mutex_;
  SyncReviewState sync_review_;
};

}  // namespace tavro_hub
