/*
 * Keeps the hub's DNS-SD announcement in step with its credential, the addresses to announce and
 * the listening port. refresh_lan_advertising reads the credential, gets the interfaces from
 * interfaces_to_announce and compares them and the port with the advertiser's current_addresses
 * and current_port. Only on a difference does it withdraw through withdraw_lan_advertising and
 * announce again. The adapter listing and each DnsSd advertise or withdraw call run as
 * BlockingPool jobs that hold their own copies of what they use. current_addresses, current_port
 * and handle are set together only after a successful announcement, and the status is written last
 * on each path that changes it.
 */
#include "hub-core/lan/server/lan_advertiser.hpp"

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/dnssd/discovery.hpp"
#include "hub-core/lan/dnssd/eligible_ipv4.hpp"
#include "hub-core/print/discovery.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

// A function-local static: built on the first call and shared by every later one.
const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::server");
  return logger;
}

using AdvertiseOutcome = std::expected<std::unique_ptr<platform::DnsSdAdvertisement>, std::string>;

// The jobs own what they use: a caller that stops waiting leaves them nothing of its own to touch.
boost::asio::awaitable<std::vector<platform::DnsSdInterface>> interfaces_to_announce(
    const LanAdvertiser& advertiser, runtime::BlockingPool& pool) {
  // The configured address wins outright: one entry on interface index 0, and the adapters are
  // never listed.
  if (advertiser.advertise_ipv4)
    co_return std::vector<platform::DnsSdInterface>{{0, *advertiser.advertise_ipv4}};
  // No adapter source yields an empty list, which refresh turns into "NO_ELIGIBLE_IPV4".
  if (!advertiser.adapters) co_return std::vector<platform::DnsSdInterface>{};
  // The job copies the shared_ptr, so the source stays alive even if the advertiser is gone before
  // the job runs.
  auto job = [adapters = advertiser.adapters] {
    std::vector<platform::DnsSdInterface> out;
    for (const auto& entry : eligible_lan_ipv4s(print::list_adapters(*adapters))) {
      out.push_back({entry.if_index, entry.address});
    }
    return out;
  };
  auto listed = co_await pool.run(std::move(job));
  // A failed pool run counts as no addresses, not as an error of its own.
  if (!listed) co_return std::vector<platform::DnsSdInterface>{};
  co_return std::move(*listed);
}

bool same_addresses(const std::vector<boost::asio::ip::address_v4>& current,
                    const std::vector<platform::DnsSdInterface>& wanted) {
  return std::ranges::equal(current, wanted, {}, {}, &platform::DnsSdInterface::address);
}

}  // namespace

LanAdvertiser make_lan_advertiser(const LanConfig& config, std::shared_ptr<cloud::CloudLink> cloud,
                                  std::shared_ptr<AdvertisingStatus> status,
                                  std::shared_ptr<const platform::AdapterSource> adapters) {
  LanAdvertiser advertiser;
  advertiser.cloud = std::move(cloud);
  // A null service in the configuration falls back to the system's.
  advertiser.dns_sd = config.dns_sd ? config.dns_sd : default_dns_sd();
  advertiser.status = std::move(status);
  advertiser.adapters = std::move(adapters);
  advertiser.require_branch_assignment = config.require_branch_assignment;
  advertiser.advertise = config.advertise;
  advertiser.advertise_ipv4 = config.advertise_ipv4;
  return advertiser;
}

bool should_serve_lan(const LanAdvertiser& advertiser) {
  if (!advertiser.require_branch_assignment) return true;
  // With the assignment required, a null link never serves.
  return advertiser.cloud && advertiser.cloud->is_assigned_branch_hub();
}

boost::asio::awaitable<void> refresh_lan_advertising(LanAdvertiser& advertiser, std::uint16_t port,
                                                     runtime::BlockingPool& pool) {
  // Returns before the status is touched, so an earlier lastError stays.
  if (!advertiser.advertise) co_return;
  const auto credential = advertiser.cloud ? advertiser.cloud->current_credential() : std::nullopt;
  if (!credential) {
    // Unpaired is not an error: the status ends withdrawn with no lastError.
    co_await withdraw_lan_advertising(advertiser, std::nullopt, pool);
    co_return;
  }
  auto interfaces = co_await interfaces_to_announce(advertiser, pool);
  if (interfaces.empty()) {
    std::optional<std::string> reason = "NO_ELIGIBLE_IPV4";
    co_await withdraw_lan_advertising(advertiser, std::move(reason), pool);
    co_return;
  }
  // The hub id is not compared, so a new credential on the same addresses and port keeps the old
  // announcement.
  if (advertiser.current_addresses && same_addresses(*advertiser.current_addresses, interfaces) &&
      advertiser.current_port == port) {
    co_return;
  }
  // Withdrawing first also clears current_addresses, so a refused announcement leaves nothing
  // recorded as live.
  co_await withdraw_lan_advertising(advertiser, std::nullopt, pool);

  // Copied out before `interfaces` is moved into the request.
  std::vector<boost::asio::ip::address_v4> addresses;
  for (const auto& entry : interfaces) addresses.push_back(entry.address);
  auto job = [dns_sd = advertiser.dns_sd,
              request = platform::AdvertiseRequest{credential->hub_id, std::move(interfaces), port}]() {
    return dns_sd->advertise(request);
  };
  auto joined = co_await pool.run(std::move(job));
  AdvertiseOutcome outcome =
      joined ? std::move(*joined) : AdvertiseOutcome(std::unexpected(std::move(joined.error().message)));
  if (!outcome) {
    log().warn("DNS-SD advertisement failed", {logging::field("err", outcome.error())});
    set_withdrawn(*advertiser.status, std::move(outcome.error()));
    co_return;
  }
  set_advertised(*advertiser.status, addresses, port);
  advertiser.current_addresses = std::move(addresses);
  advertiser.current_port = port;
  advertiser.handle = std::move(*outcome);
}

boost::asio::awaitable<void> withdraw_lan_advertising(LanAdvertiser& advertiser,
                                                      std::optional<std::string> error,
                                                      runtime::BlockingPool& pool) {
  // Cleared before any suspension, so no next refresh can match on a stale list while the
  // withdrawal is under way.
  advertiser.current_addresses.reset();
  // Moving the handle out leaves advertiser.handle empty at once, whatever the pool run does.
  auto handle = std::move(advertiser.handle);
  if (handle) {
    auto job = [handle = std::move(handle)] { handle->withdraw(); };
    // A withdrawal has no outcome to report; the handle is gone either way.
    co_await pool.run(std::move(job));
  }
  // Runs even with nothing live; a nullopt `error` leaves a status with no lastError.
  set_withdrawn(*advertiser.status, std::move(error));
}

}  // namespace hub_core::lan
