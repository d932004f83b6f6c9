// `LanListenState`: the LAN listener's one-word state with its detail, as the
// health replies show it, and the lock it lives behind.
//
// The LAN start and the listener lifecycle write it, the health replies read
// it; a new state replaces the old one whole (no history). Any thread may
// call `set_lan_status` and `lan_listen_status`; each holds the lock only for
// the copy or the replacement.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "hub-core/runtime/guarded.hpp"

namespace hub_core::lan {

struct LanListening {
  boost::asio::ip::tcp::endpoint addr;  // as bound, IPv4 or IPv6
  bool operator==(const LanListening&) const = default;
};
struct LanNotAssigned {
  bool operator==(const LanNotAssigned&) const = default;
};
struct LanNoCertificate {
  bool operator==(const LanNoCertificate&) const = default;
};
struct LanCertificateInvalid {
  std::string detail;
  bool operator==(const LanCertificateInvalid&) const = default;
};
struct LanBindFailed {
  std::string detail;  // the operating system's message
  bool operator==(const LanBindFailed&) const = default;
};
struct LanJournalUnavailable {
  std::string detail;  // the store's error text
  bool operator==(const LanJournalUnavailable&) const = default;
};

using LanListenState = std::variant<LanListening, LanNotAssigned, LanNoCertificate, LanCertificateInvalid,
                                    LanBindFailed, LanJournalUnavailable>;

// "listening", "not_assigned", "no_certificate", "certificate_invalid",
// "bind_failed", "journal_unavailable".
std::string_view lan_status_text(const LanListenState& state);
// The detail of the three states that carry one.
std::optional<std::string> lan_status_detail(const LanListenState& state);

using LanListenStateLock = runtime::Guarded<LanListenState>;

inline void set_lan_status(LanListenStateLock& lock, LanListenState state) {
  lock.replace(std::move(state));
}
inline LanListenState lan_listen_status(const LanListenStateLock& lock) {
  return lock.snapshot();
}

}  // namespace hub_core::lan
