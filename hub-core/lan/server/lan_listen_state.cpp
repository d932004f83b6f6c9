#include "hub-core/lan/server/lan_listen_state.hpp"

namespace hub_core::lan {

std::string_view lan_status_text(const LanListenState& state) {
  static constexpr std::string_view texts[] = {"listening",           "not_assigned", "no_certificate",
                                               "certificate_invalid", "bind_failed",  "journal_unavailable"};
  return texts[state.index()];
}

std::optional<std::string> lan_status_detail(const LanListenState& state) {
  if (const auto* s = std::get_if<LanCertificateInvalid>(&state)) return s->detail;
  if (const auto* s = std::get_if<LanBindFailed>(&state)) return s->detail;
  if (const auto* s = std::get_if<LanJournalUnavailable>(&state)) return s->detail;
  return std::nullopt;
}

}  // namespace hub_core::lan
