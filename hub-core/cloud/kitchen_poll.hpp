// The cloud poll: while the hub is paired it asks the cloud for the hub's
// status cycle after cycle, applies the branch hub assignment, hands the
// branch device list to the LAN side, prints the reply's kitchen tickets one
// at a time and acknowledges each one that reached a final status. Failed
// cycles lengthen the wait; a wake-up (a pairing) starts the next cycle at once.
//
// The device allowlist lives in the LAN stores, which sit above this layer:
// the LAN side hands its step in as a function, and a hub without a LAN side
// gives none.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "hub-core/cloud/cloud_error.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/cloud/hub_status.hpp"
#include "hub-core/model/cloud_replies.hpp"
#include "hub-core/runtime/notify.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/service/print_service.hpp"

namespace hub_core::cloud {

// Each cloud call of the poll, connect to the end of the body.
inline constexpr std::chrono::milliseconds kPollCallLimit{5'000};

// The wait before the next cycle: `base` after a success, doubled per failure
// up to 2^16 times, never above `max` (nor when the product does not fit).
std::chrono::milliseconds exponential_backoff_delay(std::chrono::milliseconds base,
                                                    std::chrono::milliseconds max, std::uint32_t failures);

// The status call with the credential read just before it.
boost::asio::awaitable<std::expected<HubStatus, CloudError>> fetch_hub_status(const CloudLink& link);

// The acknowledgement of a printed ticket; its reply body is never read.
boost::asio::awaitable<std::expected<void, CloudError>> acknowledge_kitchen_job(
    const CloudLink& link, const model::RawKitchenJob& job);

// The LAN side's allowlist step: the readable `branchDevices` entries in reply
// order and the number the reader refused. It logs its own failures; none of
// them fails the cycle.
using BranchDeviceStep = std::function<boost::asio::awaitable<void>(
    std::vector<model::RawBranchDevice> devices, std::size_t unreadable)>;

struct KitchenPoller {
  std::shared_ptr<CloudLink> link;
  service::PrintServiceHandle print_service;
  BranchDeviceStep branch_devices;  // empty while `lan.db` is not open
  runtime::ShutdownReceiver shutdown;
  std::shared_ptr<runtime::Notify> wake;
  std::chrono::milliseconds base_interval{3'000};
  std::chrono::milliseconds max_interval{60'000};
};

// One cycle; the error is the status call's or the first failed acknowledgement's.
boost::asio::awaitable<std::expected<void, CloudError>> run_kitchen_cycle(const KitchenPoller& poller);

// Cycles until the shutdown watch changes or its sender goes; a cycle in
// progress (print jobs and acknowledgements included) ends first.
boost::asio::awaitable<void> run_kitchen_poller(KitchenPoller poller);

}  // namespace hub_core::cloud
