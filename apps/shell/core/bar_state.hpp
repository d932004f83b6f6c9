// `BarState`: what the title bar draws that only the shell knows (language,
// the screen the Till shows, window state, the sync-review report), sent as
// compact JSON through a script evaluated in the title bar. Built fresh for
// every push; plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "apps/shell/core/settings.hpp"
#include "apps/shell/core/sync_review.hpp"
#include "hub-core/json/record.hpp"

namespace tavro_hub {

struct BarState {
  Language language = Language::Ar;
  std::optional<std::string> active;  // the action id of the Till's screen
  bool full_screen = false;
  bool maximized = false;
  bool sync_review_visible = false;
  std::optional<std::uint32_t> sync_review_count;
};

// The window and Till facts the shell reads for a state.
BarState build_bar_state(Language language, std::optional<std::size_t> till_screen, bool full_screen,
                         bool maximized, const SyncReviewState& sync_review);

std::string serialize_bar_state(const BarState& state);
// "window.tavroBar&&window.tavroBar.apply({state})".
std::string bar_state_script(const BarState& state);

}  // namespace tavro_hub

namespace hub_core {

template <>
struct json::RecordTraits<tavro_hub::BarState> {
  using R = tavro_hub::BarState;
  static constexpr std::string_view name = "BarState";
  static constexpr auto fields = std::tuple{
      json::required("language", &R::language),
      json::optional("active", &R::active),
      json::required("fullScreen", &R::full_screen),
      json::required("maximized", &R::maximized),
      json::required("syncReviewVisible", &R::sync_review_visible),
      json::optional("syncReviewCount", &R::sync_review_count),
  };
};

}  // namespace hub_core
