/*
 * Writes the relay status after a pass: a readable reply sets the contact time, and the settled
 * time too when something settled, and clears the error and the count, while a failure keeps its
 * code and adds one to the count, which stops at the uint32 maximum.
 */
#include "hub-core/lan/relay/relay_status.hpp"

#include <limits>

#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {

void record_relay_contact(RelayStatus& status, const Clock& clock, bool settled) {
  // Formatted before the lock is taken, then copied into the settled time before it is moved into
  // the contact time.
  std::string now = format_utc_ms(clock.now_ms());
  status.update([&](model::RelayStatus& s) {
    if (settled) s.last_settled_at = now;
    s.last_contact_at = std::move(now);
    s.last_error.reset();
    s.consecutive_failures = 0;
  });
}

void record_relay_failure(RelayStatus& status, std::string code) {
  status.update([&](model::RelayStatus& s) {
    s.last_error = std::move(code);
    if (s.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++s.consecutive_failures;
  });
}

void record_relay_error(RelayStatus& status, const RelayError& error) {
  record_relay_failure(status, relay_error_text(error));
}

}  // namespace hub_core::lan
