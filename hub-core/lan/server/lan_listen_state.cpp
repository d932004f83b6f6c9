#include "hub-core/lan/server/lan_listen_state.hpp"

#include <mutex>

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

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& addr) {
  const auto port = std::to_string(addr.port());
  if (addr.address().is_v6()) return "[" + addr.address().to_string() + "]:" + port;
  return addr.address().to_string() + ":" + port;
}

void set_lan_status(LanListenStateLock& lock, LanListenState state) {
  std::unique_lock guard(lock.mutex_);
  lock.state_ = std::move(state);
}

LanListenState lan_listen_status(const LanListenStateLock& lock) {
  std::shared_lock guard(lock.mutex_);
  return lock.state_;
}

}  // namespace hub_core::lan
