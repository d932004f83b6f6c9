// Shared by the LAN frame's tests: a whole `LanState` over real stores in a
// temp folder, a manual clock, a cloud link that never leaves loopback, and
// one allowed browser origin.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/server/body_parse_gate.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/live_store.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::lan::test {

// The manual clock starts at this time and is shared by the journal, the live store and the
// certificate status.
inline constexpr std::int64_t lan_start_ms = 1'781'000'000'000;  // 2026-06-09
// This is the only entry in the state's allowed origin set; the route tests send it as their
// `origin` header.
inline constexpr std::string_view lan_origin = "https://pos.example.com";

class LanStateFixture : public ::testing::Test {
 protected:
  LanStateFixture() {
    // The journal is opened over a ThrowingSealer; LanRoutesFixture replaces it with a journal
    // over its own GateSealer.
    auto journal = open_action_journal_with(dir_.path() / "lan.db", clock_, default_retention_ms,
                                            std::make_shared<ThrowingSealer>());
    // A failed store or link throws from the constructor, so the test stops before its body runs.
    if (!journal) throw std::runtime_error(journal.error().display());
    auto live = open_live_store(dir_.path() / "live.db", clock_, LiveStoreSettings{});
    if (!live) throw std::runtime_error(live_store_error_code(live.error()));
    // The credential store gets its own key-file sealer over seal.key in the temp folder, apart
    // from the journal's sealer.
    auto link = cloud::new_cloud_link(
        "http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                  dir_.path() / "credential.bin",
                                  std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key")));
    if (!link) throw std::runtime_error("cloud link");
    LanHandles status;
    // The listen state starts as LanNoCertificate; the other status handles start fresh.
    status.listen_state = std::make_shared<LanListenStateLock>(LanNoCertificate{});
    status.relay_status = std::make_shared<RelayStatus>();
    status.cert_status = std::make_shared<cert::CertStatus>(clock_, std::chrono::days(30));
    status.cert_worker_wake = std::make_shared<runtime::Notify>();
    status.advertising = std::make_shared<AdvertisingStatus>();
    // The rig's pool and kDefaultBodyParses go into the state, so the routes' body parsing runs on
    // the rig.
    state_ = make_lan_state(std::make_shared<ActionJournal>(std::move(*journal)), std::move(*live),
                            std::move(*link), std::move(status), std::make_shared<runtime::Notify>(),
                            std::make_shared<const net::OriginSet>(net::OriginSet{std::string(lan_origin)}),
                            rig_.pool(), kDefaultBodyParses);
  }

  // Members are built in declaration order before the constructor body, which needs dir_, clock_
  // and rig_. state_ is default-made first and assigned at the end of the body.
  hub_core::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(lan_start_ms);
  // LanRoutesFixture drives requests through rig_.run on this same rig.
  hub_core::testing::AsyncRig rig_{1, 2};
  LanState state_;
};

}  // namespace hub_core::lan::test
