// Shared by the bridge's tests: a paired cloud link that never leaves
// loopback, a scripted DNS-SD service that allows loopback candidates, a test
// certificate authority, and fake hubs: TLS servers on 127.0.0.x whose
// certificate the authority issued for a hub's LAN host name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/model/addr_cache.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::lan::test {

inline constexpr std::string_view kBridgeOrigin = "http://127.0.0.1:9";
inline constexpr std::string_view kThisHub = "11111111-1111-4111-8111-111111111111";
inline constexpr std::string_view kOtherHub = "22222222-2222-4222-8222-222222222222";
inline constexpr std::string_view kBranch = "branch-1";
inline constexpr std::int64_t kBridgeStartMs = 1'781'000'000'000;  // 2026-06-09

inline std::string health_body(std::string_view hub_id) {
  return "{\"ok\":true,\"hubId\":\"" + std::string(hub_id) + "\"}";
}

class BridgeFixture : public ::testing::Test {
 protected:
  BridgeFixture() {
    auto link = cloud::new_cloud_link(
        kBridgeOrigin, std::make_shared<cloud::FileCredentialStore>(
                           dir_.path() / "credential.bin",
                           std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key")));
    if (!link) throw std::runtime_error("cloud link");
    cloud_ = std::move(*link);
    dns_sd_->set_allow_loopback_candidates(true);
  }

  ~BridgeFixture() override { bridge_.reset(); }

  void pair(std::string_view hub_id = kThisHub, std::string_view branch = kBranch) {
    cloud_->set_credential({std::string(hub_id), "token", "business-1", std::string(branch), "Counter", ""});
  }

  void assign(std::optional<std::string> hub_id, std::int64_t revision = 1) {
    cloud_->apply_assignment({std::string(kBranch), std::move(hub_id), std::nullopt, revision});
  }

  model::CacheKey key_for(std::string_view hub_id) const {
    return {std::string(kBridgeOrigin), "business-1", std::string(kBranch), std::string(hub_id)};
  }

  // A fresh bridge over the fixture's link, DNS-SD, CA and clock.
  std::shared_ptr<BranchBridge> make_bridge(BridgeConfig config = {}) {
    if (!config.dns_sd) config.dns_sd = dns_sd_;
    if (!config.test_root_ca_pem) config.test_root_ca_pem = pki_.root_pem();
    bridge_ = new_branch_bridge(std::move(config), cloud_, lan_, dir_.path(), rig_.pool(), clock_);
    return bridge_;
  }

  // A certificate for `hub_id`'s LAN host name, issued by the fixture's CA.
  hub_core::testing::FakeTlsIdentity identity_for(std::string_view hub_id) const {
    auto key = cert::generate_lan_key();
    if (!key) throw std::runtime_error("key");
    const auto now_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto leaf =
        pki_.issue(cert::lan_public_key_der(*key),
                   hub_core::testing::leaf_for(cert::lan_hostname(hub_id), now_s - 3600, now_s + 86'400));
    return {leaf, cert::lan_key_pem(*key)};
  }

  // A hub's LAN API on `address` answering its health as `hub_id`.
  std::unique_ptr<hub_core::testing::FakeHttpServer> fake_hub(std::string address,
                                                              std::string_view hub_id = kOtherHub,
                                                              std::string_view cert_hub = {}) {
    auto server = std::make_unique<hub_core::testing::FakeHttpServer>(
        hub_core::testing::FakeHttpServerOptions{.tls = identity_for(cert_hub.empty() ? hub_id : cert_hub),
                                                 .address = std::move(address),
                                                 .keep_alive = true});
    server->set_reply(
        "/lan/v1/health",
        {.status = 200, .headers = {{"content-type", "application/json"}}, .body = health_body(hub_id)});
    return server;
  }

  // Lets DNS-SD announce `hub_id` at `address`:`port` under one instance name
  // (`suffix` tells two instances of one hub apart).
  void announce(std::string_view hub_id, const std::string& address, std::uint16_t port,
                const std::string& suffix = "") {
    const std::string name = "rurizizi-" + std::string(hub_id) + "." + suffix + "_rurizizi._tcp.local";
    names_.push_back(name);
    dns_sd_->set_names(names_);
    dns_sd_->set_answer(
        name, {{{"v", "1"}, {"hub", std::string(hub_id)}}, boost::asio::ip::make_address_v4(address), port});
  }

  hub_core::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kBridgeStartMs);
  hub_core::testing::AsyncRig rig_{2, 2};
  std::shared_ptr<cloud::CloudLink> cloud_;
  std::shared_ptr<hub_core::testing::FakeDnsSd> dns_sd_ = std::make_shared<hub_core::testing::FakeDnsSd>();
  hub_core::testing::TestPki pki_;
  std::shared_ptr<const LanHandles> lan_;
  std::shared_ptr<BranchBridge> bridge_;
  std::vector<std::string> names_;
};

}  // namespace hub_core::lan::test
