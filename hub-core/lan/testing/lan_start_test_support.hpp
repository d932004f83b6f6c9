// Shared by the LAN start and listener tests: a running runtime, a data
// folder with its sealer, a cloud link that never leaves loopback with the
// test hub paired (and assigned when asked), a LAN configuration on
// 127.0.0.1 with a fake DNS-SD and a manual certificate clock, a made-up
// branch network of two eligible addresses, and certificates of the test PKI
// written where the start looks for them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/lan/server/lan_start.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/fake_adapters.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::lan::test {

inline constexpr std::int64_t kCertNowS = 1'781'000'000;  // 2026-06-09

class LanStartFixture : public ::testing::Test {
 public:
  LanStartFixture() {
    std::filesystem::create_directories(data_dir());
    auto link = cloud::new_cloud_link("http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                                                data_dir() / "credential.bin", sealer_));
    if (!link) throw std::runtime_error("cloud link");
    cloud_ = std::move(*link);
    config_ = default_lan_config();
    config_.listen_addr = {boost::asio::ip::make_address("127.0.0.1"), 0};
    config_.dns_sd = dns_sd_;
    config_.cert_worker.clock = clock_;
    config_.clock = clock_;
  }

  ~LanStartFixture() override { stop(); }

  std::filesystem::path data_dir() const { return dir_.path() / "hub"; }

  void pair(bool assigned = true) {
    cloud_->set_credential(hub_core::testing::paired_credential());
    if (assigned) assign("hub-1", 1);
  }
  void assign(std::string hub_id, std::int64_t revision) {
    cloud_->apply_assignment({"branch-1", std::move(hub_id), std::string("Counter"), revision});
  }

  // A leaf for `name` from the test PKI, for the key sealed in key.enc (made first).
  void write_certificate(const std::string& name, std::int64_t not_after_s = kCertNowS + 86'400) {
    if (!key_) {
      auto key = cert::generate_lan_key();
      ASSERT_TRUE(key);
      key_.emplace(std::move(*key));
      ASSERT_TRUE(cert::store_sealed_key(*sealer_, *key_, data_dir() / "key.enc"));
    }
    write_file(data_dir() / "cert.pem",
               pki_.cert_file_pem(cert::lan_public_key_der(*key_),
                                  hub_core::testing::leaf_for(name, kCertNowS - 60, not_after_s)));
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  LanHandle& start() {
    handle_.emplace(runtime_.block_on(start_lan(LanStartContext{
        .data_dir = data_dir(),
        .shutdown = shutdown_.subscribe(),
        .config = config_,
        .allowed_origins = std::make_shared<const net::OriginSet>(net::OriginSet{"https://pos.example.com"}),
        .cloud = cloud_,
        .executor = runtime_.executor(),
        .pool = &runtime_.pool(),
        .sealer = sealer_,
        .adapters = adapter_source_,
    })));
    return *handle_;
  }

  LanListenState listen_state() const { return lan_listen_status(*handle_->status.listen_state); }

  // What a serving hub announces on `port`: its id on both eligible addresses.
  platform::AdvertiseRequest announcement(std::uint16_t port) const {
    return {hub_core::testing::paired_credential().hub_id,
            {{adapters_[0].if_index, adapters_[0].ipv4_addresses[0].address},
             {adapters_[2].if_index, adapters_[2].ipv4_addresses[0].address}},
            port};
  }
  static model::AdvertisingStatus advertised_status(std::uint16_t port) {
    return {true, "192.168.1.20, 10.0.0.5", port, std::nullopt};
  }

  // Waits (generously) until `ready` holds.
  static bool eventually(const std::function<bool()>& ready,
                         std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Sends the shutdown and awaits every task in list order.
  void stop() {
    if (!handle_) return;
    shutdown_.send(true);
    runtime_.block_on([](std::vector<runtime::ServiceTask>& tasks) -> boost::asio::awaitable<void> {
      for (auto& service : tasks) (void)co_await service.task.join();
    }(handle_->tasks));
    handle_.reset();
  }

  hub_core::testing::TempDir dir_;
  std::shared_ptr<platform::KeyFileSecretSealer> sealer_ =
      std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key");
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kCertNowS * 1000);
  std::shared_ptr<hub_core::testing::FakeDnsSd> dns_sd_ = std::make_shared<hub_core::testing::FakeDnsSd>();
  std::vector<platform::NetworkAdapter> adapters_ = {
      hub_core::testing::adapter("eth0", {{"192.168.1.20", 24}}),
      hub_core::testing::adapter("lo", {{"127.0.0.1", 8}}),
      hub_core::testing::adapter("eth1", {{"10.0.0.5", 8}}),
  };
  std::shared_ptr<const platform::AdapterSource> adapter_source_ =
      std::make_shared<hub_core::testing::FakeAdapterSource>(adapters_);
  std::shared_ptr<cloud::CloudLink> cloud_;
  LanConfig config_;
  hub_core::testing::TestPki pki_;
  std::optional<cert::LanKeyPair> key_;
  runtime::ShutdownSender shutdown_{false};
  hub_core::testing::HubRuntime runtime_;
  std::optional<LanHandle> handle_;
};

}  // namespace hub_core::lan::test
