// The relay task: carries the actions the tills posted from the action
// journal to the cloud, one bounded pass at a time, and writes the cloud's
// verdicts back. It paces itself (an idle wait that a new submission ends
// early, a back-off after failed passes, none while a backlog drains), keeps
// the relay status for the health replies, and ends only at the hub core's
// stop. One task per hub-core start, spawned by the LAN start.
//
// The task owns copies of every handle it uses, so a pass still running after
// the stop's limit touches nothing its starter has released. Journal work,
// token unsealing included, runs only on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "hub-core/cloud/relay_request.hpp"
#include "hub-core/lan/relay/relay.hpp"
#include "hub-core/lan/relay/relay_status.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/runtime/notify.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::cloud {
class CloudLink;
}

namespace hub_core::runtime {
class BlockingPool;
}

namespace hub_core::lan {

struct RelayTask {
  std::vector<std::chrono::milliseconds> backoff;
  std::chrono::milliseconds interval{};
  std::uint64_t device_limit = 0;
  std::uint64_t action_limit = 0;
  std::shared_ptr<cloud::CloudLink> cloud;
  ActionJournalHandle journal;
  std::shared_ptr<RelayStatus> status;
  std::shared_ptr<runtime::Notify> wake;
  runtime::ShutdownReceiver shutdown;
  // Outlives the task, as it outlives every coroutine of the hub core.
  runtime::BlockingPool* pool = nullptr;
  // The relay status's times.
  ClockHandle clock;
  std::chrono::milliseconds request_timeout = cloud::kRelayRequestTimeout;
};

// What a pass that did not fail did: nothing sent means there was nothing to
// send (or the hub is not paired).
struct RelayPassSummary {
  std::uint64_t sent = 0;
  std::uint64_t relayed = 0;
  std::uint64_t refused = 0;
  std::uint64_t conflict = 0;

  std::uint64_t settled() const { return relayed + refused + conflict; }
  bool operator==(const RelayPassSummary&) const = default;
};

// One pass: load, send, read the reply, write the outcomes back.
boost::asio::awaitable<std::expected<RelayPassSummary, RelayError>> run_relay_pass(const RelayTask& task);

// Passes until the shutdown watch holds true or its sender is gone. A pass
// in progress, its request included, is never cut short by the stop.
boost::asio::awaitable<void> run_relay_loop(RelayTask task);

}  // namespace hub_core::lan
