/*
 * Builds the shared state that the LAN routes receive and answers whether the hub is paired.
 */
#include "hub-core/lan/server/lan_state.hpp"

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/server/body_parse_gate.hpp"

namespace hub_core::lan {

bool lan_hub_paired(const LanState& state) {
  // False both without a cloud link and without a credential.
  return state.cloud && state.cloud->current_credential().has_value();
}

LanState make_lan_state(ActionJournalHandle journal, LiveStoreHandle live_store,
                        std::shared_ptr<cloud::CloudLink> cloud, LanHandles status,
                        std::shared_ptr<runtime::Notify> relay_wake,
                        std::shared_ptr<const net::OriginSet> allowed_origins, runtime::BlockingPool& pool,
                        std::size_t body_parses) {
  // `status` is a by-value copy; the stores are written into it so that state.status holds the
  // same journal and live store as the state itself.
  status.journal = journal;
  status.live_store = live_store;
  return LanState{
      .journal = std::move(journal),
      .live_store = std::move(live_store),
      .cloud = std::move(cloud),
      .status = std::move(status),
      .relay_wake = std::move(relay_wake),
      .allowed_origins = std::move(allowed_origins),
      .pool = &pool,
      .body_parses = std::make_shared<BodyParseGate>(body_parses),
  };
}

}  // namespace hub_core::lan
