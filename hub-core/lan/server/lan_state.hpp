// The shared handles of the LAN side.
//
// `LanHandles` are the status objects that outlive the LAN start for the
// health replies and the local API's pairing route; `LanState` is what every
// LAN route is given: those, the stores, the cloud link, the relay's wake-up,
// the allowed browser origins and the blocking pool the stores' jobs run on.
// Both are records of shared handles: copying one only adds references, and
// each request gets its own copy. The objects behind the handles guard
// themselves; nothing here is replaced while the LAN side runs.
#pragma once

#include <cstddef>
#include <memory>

#include "hub-core/lan/dnssd/advertising_status.hpp"
#include "hub-core/lan/relay/relay_status.hpp"
#include "hub-core/lan/server/lan_listen_state.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/live_store.hpp"
#include "hub-core/net/origin_guard.hpp"
#include "hub-core/runtime/notify.hpp"

namespace hub_core::cloud {
class CloudLink;
}

namespace hub_core::cert {
class CertStatus;
}

namespace hub_core::runtime {
class BlockingPool;
}

namespace hub_core::lan {

class BodyParseGate;

struct LanHandles {
  std::shared_ptr<LanListenStateLock> listen_state;
  std::shared_ptr<RelayStatus> relay_status;
  std::shared_ptr<cert::CertStatus> cert_status;
  // Ends the certificate worker's idle wait early (after a pairing, an
  // assignment change).
  std::shared_ptr<runtime::Notify> cert_worker_wake;
  std::shared_ptr<AdvertisingStatus> advertising;
  // None when lan.db could not be opened.
  ActionJournalHandle journal;
  // None when lan.db or live.db could not be opened.
  LiveStoreHandle live_store;
};

struct LanState {
  ActionJournalHandle journal;
  LiveStoreHandle live_store;
  std::shared_ptr<cloud::CloudLink> cloud;
  // The status handles; their journal and live store are the two above.
  LanHandles status;
  // Wakes the relay after a submission stored new actions.
  std::shared_ptr<runtime::Notify> relay_wake;
  // The local API's set, read without locks by the cross-origin layer.
  std::shared_ptr<const net::OriginSet> allowed_origins;
  // Runs every store operation; outlives the LAN side.
  runtime::BlockingPool* pool = nullptr;
  // Parses the large bodies, a few at a time, on `pool`.
  std::shared_ptr<BodyParseGate> body_parses;
};

// Whether the hub holds a credential, the first check of the device routes.
bool lan_hub_paired(const LanState& state);

// The state of the LAN routes over two open stores; `status` gets them too.
// At most `body_parses` large bodies are parsed at once.
LanState make_lan_state(ActionJournalHandle journal, LiveStoreHandle live_store,
                        std::shared_ptr<cloud::CloudLink> cloud, LanHandles status,
                        std::shared_ptr<runtime::Notify> relay_wake,
                        std::shared_ptr<const net::OriginSet> allowed_origins, runtime::BlockingPool& pool,
                        std::size_t body_parses);

}  // namespace hub_core::lan
