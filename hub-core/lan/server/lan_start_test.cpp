/*
 * Drives start_lan through the fixture. Each test arranges the data directory, the pairing and the
 * certificate files, starts once, then checks the spawned task names, the store handles, the
 * listen state, the captured log lines, the certificate status and the DNS-SD announcements. Store
 * failures are forced by creating a directory where a database file should be. The table tests
 * build a fresh Rig for each case, so no case shares files or a runtime with another.
 */
#include "hub-core/lan/server/lan_start.hpp"

#include <gtest/gtest.h>

#include "hub-core/cert/cert_status.hpp"
#include "hub-core/lan/testing/lan_start_test_support.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

namespace fs = std::filesystem;

// The relay first, then the listener's keepers.
const std::vector<std::string_view> kLanTasks = {"run_relay_loop", "retry_lan_bind", "supervise_lan_listener",
                                                 "run_cert_worker_task"};

class LanStartTest : public test::LanStartFixture {
 public:
  std::string own_name() const { return cert::lan_hostname("hub-1"); }
  // A snapshot taken at call time; call it again after anything that changes the status.
  model::CertStatus cert_status() const { return handle_->status.cert_status->cert_status_snapshot(); }
};

// One more start beside the test's own, for a table case.
struct Rig final : LanStartTest {
  // An empty body lets a fixture be constructed directly inside a loop, giving each table case its
  // own start.
  void TestBody() override {}
};

TEST_F(LanStartTest, AnUncreatableJournalLeavesTheLanSideOff) {
  fs::create_directories(data_dir() / "lan.db");  // a folder where the file should be
  logging::LogCapture capture;
  auto& handle = start();
  // No tasks, because a store failure ends the start before the relay is spawned.
  EXPECT_TRUE(handle.tasks.empty());
  EXPECT_FALSE(handle.status.journal);
  EXPECT_FALSE(handle.status.live_store);
  ASSERT_TRUE(std::holds_alternative<LanJournalUnavailable>(listen_state()));
  EXPECT_TRUE(std::get<LanJournalUnavailable>(listen_state()).detail.starts_with("ACTION_JOURNAL"))
      << std::get<LanJournalUnavailable>(listen_state()).detail;
  EXPECT_EQ(
      capture.find("hub_core::lan::server", "LAN action journal could not be opened; LAN is off").size(), 1u);
  // Shows the live store was never attempted after the journal failed.
  EXPECT_FALSE(fs::exists(data_dir() / "live.db"));
}

TEST_F(LanStartTest, AnUncreatableLiveStoreKeepsTheJournalOnly) {
  fs::create_directories(data_dir() / "live.db");
  logging::LogCapture capture;
  auto& handle = start();
  // Still no tasks: the journal opened, but the start ended before the relay.
  EXPECT_TRUE(handle.tasks.empty());
  EXPECT_TRUE(handle.status.journal);
  EXPECT_FALSE(handle.status.live_store);
  ASSERT_TRUE(std::holds_alternative<LanJournalUnavailable>(listen_state()));
  EXPECT_TRUE(std::get<LanJournalUnavailable>(listen_state()).detail.starts_with("LIVE_STORE"))
      << std::get<LanJournalUnavailable>(listen_state()).detail;
  EXPECT_EQ(capture.find("hub_core::lan::server", "LAN live store could not be opened; LAN is off").size(),
            1u);
}

TEST_F(LanStartTest, ADamagedLiveStoreIsSetAsideAndTheLanSideStarts) {
  // Bytes that are not a database; the start is expected to rename the file aside under a live.db.
  // prefix and then carry on with all four tasks.
  write_file(data_dir() / "live.db", std::string(4096, 'x'));
  auto& handle = start();
  EXPECT_EQ(hub_core::testing::task_names(handle.tasks), kLanTasks);
  EXPECT_TRUE(handle.status.live_store);
  EXPECT_TRUE(std::holds_alternative<LanNoCertificate>(listen_state()));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    aside += entry.path().filename().string().starts_with("live.db.") ? 1 : 0;
  }
  EXPECT_GE(aside, 1);
}

TEST_F(LanStartTest, CertificateOutcomes) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::string state;  // status text, then the detail after a blank
    std::string level_and_message;
  };
  const Case cases[] = {
      {"no certificate", [](Rig&) {}, "no_certificate",
       "info no LAN certificate (cert.pem); LAN listener is off"},
      {"cert_path set to a missing file", [](Rig& t) { t.config_.cert_path = t.dir_.path() / "none.pem"; },
       "no_certificate", "info no LAN certificate (cert.pem); LAN listener is off"},
      {"key.enc under another seal key",
       [](Rig& t) {
         t.write_certificate(t.own_name());
         // A sealer on a different key file cannot unseal the key.enc written for the fixture,
         // which yields a key error.
         t.sealer_ = std::make_shared<platform::KeyFileSecretSealer>(t.dir_.path() / "other.key");
       },
       "certificate_invalid", "error LAN key unusable; LAN listener is off"},
      {"key.pem holding only a certificate",
       [](Rig& t) {
         t.write_certificate(t.own_name());
         fs::remove(t.data_dir() / "key.enc");
         // A key file containing only a certificate yields a key error with the KEY_UNREADABLE
         // detail.
         t.write_file(t.data_dir() / "key.pem", t.pki_.intermediate_pem());
       },
       "certificate_invalid KEY_UNREADABLE:no items found", "error LAN key unusable; LAN listener is off"},
      {"no key",
       [](Rig& t) {
         t.write_certificate(t.own_name());
         // With neither key.enc nor key.pem present, the start reports no certificate and logs at
         // info, not error.
         fs::remove(t.data_dir() / "key.enc");
       },
       "no_certificate", "info no LAN private key (key.enc/key.pem); LAN listener is off"},
      {"expired", [](Rig& t) { t.write_certificate(t.own_name(), test::kCertNowS - 1); },
       "certificate_invalid HUB_CERT_EXPIRED", "error LAN certificate unusable; LAN listener is off"},
      {"another hub's name", [](Rig& t) { t.write_certificate(cert::lan_hostname("hub-2")); },
       "no_certificate", "warn LAN certificate on disk does not match paired Hub; LAN listener is off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The scope ends the Rig, and with it its runtime and files, before the next case starts.
      Rig t;
      t.pair();
      c.arrange(t);
      logging::LogCapture capture;
      auto& handle = t.start();
      EXPECT_EQ(hub_core::testing::task_names(handle.tasks), kLanTasks);
      EXPECT_TRUE(handle.status.journal && handle.status.live_store);
      const auto state = t.listen_state();
      const auto detail = lan_status_detail(state);
      std::string text(lan_status_text(state));
      // The detail is appended only when the expected text has one, so the other cases compare the
      // status text alone.
      if (detail && c.state.find(' ') != std::string::npos) text += " " + *detail;
      EXPECT_EQ(text, c.state);
      // The expected string holds the level, a space, then the message; the level is split off
      // below.
      const auto message = c.level_and_message.substr(c.level_and_message.find(' ') + 1);
      const auto logged = capture.find("hub_core::lan::server", message);
      ASSERT_EQ(logged.size(), 1u) << message;
      const std::string level = c.level_and_message.substr(0, c.level_and_message.find(' '));
      EXPECT_EQ(logged[0].level, level == "info"   ? logging::Level::Info
                                 : level == "warn" ? logging::Level::Warn
                                                   : logging::Level::Error);
      // An invalid certificate must also mark the certificate status Failed with the same detail
      // as its last error.
      if (text.starts_with("certificate_invalid")) {
        EXPECT_EQ(t.cert_status().status, model::CertStatusKind::Failed);
        EXPECT_EQ(t.cert_status().last_error, detail);
      }
      // None of these outcomes listens, so nothing is announced.
      EXPECT_TRUE(t.dns_sd_->advertised().empty());
      if (c.name == "another hub's name") {
        // The other hub's certificate must be left in place, not deleted.
        EXPECT_TRUE(fs::exists(t.data_dir() / "cert.pem"));
      }
    }
  }
}

TEST_F(LanStartTest, AUsableCertificateListensWhenAssigned) {
  pair();
  write_certificate(own_name());
  auto& handle = start();
  EXPECT_EQ(hub_core::testing::task_names(handle.tasks), kLanTasks);
  const auto state = listen_state();
  ASSERT_TRUE(std::holds_alternative<LanListening>(state)) << lan_status_text(state);
  EXPECT_EQ(std::get<LanListening>(state).addr.address().to_string(), "127.0.0.1");
  EXPECT_NE(std::get<LanListening>(state).addr.port(), 0);
  EXPECT_EQ(cert_status().hostname, own_name());
  EXPECT_EQ(cert_status().status, model::CertStatusKind::Expiring);  // a day left, inside the renew window

  // After the shutdown the state still reads listening; the port is free.
  const auto addr = std::get<LanListening>(state).addr;
  stop();
  // A second bind on the same address succeeds only if the stop released the listener's port.
  auto again = net::HttpServer::bind(runtime_.executor(), addr);
  EXPECT_TRUE(again.has_value());
}

TEST_F(LanStartTest, AServingStartAnnouncesTheHubUntilTheShutdown) {
  pair();
  write_certificate(own_name());
  auto& handle = start();
  const auto state = listen_state();
  ASSERT_TRUE(std::holds_alternative<LanListening>(state)) << lan_status_text(state);
  const std::uint16_t port = std::get<LanListening>(state).addr.port();
  // Exactly one announcement, carrying the port the listener bound.
  ASSERT_EQ(dns_sd_->advertised(), std::vector{announcement(port)});
  EXPECT_EQ(platform::dns_sd_instance_name(dns_sd_->advertised()[0].hub_id), "rurizizi-hub-1");
  EXPECT_EQ(platform::dns_sd_txt_records(dns_sd_->advertised()[0].hub_id),
            (std::vector<std::string>{"v=1", "hub=hub-1"}));
  EXPECT_EQ(dns_sd_->live_count(), 1u);
  const auto advertising = handle.status.advertising;
  EXPECT_EQ(advertising->snapshot(), advertised_status(port));

  stop();
  // The stop withdraws exactly what was announced, leaves no live announcement and resets the
  // advertising status to its default.
  EXPECT_EQ(dns_sd_->withdrawn(), dns_sd_->advertised());
  EXPECT_EQ(dns_sd_->live_count(), 0u);
  EXPECT_EQ(advertising->snapshot(), model::AdvertisingStatus{});
}

TEST_F(LanStartTest, UsableButNotServing) {
  const struct {
    std::string name;
    bool assigned;
    std::string host;
    std::string state;
  } cases[] = {
      {"not assigned", false, cert::lan_hostname("hub-1"), "not_assigned"},
      {"a name outside the domain", true, "hub.example.net", "listening"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    t.pair(c.assigned);
    t.write_certificate(c.host);
    t.start();
    EXPECT_EQ(lan_status_text(t.listen_state()), c.state);
    // Either way the certificate was installed, so the status knows its expiry.
    EXPECT_NE(t.cert_status().not_after, std::nullopt);
    EXPECT_EQ(t.dns_sd_->advertised().size(), c.state == "listening" ? 1u : 0u);
  }
}

}  // namespace
}  // namespace hub_core::lan
