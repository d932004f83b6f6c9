// Whole hub cores on hosts of their own: network namespaces the test makes, each with a private Avahi
// daemon, joined by one veth link (10.77.0.1 and 10.77.0.2). Each hub's cloud is a fake on its
// namespace's loopback that pairs it, names the branch's hub, lists the till and issues the LAN
// certificate for a key sealed before the start.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/dnssd/advertising_status.hpp"
#include "hub-core/lan/server/lan_listen_state.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/platform/dns_sd.hpp"
#include "hub-core/server/pair_api.hpp"
#include "hub-core/testing/avahi_namespace.hpp"
#include "hub-core/testing/child_process.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::lan {
namespace {

namespace ht = hub_core::testing;
using namespace std::chrono_literals;

constexpr std::string_view kHubA = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr std::string_view kHubB = "9b2e1c44-0a1d-4e5f-8c3b-7d6e5f4a3b21";
// Generous: the daemons probe for their names before they answer, and the machine may be busy.
constexpr auto kPatience = 60s;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = kPatience) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string hub_path(std::string_view hub_id) {
  return "/api/pos/hubs/" + std::string(hub_id);
}

std::string pairing_reply(std::string_view hub_id) {
  return fmt::format(R"({{"hubId":"{}","hubToken":"secret-{}","businessId":"Biz-1","branchId":"Br-1",)"
                     R"("hubName":"Counter","pairedAt":"2026-12-15T10:00:00.000Z"}})",
                     hub_id, hub_id);
}

// Hub A is the branch's hub; the one till may use it.
std::string status_reply(std::string_view hub_id) {
  return fmt::format(R"({{"hubId":"{}","status":"active","branchDevices":[{{"deviceId":"{}","kind":"till",)"
                     R"("credentialHash":"{}"}}],"branchHubAssignment":{{"branchId":"Br-1",)"
                     R"("assignedHubId":"{}","assignmentRevision":1}}}})",
                     hub_id, test::device_a, sha256_digest(test::token_a), kHubA);
}

std::string action_batch() {
  json::Object batch;
  batch.insert_or_assign("actions", json::Value(json::Array{test::action_object(1, 1)}));
  return json::json_value_to_text(json::Value(std::move(batch)));
}

std::vector<net::HttpHeader> till_headers() {
  return {{"origin", std::string(ht::kTestOrigin)},
          {"content-type", "application/json"},
          {"x-device-token", std::string(test::token_a)},
          {"x-pos-till-id", std::string(test::till_1)},
          {"x-pos-assignment-version", "3"}};
}

// One hub of the branch in the calling thread's network namespace, with its fake cloud there too. Made,
// used and let go inside a `NetworkNamespaceEntry`, so that every thread and socket of it is there.
class BranchHost {
 public:
  BranchHost(const ht::TestPki& pki, std::string_view hub_id, std::optional<LanConfig> lan,
             const std::function<void(server::HubConfig&)>& adjust = {})
      : hub_id_(hub_id), config_(ht::test_hub_config(temp_.path() / "hub")) {
    config_.cloud_origin = cloud_.origin();
    config_.poll_interval = 100ms;
    config_.lan = std::move(lan);
    if (adjust) adjust(config_);
    cloud_.set_reply(std::string(server::kPairingPath), {.status = 200, .body = pairing_reply(hub_id)});
    cloud_.set_reply(hub_path(hub_id) + "/status", {.status = 200, .body = status_reply(hub_id)});
    if (!config_.lan) return;
    std::filesystem::create_directories(config_.data_dir);
    auto key = cert::generate_lan_key();
    if (!key || !cert::store_sealed_key(*config_.secret_sealer, *key, config_.data_dir / "key.enc")) {
      failure_ = "no sealed LAN key";
      return;
    }
    auto wanted = ht::leaf_for(cert::lan_hostname(hub_id), now_s() - 3600, now_s() + 90 * 86'400);
    wanted.from_intermediate = true;
    cloud_.set_reply(hub_path(hub_id) + "/certificate",
                     {.status = 200,
                      .body = ht::issued_certificate_body(pki.issue(cert::lan_public_key_der(*key), wanted),
                                                          pki.intermediate_pem())});
  }

  ~BranchHost() {
    if (hub_) runtime_.stop(std::move(*hub_));
  }

  // Starts the hub, pairs it through the local API and waits until the cloud was polled twice (the
  // assignment and the till's allowlist are in place) and the LAN side, if any, listens. Empty when
  // all of that happened.
  std::string start() {
    if (!failure_.empty()) return failure_;
    auto hub = runtime_.start(config_);
    if (!hub) return "hub start: " + server::server_error_code(hub.error());
    hub_.emplace(std::move(*hub));
    ht::LoopbackHttpClient local(hub_->local_addr.port(), std::string(ht::kTestOrigin));
    const auto paired = local.post("/pair", R"({"code":"123456"})");
    if (!paired || paired->status != 200) return "pairing: " + (paired ? paired->body : "no reply");
    const bool polled = eventually([&] {
      std::size_t polls = 0;
      for (const auto& request : cloud_.requests())
        polls += request.target.starts_with(hub_path(hub_id_) + "/status");
      return polls >= 2;
    });
    if (!polled) return "the cloud was not polled";
    if (config_.lan && !eventually([&] { return listening(); })) {
      return "the LAN side is not listening";
    }
    return {};
  }

  bool listening() const {
    return std::holds_alternative<LanListening>(lan_listen_status(*hub_->lan->listen_state));
  }
  model::AdvertisingStatus advertising() const { return hub_->lan->advertising->snapshot(); }

  std::uint16_t local_port() const { return hub_->local_addr.port(); }

  // None when no reply head arrived; runs on the hub's io threads, in its namespace.
  std::expected<net::HttpResponse, net::HttpClientError> send(const net::HttpClient& client,
                                                              std::string method, std::string url,
                                                              std::string body = {}) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = till_headers();
    request.body = std::move(body);
    request.timeout = 30s;
    return runtime_.block_on(client.send(std::move(request)), 60s);
  }

 private:
  std::string hub_id_;
  ht::TempDir temp_;
  ht::FakeHttpServer cloud_;
  server::HubConfig config_;
  ht::HubRuntime runtime_;
  std::optional<server::HubHandle> hub_;
  std::string failure_;
};

// A client of the hub at `address` that trusts only the test PKI and checks the certificate against
// `host`, the name it connects by.
std::shared_ptr<net::HttpClient> lan_client(const ht::TestPki& pki, const std::string& host,
                                            boost::asio::ip::address_v4 address) {
  net::HttpClientConfig config;
  config.system_roots = false;
  config.extra_root_pems = {pki.root_pem()};
  config.pinned = net::PinnedHost{host, address};
  config.connect_timeout = 20s;
  auto client = net::HttpClient::create(std::move(config));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

std::string lan_url(std::string_view hub_id, std::string_view path) {
  return fmt::format("https://{}:{}{}", cert::lan_hostname(hub_id), kLanPort, path);
}

std::string actions_path(std::string_view prefix) {
  return fmt::format("{}/devices/{}/actions", prefix, test::device_a);
}

std::string status_path(std::string_view prefix) {
  return fmt::format("{}/devices/{}/actions/status?ids={}", prefix, test::device_a, test::action_id(1));
}

const std::string kAccepted = fmt::format(R"({{"accepted":["{}"],"status":"on_hub"}})", test::action_id(1));

// The D-Bus library takes the system bus it is told of at its first use and keeps it for the process.
std::optional<std::string> system_bus_setting() {
  const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return bus != nullptr ? std::optional<std::string>(bus) : std::nullopt;
}

const std::optional<std::string> kBusAtStart = system_bus_setting();

bool bus_chosen_by_another_test() {
  return system_bus_setting() != kBusAtStart;
}

// Whether this process runs one thread only, as a fork that goes on running needs.
bool single_threaded() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads == 1;
}

// Writes all of `text`; a pipe whose reader went away only ends the report.
void report(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The first line from `fd` within `limit`; empty when none came.
std::string read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
  return line;
}

// Hub A in a process of its own (the D-Bus library takes one system bus per process): inside the hub
// host's network with that host's bus, its LAN side advertising 10.77.0.1. Says "ready" (or why not) on
// `ready`, then serves until `stop` closes; the exit status tells whether it stopped cleanly.
[[noreturn]] void serve_hub_a(const ht::TestPki& pki, const ht::AvahiNamespace& host, int ready, int stop) {
  int code = 1;
  try {
    ht::NetworkNamespaceEntry inside(host.network_namespace());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", host.bus_address().c_str(), 1);
    if (!inside.failure().empty()) {
      report(ready, inside.failure() + "\n");
      _exit(1);
    }
    LanConfig lan = default_lan_config();
    lan.advertise_ipv4 = host.ipv4();
    BranchHost hub(pki, kHubA, lan);
    std::string started = hub.start();
    const auto announced = [&] {
      const auto status = hub.advertising();
      return status.advertising && status.advertised_ipv4 == host.ipv4().to_string() &&
             status.advertised_port == kLanPort;
    };
    if (started.empty() && !eventually(announced)) {
      const auto status = hub.advertising();
      started = fmt::format("not announced at {}: {} {} {}", host.ipv4().to_string(), status.advertising,
                            status.advertised_ipv4.value_or("-"), status.last_error.value_or("no error"));
    }
    report(ready, (started.empty() ? std::string("ready") : started) + "\n");
    char byte = 0;
    while (::read(stop, &byte, 1) > 0) {
    }
    code = started.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    report(ready, std::string("hub A failed: ") + e.what() + "\n");
  }
  _exit(code);
}

// `serve_hub_a` in a forked child, ended (and reaped) by `end` or at the latest on destruction.
class ForkedHub {
 public:
  ForkedHub(const ht::TestPki& pki, const ht::AvahiNamespace& host) {
    int ready[2];
    int stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(stop, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      serve_hub_a(pki, host, ready[1], stop[0]);
    }
    close(ready[1]);
    close(stop[0]);
    ready_ = ready[0];
    stop_ = stop[1];
  }
  ~ForkedHub() { end(); }
  ForkedHub(const ForkedHub&) = delete;
  ForkedHub& operator=(const ForkedHub&) = delete;

  bool forked() const { return pid_ > 0; }
  // "ready", or why the hub is not serving; empty when the child said nothing in time.
  std::string wait_ready() { return read_line(ready_, 3 * kPatience); }

  // Closes the stop pipe and waits for the child; true when it stopped cleanly.
  bool end() {
    if (pid_ <= 0) return false;
    close(stop_);
    int status = -1;
    const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) ht::stop_child_process(pid_);
    close(ready_);
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int stop_ = -1;
};

// Two hosts on one link for the whole suite, each with its bus and daemon.
class LanNamespaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skipped_ = ht::network_namespace_unavailable();
    if (skipped_) return;
    hub_host_ = std::make_unique<ht::AvahiNamespace>();
    till_host_ = std::make_unique<ht::AvahiNamespace>();
    if (!hub_host_->start()) return;
    till_host_->start({}, {.host_name = "tavro-till", .address = "10.77.0.2", .peer = hub_host_.get()});
  }
  static void TearDownTestSuite() {
    till_host_.reset();
    hub_host_.reset();
  }

  void SetUp() override {
    if (skipped_) GTEST_SKIP() << "no network namespaces for the hosts: " << *skipped_;
    ASSERT_TRUE(hub_host_->failure().empty()) << hub_host_->failure();
    ASSERT_TRUE(till_host_->failure().empty()) << till_host_->failure();
  }

  static inline std::optional<std::string> skipped_;
  static inline std::unique_ptr<ht::AvahiNamespace> hub_host_;
  static inline std::unique_ptr<ht::AvahiNamespace> till_host_;
  ht::TestPki pki_;
};

TEST_F(LanNamespaces, TheLanStartServesATillOverTlsWithTheCertificateTheCloudIssued) {
  ht::NetworkNamespaceEntry inside(hub_host_->network_namespace());
  ASSERT_TRUE(inside.failure().empty()) << inside.failure();
  {
    LanConfig lan = default_lan_config();
    lan.advertise = false;
    lan.dns_sd = std::make_shared<ht::FakeDnsSd>();
    BranchHost hub(pki_, kHubA, lan);
    const auto started = hub.start();
    ASSERT_TRUE(started.empty()) << started;

    const auto address = hub_host_->ipv4();
    const auto till = lan_client(pki_, cert::lan_hostname(kHubA), address);
    const auto posted = hub.send(*till, "POST", lan_url(kHubA, actions_path("/lan/v1")), action_batch());
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(posted->status, 200u) << posted->body;
    EXPECT_EQ(posted->body, kAccepted);
    const auto read_back = hub.send(*till, "GET", lan_url(kHubA, status_path("/lan/v1")));
    ASSERT_TRUE(read_back) << read_back.error().message;
    EXPECT_EQ(read_back->status, 200u) << read_back->body;
    EXPECT_NE(read_back->body.find(R"("status":"on_hub"}],"unknown":[]})"), std::string::npos)
        << read_back->body;

    // The certificate names this hub only: a client that expects another hub at the address refuses it.
    const auto stranger = lan_client(pki_, cert::lan_hostname(kHubB), address);
    const auto refused = hub.send(*stranger, "GET", lan_url(kHubB, "/lan/v1/health"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, net::HttpClientErrorKind::Tls) << refused.error().message;
  }
}

TEST_F(LanNamespaces, TheBridgeOfATillHostFindsTheBranchHubByDnsSdAndForwardsTheTill) {
  if (!single_threaded() || bus_chosen_by_another_test()) {
    GTEST_SKIP() << "hub A is forked from a process of one thread that has not used D-Bus yet: run alone";
  }
  ForkedHub hub_a(pki_, *hub_host_);
  ASSERT_TRUE(hub_a.forked());

  setenv("DBUS_SYSTEM_BUS_ADDRESS", till_host_->bus_address().c_str(), 1);
  {
    ht::NetworkNamespaceEntry inside(till_host_->network_namespace());
    ASSERT_TRUE(inside.failure().empty()) << inside.failure();
    BranchHost bridge(pki_, kHubB, std::nullopt, [&](server::HubConfig& config) {
      config.bridge_dns_sd = platform::make_avahi_dns_sd();
      config.bridge_test_ca_pem = pki_.root_pem();
      config.bridge_browse_time = 8s;
      config.bridge_connect_timeout = 10s;
      config.bridge_request_timeout = 20s;
    });
    const auto started = bridge.start();
    EXPECT_TRUE(started.empty()) << started;
    const auto hub_a_said = hub_a.wait_ready();
    EXPECT_EQ(hub_a_said, "ready");
    if (started.empty() && hub_a_said == "ready") {
      auto local = net::HttpClient::create({.connect_timeout = 20s});
      ASSERT_TRUE(local) << local.error();
      const std::string base = fmt::format("http://127.0.0.1:{}", bridge.local_port());
      // The till host's daemon may still be learning of hub A when the first browse runs.
      std::expected<net::HttpResponse, net::HttpClientError> health =
          std::unexpected(net::HttpClientError{net::HttpClientErrorKind::Io});
      EXPECT_TRUE(eventually([&] {
        health = bridge.send(**local, "GET", base + "/branch-hub/v1/health");
        return health && health->status == 200;
      })) << (health ? health->body : health.error().message);
      ASSERT_TRUE(health);
      EXPECT_NE(health->body.find(fmt::format(R"("hubId":"{}")", kHubA)), std::string::npos) << health->body;

      const auto posted = bridge.send(**local, "POST", base + actions_path("/branch-hub/v1"), action_batch());
      ASSERT_TRUE(posted) << posted.error().message;
      EXPECT_EQ(posted->status, 200u) << posted->body;
      EXPECT_EQ(posted->body, kAccepted);
      const auto read_back = bridge.send(**local, "GET", base + status_path("/branch-hub/v1"));
      ASSERT_TRUE(read_back) << read_back.error().message;
      EXPECT_EQ(read_back->status, 200u) << read_back->body;
      EXPECT_NE(read_back->body.find(R"("status":"on_hub"}],"unknown":[]})"), std::string::npos)
          << read_back->body;
    }
  }
  EXPECT_TRUE(hub_a.end()) << "hub A did not stop cleanly";
}

}  // namespace
}  // namespace hub_core::lan
