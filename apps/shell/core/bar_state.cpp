#include "apps/shell/core/bar_state.hpp"

#include "apps/shell/core/bar_action.hpp"

namespace tavro_hub {

BarState build_bar_state(Language language, std::optional<std::size_t> till_screen, bool full_screen,
                         bool maximized, const SyncReviewState& sync_review) {
  BarState state;
  state.language = language;
  if (till_screen) state.active = std::string(screen_action_id(*till_screen));
  state.full_screen = full_screen;
  state.maximized = maximized;
  state.sync_review_visible = sync_review.visible;
  state.sync_review_count = sync_review.open_count;
  return state;
}

std::string serialize_bar_state(const BarState& state) {
  return hub_core::json::to_json_text(state);
}

std::string bar_state_script(const BarState& state) {
  return "window.tavroBar&&window.tavroBar.apply(" + serialize_bar_state(state) + ")";
}

}  // namespace tavro_hub
