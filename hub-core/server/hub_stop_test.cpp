/*
 * Death test for exit_after_stop. A forked child starts a hub, posts a large label job to a
 * printer that reads slowly, and waits until the journal shows the job dispatching. It then stops
 * the hub and exits with a 1 s limit. The parent expects exit code 3 and the overrun warning, then
 * reopens hub.db and finds the one job recovered as unknown_outcome with
 * HUB_RESTARTED_DURING_DISPATCH.
 */
#include "hub-core/server/hub_stop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "hub-core/cloud/credential.hpp"
#include "hub-core/journal/print_journal.hpp"
#include "hub-core/net/http_server_test_support.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/redirect_transport_factory.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/clock.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::server {
namespace {

namespace fs = std::filesystem;
namespace ht = hub_core::testing;
using namespace std::chrono_literals;

// Polls the journal every 5 ms for up to 20 s until at least one job is Dispatching, and returns
// false on timeout, which the child turns into exit code 12.
bool wait_until_dispatching(service::PrintService& service) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto dispatching = service.journal().list_print_jobs(10, model::PrintJobStatus::Dispatching);
    if (dispatching && !dispatching->empty()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Runs in the death test's child: a hub in the middle of a long send is told
// to stop. The 2.5 MB label job takes some 15 s at the trickling printer's pace.
void stop_during_a_slow_send(const fs::path& data_dir) {
  logging::install_subscriber(std::cerr, false);
  ht::HubRuntime runtime(2, 8);
  auto config = ht::test_hub_config(data_dir);
  config.api_stop_limit = 300ms;
  auto printers = std::make_shared<ht::RedirectTransportFactory>();
  config.transports = printers;
  fs::create_directories(data_dir);
  cloud::FileCredentialStore store(cloud::credential_file_path(data_dir), config.secret_sealer);
  // Exit codes 10, 11 and 12 each mark a setup step that failed, so the expected code 3 only
  // matches a run that reached exit_after_stop.
  if (!store.save(ht::paired_credential(), config.cloud_origin)) std::_Exit(10);
  ht::LoopbackPrinter printer(ht::LoopbackPrinter::Mode::Trickles);
  printers->redirect("192.168.1.50:9100", printer.port());
  auto hub = runtime.start(std::move(config));
  if (!hub) std::_Exit(11);

  const std::string body = ht::print_job_body_text(ht::label_request("job-long-send", "printer-1", 100),
                                                   ht::paired_tcp_printer("printer-1", "192.168.1.50:9100"));
  net::testing::RawClient client(hub->local_addr.port(), 30s);
  client.send(
      fmt::format("POST /print-jobs HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\n"
                  "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                  ht::kTestOrigin, body.size(), body));
  if (!wait_until_dispatching(*hub->print_service)) std::_Exit(12);
  // The deadline is counted from before runtime.stop, so time spent inside stop uses up part of
  // exit_after_stop's 1 s.
  const auto stop_began = std::chrono::steady_clock::now();
  runtime.stop(std::move(*hub), 1s);
  exit_after_stop(runtime.pool(), stop_began, 1s, 3);
}

TEST(HubStopDeathTest, AStopPastItsLimitEndsTheProcessAndTheJobReadsUnknownOutcomeNextTime) {
  // The fast style forks the child straight into the statement, and data_dir is computed first, so
  // child and parent use the same folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  ht::TempDir temp;
  const fs::path data_dir = temp.path() / "hub";
  EXPECT_EXIT(stop_during_a_slow_send(data_dir), ::testing::ExitedWithCode(3),
              "hub core did not stop within 1 s; exiting anyway");

  // The parent reopens the journal the child left behind; its still-dispatching job must come back
  // as unknown_outcome.
  auto journal = journal::recover_print_journal(data_dir / "hub.db", system_clock(), default_retention_ms);
  ASSERT_TRUE(journal.has_value());
  auto jobs = journal->list_print_jobs(10, std::nullopt);
  ASSERT_TRUE(jobs.has_value());
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(jobs->at(0).status, model::PrintJobStatus::UnknownOutcome);
  EXPECT_EQ(jobs->at(0).error_message, "HUB_RESTARTED_DURING_DISPATCH");
}

}  // namespace
}  // namespace hub_core::server
