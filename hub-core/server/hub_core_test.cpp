#include "hub-core/server/hub_core.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <map>
#include <thread>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/cloud/branch_assignment.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/net/http_server_test_support.hpp"
#include "hub-core/print/discovery_scan.hpp"
#include "hub-core/server/pair_api.hpp"
#include "hub-core/store/connection.hpp"
#include "hub-core/testing/fake_adapters.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/fake_spooler.hpp"
#include "hub-core/testing/immutable_file.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/redirect_transport_factory.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::server {
namespace {

namespace fs = std::filesystem;
namespace ht = hub_core::testing;
using namespace std::chrono_literals;
using net::testing::RawClient;
using net::testing::Reply;

std::string request(std::string_view method, std::string_view path,
                    std::optional<std::string_view> origin = ht::kTestOrigin) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, path);
  if (origin) text += fmt::format("Origin: {}\r\n", *origin);
  return text + "\r\n";
}

std::optional<Reply> ask(const HubHandle& hub, std::string_view bytes) {
  return net::testing::exchange(hub.local_addr.port(), bytes);
}

class HubCore : public ::testing::Test {
 protected:
  fs::path data_dir() const { return temp_.path() / "hub"; }
  HubConfig config() const { return ht::test_hub_config(data_dir()); }

  struct JobAtPrinter {
    HubHandle hub;
    std::unique_ptr<RawClient> client;  // the job's request, waiting for its reply
  };

  // Starts a paired hub whose printer never accepts a connection and sends it
  // a receipt job, which is `dispatching` when this returns and fails once
  // `connect_timeout` has run out.
  std::optional<JobAtPrinter> start_with_a_job_at_its_printer(std::chrono::milliseconds connect_timeout) {
    auto cfg = config();
    auto printers = std::make_shared<ht::RedirectTransportFactory>(connect_timeout);
    cfg.transports = printers;
    fs::create_directories(data_dir());
    cloud::FileCredentialStore store(cloud::credential_file_path(data_dir()), cfg.secret_sealer);
    EXPECT_TRUE(store.save(ht::paired_credential(), cfg.cloud_origin));
    printer_.emplace(ht::LoopbackPrinter::Mode::Silent);  // connects never complete
    printers->redirect("192.168.1.50:9100", printer_->port());
    auto hub = runtime_.start(std::move(cfg));
    if (!hub) {
      ADD_FAILURE() << server_error_code(hub.error());
      return std::nullopt;
    }

    const std::string body =
        ht::print_job_body_text(ht::receipt_request("job-at-printer", "printer-1"),
                                ht::paired_tcp_printer("printer-1", "192.168.1.50:9100"));
    auto client = std::make_unique<RawClient>(hub->local_addr.port(), std::chrono::seconds(15));
    EXPECT_TRUE(
        client->send(fmt::format("POST /print-jobs HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\n"
                                 "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                 ht::kTestOrigin, body.size(), body)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dispatching(*hub)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the job never reached its printer";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return JobAtPrinter{std::move(*hub), std::move(client)};
  }

  static bool dispatching(HubHandle& hub) {
    auto jobs = hub.print_service->journal().list_print_jobs(10, model::PrintJobStatus::Dispatching);
    return jobs && jobs->size() == 1;
  }

  ht::TempDir temp_;
  ht::HubRuntime runtime_;
  std::optional<ht::LoopbackPrinter> printer_;
};

TEST_F(HubCore, StartsOnAFreeLoopbackPortServesHealthAndStops) {
  auto hub = runtime_.start(config());
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  EXPECT_EQ(hub->local_addr.address().to_string(), "127.0.0.1");
  EXPECT_NE(hub->local_addr.port(), 0);
  EXPECT_TRUE(fs::exists(data_dir() / "hub.db"));
  EXPECT_EQ(ht::task_names(hub->tasks), (std::vector<std::string_view>{"run_api_server", "run_kitchen_poller",
                                                                       "watch_bridge_assignment"}));

  auto health = ask(*hub, request("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_EQ(health->header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(health->header("access-control-allow-origin"), ht::kTestOrigin);
  EXPECT_EQ(health->body, ht::read_file(ht::testdata_dir() / "server" / "health_unpaired.json"));

  const auto port = hub->local_addr.port();
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
  RawClient late(port);
  EXPECT_FALSE(late.connected()) << "the listener is closed after the stop";
}

// The LAN side between the cloud poll and the bridge; the stop awaits the
// tasks in the handle's order and names each one.
TEST_F(HubCore, TheLanSideTasksComeBetweenTheCloudPollAndTheBridge) {
  auto cfg = config();
  cfg.lan = ht::test_lan_config(cfg);
  cfg.lan->listen_addr = {boost::asio::ip::address_v4::loopback(), 0};
  cfg.lan->advertise = false;
  auto hub = runtime_.start(std::move(cfg));
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  const std::vector<std::string_view> order = {
      "run_api_server",         "run_kitchen_poller",   "run_relay_loop",         "retry_lan_bind",
      "supervise_lan_listener", "run_cert_worker_task", "watch_bridge_assignment"};
  EXPECT_EQ(ht::task_names(hub->tasks), order);

  // The local health shows the LAN side: no certificate yet.
  auto health = ask(*hub, request("GET", "/health"));
  ASSERT_TRUE(health);
  auto report = json::parse_json(health->body);
  ASSERT_TRUE(report) << health->body;
  const auto* lan = report->as_object().find("lan");
  const auto* cert = report->as_object().find("cert");
  ASSERT_TRUE(lan && cert) << health->body;
  EXPECT_EQ(lan->as_object().find("status")->as_string(), "no_certificate") << health->body;
  EXPECT_EQ(cert->as_object().find("status")->as_string(), "none") << health->body;

  logging::LogCapture capture;
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
  std::vector<std::string> awaited;
  for (const auto& event : capture.find("hub_core::server", "waiting for task")) {
    awaited.push_back(event.field_value("task").value_or(""));
  }
  EXPECT_THAT(awaited, ::testing::ElementsAreArray(order));
}

// A serving LAN side announces the hub on the eligible addresses of the
// adapters the configuration's discovery sources list, and withdraws the
// announcement at the stop.
TEST_F(HubCore, TheLanSideAnnouncesOnTheAdaptersOfTheDiscoverySources) {
  auto cfg = config();
  cfg.lan = ht::test_lan_config(cfg);
  cfg.lan->listen_addr = {boost::asio::ip::address_v4::loopback(), 0};
  const auto adapters =
      std::vector{ht::adapter("eth0", {{"192.168.1.20", 24}}), ht::adapter("lo", {{"127.0.0.1", 8}}),
                  ht::adapter("eth1", {{"10.0.0.5", 8}})};
  cfg.discovery = std::make_shared<const print::DiscoverySources>(
      print::DiscoverySources{std::make_shared<ht::FakeSpooler>(ht::FakeSpoolerScript{}),
                              std::make_shared<ht::FakeAdapterSource>(adapters),
                              nullptr,
                              {}});
  const auto dns_sd = ht::fake_dns_sd(cfg);

  // Paired, assigned, and holding a certificate for its LAN name.
  const auto credential = ht::paired_credential();
  fs::create_directories(data_dir());
  cloud::FileCredentialStore store(cloud::credential_file_path(data_dir()), cfg.secret_sealer);
  ASSERT_TRUE(store.save(credential, cfg.cloud_origin));
  {
    std::ofstream file(data_dir() / "branch-assignment.json");
    file << cloud::write_persisted_assignment_json(
        {cfg.cloud_origin,
         credential.business_id,
         credential.branch_id,
         {credential.branch_id, credential.hub_id, std::string("Counter"), 1}});
  }
  auto key = cert::generate_lan_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(cert::store_sealed_key(*cfg.secret_sealer, *key, data_dir() / "key.enc"));
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ht::TestPki pki;
  {
    std::ofstream file(data_dir() / "cert.pem", std::ios::binary);
    file << pki.cert_file_pem(
        cert::lan_public_key_der(*key),
        ht::leaf_for(cert::lan_hostname(credential.hub_id), now_s - 60, now_s + 86'400));
  }

  auto hub = runtime_.start(std::move(cfg));
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dns_sd->advertised().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto announced = dns_sd->advertised();
  ASSERT_EQ(announced.size(), 1u) << ask(*hub, request("GET", "/health"))->body;
  EXPECT_EQ(announced[0].hub_id, credential.hub_id);
  EXPECT_EQ(announced[0].interfaces, (std::vector<platform::DnsSdInterface>{
                                         {adapters[0].if_index, adapters[0].ipv4_addresses[0].address},
                                         {adapters[2].if_index, adapters[2].ipv4_addresses[0].address}}));
  EXPECT_NE(announced[0].port, 0);

  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
  EXPECT_EQ(dns_sd->withdrawn(), announced);
  EXPECT_EQ(dns_sd->live_count(), 0u);
}

// The guard wraps every route and the fallback; the router's own replies
// still carry the origin marks.
// Saved before the start, as a pairing would have left them: the health
// reply shows who the hub is and which hub serves the branch (ids compared
// ignoring case), and nothing of the token, the business or the pairing time.
TEST_F(HubCore, HealthOfAPairedHubShowsItsCredentialAndAssignment) {
  auto cfg = config();
  const std::string cloud_origin = "http://127.0.0.1:9";
  cfg.cloud_origin = cloud_origin;
  fs::create_directories(data_dir());
  cloud::FileCredentialStore store(cloud::credential_file_path(data_dir()), cfg.secret_sealer);
  ASSERT_TRUE(store.save(
      {"hub-7", "token-kept-secret", "business-1", "branch-3", "Counter 2", "2026-01-02T03:04:05.000Z"},
      cloud_origin));
  {
    std::ofstream file(data_dir() / "branch-assignment.json");
    file << cloud::write_persisted_assignment_json(
        {cloud_origin, "business-1", "branch-3", {"branch-3", "HUB-7", "Counter Two", -4}});
  }
  auto hub = runtime_.start(std::move(cfg));
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  hub->cloud->note_cloud_contact(cloud::CloudError::unreachable());

  auto health = ask(*hub, request("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_EQ(health->body, ht::read_file(ht::testdata_dir() / "server" / "health_paired.json"));
  for (std::string_view hidden : {"token-kept-secret", "business-1", "2026-01-02"}) {
    EXPECT_EQ(health->body.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

// The bridge follows the assignment: unassigned at start, searching once the
// cloud names a hub, and its routes' state is the one the health reply shows.
TEST_F(HubCore, TheBridgeShowsSearchingOnceTheBranchGetsAnAssignedHub) {
  auto hub = runtime_.start(config());
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  const auto bridge_state = [&] {
    auto health = ask(*hub, request("GET", "/health"));
    if (!health) return std::string("no reply");
    const auto at = health->body.find("\"bridge\":");
    const auto state = health->body.find("\"state\":\"", at);
    if (at == std::string::npos || state == std::string::npos) return std::string("no bridge");
    const auto begin = state + 9;
    return health->body.substr(begin, health->body.find('"', begin) - begin);
  };
  EXPECT_EQ(bridge_state(), "unassigned");

  hub->cloud->set_credential({"hub-7", "token", "business-1", "branch-3", "Counter", ""});
  hub->cloud->apply_assignment({"branch-3", "hub-9", std::nullopt, 1});
  std::string state = bridge_state();
  for (int i = 0; i < 500 && state != "searching"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = bridge_state();
  }
  EXPECT_EQ(state, "searching");
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

TEST_F(HubCore, TheBridgeRoutesAreServedOnlyWithABridge) {
  for (const bool bridge : {true, false}) {
    SCOPED_TRACE(bridge);
    auto cfg = config();
    cfg.bridge_enabled = bridge;
    auto hub = runtime_.start(std::move(cfg));
    ASSERT_TRUE(hub) << server_error_code(hub.error());
    auto reply = ask(*hub, request("GET", "/branch-hub/v1/health"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, bridge ? 503u : 404u);
    EXPECT_EQ(reply->body, bridge ? R"({"message":"HUB_NOT_PAIRED"})" : R"({"message":"NOT_FOUND"})");
    EXPECT_EQ(reply->header("access-control-allow-origin"), ht::kTestOrigin);
    EXPECT_TRUE(runtime_.stop(std::move(*hub)));
  }
}

TEST_F(HubCore, TheOriginGuardSitsInFrontOfEveryRoute) {
  auto hub = runtime_.start(config());
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  struct Case {
    std::string bytes;
    unsigned status;
    std::string body;
    bool marked;
  };
  const Case cases[] = {
      {request("GET", "/health", std::nullopt), 403, R"({"message":"FORBIDDEN"})", false},
      {request("GET", "/health", "https://TILL.tavro.test"), 403, R"({"message":"FORBIDDEN"})", false},
      {request("GET", "/health", "https://till.tavro.test/"), 403, R"({"message":"FORBIDDEN"})", false},
      {request("OPTIONS", "/no-such-route"), 204, "", true},
      {request("GET", "/no-such-route"), 404, R"({"message":"NOT_FOUND"})", true},
      {request("GET", "/health/"), 404, R"({"message":"NOT_FOUND"})", true},
      {request("DELETE", "/health"), 405, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto reply = ask(*hub, c.bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->header("access-control-allow-origin").has_value(), c.marked);
    if (c.marked) {
      EXPECT_EQ(reply->header("vary"), "Origin");
    }
  }
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

// Clients keep asking while the stop comes: the stop still ends, every reply
// that arrived is whole, and connections left idle or half sent are closed.
TEST_F(HubCore, StopsWithinItsLimitWithRequestsInFlight) {
  auto cfg = config();
  cfg.api_stop_limit = std::chrono::milliseconds(300);
  auto hub = runtime_.start(std::move(cfg));
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  const auto port = hub->local_addr.port();
  const std::string golden = ht::read_file(ht::testdata_dir() / "server" / "health_unpaired.json");

  RawClient idle(port);
  ASSERT_TRUE(idle.send(request("GET", "/health")));
  ASSERT_TRUE(idle.read());
  RawClient half(port);
  ASSERT_TRUE(half.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOri"));

  std::atomic<bool> stopping{false};
  std::atomic<int> answered{0};
  std::atomic<int> broken{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (true) {
        RawClient client(port, std::chrono::seconds(10));
        if (!client.connected()) return;  // the listener is gone
        for (int n = 0; n < 50; ++n) {
          if (!client.send(request("GET", "/health"))) break;
          auto reply = client.read();
          if (!reply) break;  // closed by the stop between two requests
          if (reply->status == 200 && reply->body == golden) {
            ++answered;
          } else {
            ++broken;
          }
        }
        if (stopping) return;
      }
    });
  }
  while (answered < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stopping = true;
  EXPECT_TRUE(runtime_.stop(std::move(*hub), std::chrono::seconds(10)));
  for (auto& t : clients) t.join();
  EXPECT_EQ(broken, 0);
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(half.closed_by_server());
}

// The API server task ends after the shutdown signal once the request in
// progress has had its reply, and cuts off one that outlives the stop limit.
TEST_F(HubCore, TheApiServerTaskLetsARunningRequestFinishAndCutsOffAStuckOne) {
  net::HttpServerConfig server_config;
  server_config.stop_limit = std::chrono::milliseconds(500);
  auto server =
      net::HttpServer::bind(runtime_.executor(), {boost::asio::ip::address_v4::loopback(), 0}, server_config);
  ASSERT_TRUE(server);
  const auto port = server->local_endpoint().port();
  std::atomic<int> entered{0};
  net::Handler handler = [&entered](net::Request& req) -> boost::asio::awaitable<net::Response> {
    ++entered;
    const auto wait =
        req.path == "/slow" ? std::chrono::milliseconds(200) : std::chrono::milliseconds(60'000);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return net::Response{200, {}, "done"};
  };
  auto [sender, receiver] = runtime::make_shutdown_watch();
  auto task = runtime::spawn_task(runtime_.executor(), run_api_server(*server, handler, std::move(receiver)));

  RawClient slow(port, std::chrono::seconds(10));
  RawClient stuck(port, std::chrono::seconds(10));
  ASSERT_TRUE(slow.send(request("GET", "/slow")));
  ASSERT_TRUE(stuck.send(request("GET", "/stuck")));
  while (entered < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sender.send(true);

  auto reply = slow.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "done");
  EXPECT_FALSE(stuck.read()) << "cut off at the stop limit";
  auto ended = runtime_.block_on(task.join(), std::chrono::seconds(10));
  EXPECT_TRUE(ended);
}

// A print job still at its printer when the stop comes gets its reply before
// the API server task ends; the stop then completes.
TEST_F(HubCore, TheStopWaitsForAPrintJobInFlightAndItsReply) {
  auto job = start_with_a_job_at_its_printer(std::chrono::milliseconds(600));
  ASSERT_TRUE(job);

  bool stopped = false;
  std::thread stopper([&] { stopped = runtime_.stop(std::move(job->hub)); });
  auto reply = job->client->read();
  stopper.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_THAT(reply->body, ::testing::HasSubstr(R"("status":"failed")")) << "nothing reached the printer";
  EXPECT_FALSE(reply->keep_alive);
  EXPECT_TRUE(stopped);
}

TEST_F(HubCore, APortAlreadyInUseIsReportedAsSuch) {
  auto first = runtime_.start(config());
  ASSERT_TRUE(first) << server_error_code(first.error());

  ht::TempDir other;
  auto cfg = ht::test_hub_config(other.path() / "hub");
  cfg.listen = first->local_addr;
  auto second = runtime_.start(std::move(cfg));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_port_in_use());
  EXPECT_THAT(server_error_code(second.error()),
              ::testing::StartsWith(fmt::format("HUB_BIND_FAILED:address 127.0.0.1:{} is already in use",
                                                first->local_addr.port())));
  // The journal was opened (and repaired) before the bind failed.
  EXPECT_TRUE(fs::exists(other.path() / "hub" / "hub.db"));

  auto health = ask(*first, request("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u) << "the running hub keeps its port";
  EXPECT_TRUE(runtime_.stop(std::move(*first)));
}

// With the process short of descriptors, the local API's cap closes the
// connections past it at once and the hub stays able to answer.
TEST_F(HubCore, ConnectionsPastTheCapAreClosedWhileHealthAnswers) {
  logging::LogCapture capture;
  auto cfg = config();
  cfg.api_max_connections = 6;
  auto hub = runtime_.start(std::move(cfg));
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  const auto port = hub->local_addr.port();
  RawClient first(port);
  ASSERT_TRUE(first.send(request("GET", "/health")));
  ASSERT_TRUE(first.read());

  auto clients = net::testing::deferred_clients(30);
  {
    net::testing::OpenFileAllowance allowance(10);
    ASSERT_TRUE(allowance.ok());
    for (auto& c : clients) ASSERT_TRUE(c->connect(port));
    for (auto& c : clients) c->send(request("GET", "/health"));
    std::size_t served = 0;
    for (auto& c : clients) {
      if (c->read()) ++served;
    }
    EXPECT_EQ(served, 5u);
    ASSERT_TRUE(first.send(request("GET", "/health")));
    auto health = first.read();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200u);
  }
  // One line within the interval stands for all 25 refusals.
  EXPECT_EQ(capture.find("hub_core::server", "Hub API connection limit reached").size(), 1u);
  EXPECT_TRUE(capture.find("hub_core::server", "accept failed").empty());
  clients.clear();
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

TEST_F(HubCore, TheDataFolderAndItsDatabaseFilesArePrivate) {
  auto hub = runtime_.start(config());
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* name : {"hub.db", "hub.db-wal", "hub.db-shm"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(data_dir() / name));
    EXPECT_EQ(fs::status(data_dir() / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

// Every entry of the folder with its size and time of last change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> folder_state(const fs::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> state;
  for (const auto& entry : fs::directory_iterator(folder)) {
    state[entry.path().filename().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                               entry.last_write_time()};
  }
  return state;
}

// A second hub on the folder of a running one is refused before it opens the
// journal: the first hub's job at its printer is not marked as interrupted.
TEST_F(HubCore, ASecondHubOnTheSameDataFolderIsRefusedAndChangesNothing) {
  auto job = start_with_a_job_at_its_printer(std::chrono::seconds(4));
  ASSERT_TRUE(job);
  ASSERT_TRUE(dispatching(job->hub));

  const auto before = folder_state(data_dir());
  auto second = runtime_.start(config());
  ASSERT_FALSE(second);
  EXPECT_EQ(server_error_code(second.error()),
            fmt::format("INVALID_SERVER_CONFIG:DATA_DIR_IN_USE:{}", data_dir().string()));
  EXPECT_FALSE(second.error().is_port_in_use());
  EXPECT_EQ(folder_state(data_dir()), before);
  EXPECT_TRUE(dispatching(job->hub)) << "the job at the printer is still the first hub's";

  auto reply = job->client->read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_TRUE(runtime_.stop(std::move(job->hub)));
  // Released with the stop.
  auto again = runtime_.start(config());
  ASSERT_TRUE(again) << server_error_code(again.error());
  EXPECT_TRUE(runtime_.stop(std::move(*again)));
}

TEST_F(HubCore, ACorruptJournalIsSetAsideAndTheHubStillStarts) {
  fs::create_directories(data_dir());
  {
    std::ofstream garbage(data_dir() / "hub.db", std::ios::binary);
    for (int i = 0; i < 512; ++i) garbage << "this is not an SQLite database; ";
  }
  auto hub = runtime_.start(config());
  ASSERT_TRUE(hub) << server_error_code(hub.error());

  int set_aside = 0;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    if (entry.path().filename().string().starts_with("hub.db.corrupt.")) ++set_aside;
  }
  EXPECT_EQ(set_aside, 1);
  auto health = ask(*hub, request("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

TEST_F(HubCore, AStartWithABadConfigurationFailsBeforeTouchingTheDataFolder) {
  struct Case {
    std::vector<std::string> origins;
    std::string code;
  };
  const Case cases[] = {
      {{}, "INVALID_SERVER_CONFIG:ALLOWED_ORIGINS_EMPTY"},
      {{"  "}, "INVALID_SERVER_CONFIG:ORIGIN_INVALID:  "},
      {{"https://ok.example", "file:///srv/pos"}, "INVALID_SERVER_CONFIG:ORIGIN_INVALID:file:///srv/pos"},
      {{"not a url"}, "INVALID_SERVER_CONFIG:ORIGIN_INVALID:not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto cfg = config();
    cfg.allowed_origins = c.origins;
    auto hub = runtime_.start(std::move(cfg));
    ASSERT_FALSE(hub);
    EXPECT_EQ(server_error_code(hub.error()), c.code);
    EXPECT_FALSE(hub.error().is_port_in_use());
    EXPECT_FALSE(fs::exists(data_dir()));
  }
}

TEST_F(HubCore, ADataFolderThatCannotBeMadeFailsTheStart) {
  { std::ofstream file(temp_.path() / "hub"); }
  auto hub = runtime_.start(config());
  ASSERT_FALSE(hub);
  EXPECT_THAT(server_error_code(hub.error()),
              ::testing::StartsWith("INVALID_SERVER_CONFIG:DATA_DIR_UNUSABLE:"));
}

constexpr auto kSharedFile =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

// A data folder as builds from before the private modes left it: 0755, its
// files 0644, hub.db with the -wal and -shm of a hub that did not stop.
void make_shared_data_folder(const fs::path& folder) {
  fs::create_directories(folder);
  {
    auto db = store::open_store(folder / "hub.db").value();
    ASSERT_TRUE(db.set_checkpoint_on_close(false));
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  }
  ASSERT_TRUE(fs::exists(folder / "hub.db-wal") && fs::exists(folder / "hub.db-shm"));
  for (const char* name : {"lan.db", "live.db", "cert.pem", "key.pem", "hub.lock"}) {
    std::ofstream(folder / name) << "";
  }
  for (const auto& entry : fs::directory_iterator(folder)) fs::permissions(entry.path(), kSharedFile);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(HubCore, AnOlderDataFolderIsMadePrivateAtTheStart) {
  make_shared_data_folder(data_dir());
  logging::LogCapture capture;
  auto hub = runtime_.start(config());
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  EXPECT_EQ(mode_of(data_dir()), fs::perms::owner_all);
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    EXPECT_EQ(mode_of(entry.path()), kPrivateFile) << entry.path().filename();
  }
  const auto lines = capture.find("hub_core::server", "data folder made private");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::Info);
  EXPECT_EQ(lines[0].field_value("tightened"),
            ". cert.pem hub.db hub.db-shm hub.db-wal hub.lock key.pem lan.db live.db");
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));

  capture.clear();
  auto again = runtime_.start(config());
  ASSERT_TRUE(again) << server_error_code(again.error());
  EXPECT_TRUE(capture.find("hub_core::server", "data folder").empty()) << "nothing left to tighten";
  EXPECT_TRUE(runtime_.stop(std::move(*again)));
}

// What is in the folder looser than the folder 0700 and its files 0600, one
// line each; empty when everything is private.
std::string open_entries(const fs::path& folder) {
  std::string out;
  if (mode_of(folder) != fs::perms::owner_all) out += ".\n";
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::perms wanted = entry.is_directory() ? fs::perms::owner_all : kPrivateFile;
    if (mode_of(entry.path()) != wanted) out += fs::relative(entry.path(), folder).string() + "\n";
  }
  return out;
}

// A branch PC's login usually leaves the umask at 022: every file the hub
// writes while it pairs and follows its assignment is private from the
// start, so the next start has nothing to tighten.
TEST_F(HubCore, PairingAndAssignmentsLeaveNothingForTheNextStartToTighten) {
  const ht::ScopedUmask open_to_all(022);
  ht::FakeHttpServer cloud;
  cloud.set_reply(std::string(kPairingPath),
                  {.status = 200,
                   .body = R"({"hubId":"Hub-9","hubToken":"secret-9","businessId":"Biz-1","branchId":"Br-1",)"
                           R"("hubName":"Counter","pairedAt":"2026-12-15T10:00:00.000Z"})"});
  auto cfg = config();
  cfg.cloud_origin = cloud.origin();
  logging::LogCapture capture;
  auto hub = runtime_.start(cfg);
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  EXPECT_EQ(open_entries(data_dir()), "") << "at the start";

  ht::LoopbackHttpClient client(hub->local_addr.port(), std::string(ht::kTestOrigin));
  auto paired = client.post("/pair", R"({"code":"123456"})");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;
  ASSERT_TRUE(fs::exists(cloud::credential_file_path(data_dir())));
  EXPECT_EQ(open_entries(data_dir()), "") << "after pairing";

  std::string persisted;
  for (const std::int64_t revision : {1, 2}) {
    SCOPED_TRACE(revision);
    hub->cloud->apply_assignment({"Br-1", "Hub-9", "Front", revision});
    const std::string now = ht::read_file(data_dir() / "branch-assignment.json");
    EXPECT_NE(now, persisted) << "the change was written";
    persisted = now;
    EXPECT_EQ(open_entries(data_dir()), "");
  }
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
  EXPECT_TRUE(capture.find("hub_core::server", "data folder").empty());

  auto again = runtime_.start(cfg);
  ASSERT_TRUE(again) << server_error_code(again.error());
  EXPECT_TRUE(capture.find("hub_core::server", "data folder").empty()) << "nothing to tighten";
  EXPECT_TRUE(runtime_.stop(std::move(*again)));
}

TEST_F(HubCore, AFileWhoseModeCannotChangeIsWarnedAboutAndTheHubStarts) {
  make_shared_data_folder(data_dir());
  ht::ImmutableFile pinned(data_dir() / "key.pem");
  if (!pinned.set()) GTEST_SKIP() << "the file system or the process cannot pin a file's mode";
  logging::LogCapture capture;
  auto hub = runtime_.start(config());
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  const auto warnings = capture.find("hub_core::server", "data folder could not be made private");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warn);
  EXPECT_THAT(warnings[0].field_value("failed").value_or(""), ::testing::StartsWith("key.pem: "));
  EXPECT_EQ(mode_of(data_dir() / "key.pem"), kSharedFile);
  EXPECT_EQ(mode_of(data_dir() / "hub.db"), kPrivateFile);
  auto health = ask(*hub, request("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

// Idle and silent connections fill the cap; each is closed once its idle
// time is up, and the local API answers again. One WARN line stands for
// all the connections refused meanwhile.
TEST_F(HubCore, IdleConnectionsAtTheCapAreClosedAndHealthAnswersAgain) {
  logging::LogCapture capture;
  auto cfg = config();
  cfg.api_idle_timeout = 1s;
  auto hub = runtime_.start(std::move(cfg));
  ASSERT_TRUE(hub) << server_error_code(hub.error());
  const auto port = hub->local_addr.port();

  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 128; ++i) idle.push_back(std::make_unique<RawClient>(port));
  // One of them falls silent in the middle of a body.
  ASSERT_TRUE(idle.back()->send(fmt::format(
      "POST /print-jobs HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\nContent-Length: 100\r\n\r\n{{\"job\":",
      ht::kTestOrigin)));
  // Accepted after the 128, so over the cap.
  for (int i = 0; i < 5; ++i) {
    RawClient refused(port);
    EXPECT_TRUE(refused.closed_by_server());
  }

  const auto started = std::chrono::steady_clock::now();
  std::optional<Reply> health;
  while (!health && std::chrono::steady_clock::now() - started < 10s) {
    health = ask(*hub, request("GET", "/health"));
    if (!health) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(health) << "the local API stayed locked out";
  EXPECT_EQ(health->status, 200u);
  for (auto& client : idle) EXPECT_TRUE(client->closed_by_server());

  const auto refusals = capture.find("hub_core::server", "Hub API connection limit reached");
  EXPECT_EQ(refusals.size(), 1u);
  EXPECT_TRUE(runtime_.stop(std::move(*hub)));
}

TEST(AllowedOrigin, IsNormalisedToTheOriginsAsciiSerialisation) {
  struct Case {
    std::string configured;
    std::string origin;
  };
  const Case cases[] = {
      {"https://Shop.Tavro.Example:443/till?x=1", "https://shop.tavro.example"},
      {"  http://localhost:5173  ", "http://localhost:5173"},
      // No-break and ideographic spaces, as a pasted address may carry.
      {"\u3000https://shop.tavro.example\u00A0", "https://shop.tavro.example"},
      {"HTTP://127.0.0.1:80/", "http://127.0.0.1"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://Bücher.example", "https://xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    auto origin = normalize_allowed_origin(c.configured);
    ASSERT_TRUE(origin) << c.configured;
    EXPECT_EQ(*origin, c.origin);
  }
  for (std::string_view bad : {"", "data:text/plain,x", "https://", "/relative", "https://a b.example"}) {
    auto origin = normalize_allowed_origin(bad);
    ASSERT_FALSE(origin) << bad;
    EXPECT_EQ(origin.error().text, fmt::format("ORIGIN_INVALID:{}", bad));
  }
}

}  // namespace
}  // namespace hub_core::server
