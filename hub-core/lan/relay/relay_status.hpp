// The relay's status record, shared by the relay task (which writes it after
// each pass) and the health replies (which copy it).
#pragma once

#include <string>

#include "hub-core/lan/relay/relay.hpp"
#include "hub-core/model/status.hpp"
#include "hub-core/runtime/guarded.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::lan {

using RelayStatus = runtime::Guarded<model::RelayStatus>;

// A readable reply was written back: the contact time is now (and so is the
// settled time when something settled), the error and the count are cleared.
void record_relay_contact(RelayStatus& status, const Clock& clock, bool settled);

// A pass failed with `code`: kept as the last error, one more failure
// counted (the count stops at its maximum).
void record_relay_failure(RelayStatus& status, std::string code);
void record_relay_error(RelayStatus& status, const RelayError& error);

}  // namespace hub_core::lan
