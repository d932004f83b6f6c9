#include "hub-core/server/discover_api.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "hub-core/print/discovery_scan.hpp"
#include "hub-core/testing/fake_adapters.hpp"
#include "hub-core/testing/fake_spooler.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::server {
namespace {

namespace ht = hub_core::testing;
using boost::asio::ip::address_v4;

// Answers from a list instead of connecting: no packet leaves the machine.
class ListedHostsProber final : public print::PortProber {
 public:
  explicit ListedHostsProber(std::set<std::string> listening) : listening_(std::move(listening)) {}

  // Returns true only for the printer port on a listed address, and counts every call, hit or
  // miss.
  boost::asio::awaitable<bool> probe(address_v4 host, std::uint16_t port) const override {
    // Probes are counted under a lock, so the count holds even if the scan runs probes from
    // several threads at once.
    std::lock_guard lock(mutex_);
    ++probes_;
    co_return port == print::kPrinterPort&& listening_.contains(host.to_string());
  }
  int probes() const {
    std::lock_guard lock(mutex_);
    return probes_;
  }

 private:
  std::set<std::string> listening_;
  mutable std::mutex mutex_;
  mutable int probes_ = 0;
};

class DiscoverApi : public ::testing::Test {
 protected:
  // Starts a fresh hub on each call and stops it after one request. The hub gets whichever
  // `prober_` is set at call time, so a test may replace it first.
  std::optional<ht::HttpReply> discover(ht::FakeSpoolerScript spooler) {
    auto config = ht::test_hub_config(temp_.path() / "hub");
    config.discovery = std::make_shared<const print::DiscoverySources>(print::DiscoverySources{
        std::make_shared<ht::FakeSpooler>(std::move(spooler)),
        std::make_shared<ht::FakeAdapterSource>(std::vector{ht::adapter("eth0", {{"192.168.7.3", 24}})}),
        prober_,
        {}});
    auto hub = runtime_.start(std::move(config));
    EXPECT_TRUE(hub) << server_error_code(hub.error());
    if (!hub) return std::nullopt;
    // The client sends the test origin, which is why the reply carries the allow-origin header
    // checked below.
    ht::LoopbackHttpClient client(hub->local_addr.port(), std::string(ht::kTestOrigin));
    auto reply = client.get("/printers/discover");
    EXPECT_TRUE(runtime_.stop(std::move(*hub)));
    return reply;
  }

  ht::TempDir temp_;
  ht::HubRuntime runtime_;
  std::shared_ptr<ListedHostsProber> prober_ =
      std::make_shared<ListedHostsProber>(std::set<std::string>{"192.168.7.40", "192.168.7.9"});
};

TEST_F(DiscoverApi, ListsInstalledPrintersFirstThenTheLanHostsFound) {
  ht::FakeSpoolerScript spooler;
  spooler.printers = std::vector<platform::SpooledPrinter>{{"Receipt 80", "Generic / Text", "usb://1"}};
  const auto reply = discover(spooler);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("access-control-allow-origin"), ht::kTestOrigin);
  // The spooler's printer comes first and the LAN hosts follow. The reply puts .9 before .40,
  // which is not the string order of the prober's set, so the order comes from the scan.
  EXPECT_EQ(reply->body,
            R"({"printers":[)"
            R"({"deviceAddress":"Receipt 80","driverName":"Generic / Text","name":"Receipt 80",)"
            R"("portName":"usb://1","transport":"windows_spooler"},)"
            R"({"deviceAddress":"192.168.7.9:9100","driverName":null,"name":"Network printer 192.168.7.9",)"
            R"("portName":null,"transport":"network_tcp"},)"
            R"({"deviceAddress":"192.168.7.40:9100","driverName":null,"name":"Network printer 192.168.7.40",)"
            R"("portName":null,"transport":"network_tcp"}]})");
  // The adapter's /24 has 254 host addresses (.1 to .254), and each is probed once on the printer
  // port, whether or not anything answers.
  EXPECT_EQ(prober_->probes(), 254);
}

TEST_F(DiscoverApi, NothingFoundIsAnEmptyListAndAFailedSpoolerIs400) {
  // The prober is replaced before `discover` runs, so this hub finds no LAN host.
  prober_ = std::make_shared<ListedHostsProber>(std::set<std::string>{});
  const auto empty = discover({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, R"({"printers":[]})");

  ht::FakeSpoolerScript stopped;
  stopped.printers = std::unexpected(platform::SpoolerError{platform::kRpcServerUnavailable});
  const auto failed = discover(stopped);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 400);
  // The spooler's error code appears as a decimal number after "ENUM_PRINTERS_FAILED:".
  EXPECT_EQ(failed->body, R"({"message":"ENUM_PRINTERS_FAILED:-2147023174"})");
}

}  // namespace
}  // namespace hub_core::server
