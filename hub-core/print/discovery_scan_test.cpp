/*
 * Tests the asynchronous scan and the discovery request against scripted fakes and a real loopback
 * listener. FakeProber answers per host with a chosen result, delay or exception. Under a mutex it
 * records every host and port it was asked about, how many probes were in flight at once, and how
 * many were cancelled. The Scan fixture runs each awaitable to completion on its own io_context
 * and gives a two-thread pool for the blocking listings. The tests cover the permit cap, probe
 * timeouts, the deadline, scans built from adapter subnets, failing or throwing listings, merging,
 * and the real TCP prober.
 */
#include "hub-core/print/discovery_scan.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <stdexcept>

#include "hub-core/testing/fake_adapters.hpp"
#include "hub-core/testing/fake_spooler.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::print {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::address_v4;
using asio::ip::make_address_v4;
using testing::adapter;

// Answers as told per host; any other host never answers. Counts what the scan did with it.
class FakeProber final : public PortProber {
 public:
  struct Answer {
    bool listening = true;
    std::chrono::milliseconds after{0};
    // listening is the probe's result, after is how long the probe waits before giving it, and
    // throws makes the probe throw instead of answering.
    bool throws = false;
  };

  // The last scripted answer for a host replaces any earlier one.
  void answer(const char* host, Answer a) { answers_[make_address_v4(host)] = a; }

  asio::awaitable<bool> probe(address_v4 host, std::uint16_t port) const override {
    // An unscripted host stays silent for an hour, so in practice its probe ends only by time-out
    // or cancellation.
    Answer a{false, std::chrono::hours(1), false};
    if (const auto it = answers_.find(host); it != answers_.end()) a = it->second;
    {
      std::lock_guard lock(mutex_);
      probed_.push_back(host);
      ports_.push_back(port);
      // in_flight is counted when the probe starts and max_in_flight keeps its peak, which shows
      // the permit cap.
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }
    // The destructor runs on every exit: a normal return, a throw, or the frame being destroyed
    // after cancellation. in_flight therefore returns to zero only if every probe has ended.
    struct Leave {
      const FakeProber& prober;
      ~Leave() {
        std::lock_guard lock(prober.mutex_);
        --prober.in_flight_;
      }
    } leave{*this};
    // The throw comes after the probe has been recorded, so a broken probe still counts as probed.
    if (a.throws) throw std::runtime_error("probe broke");
    if (a.after.count() > 0) {
      asio::steady_timer wait(co_await asio::this_coro::executor, a.after);
      const auto [ec] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      // A cancelled wait is how a time-out or the deadline shows up here, and it is counted in
      // cancelled_.
      if (ec) {
        std::lock_guard lock(mutex_);
        ++cancelled_;
        co_return false;
      }
    }
    co_return a.listening;
  }

  std::vector<address_v4> probed() const {
    std::lock_guard lock(mutex_);
    return probed_;
  }
  std::size_t max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  std::size_t in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  std::size_t cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  std::vector<std::uint16_t> ports() const {
    std::lock_guard lock(mutex_);
    return ports_;
  }

 private:
  std::map<address_v4, Answer> answers_;
  // probe is const, so its records are mutable, and this mutex serializes every read and write of
  // them.
  mutable std::mutex mutex_;
  mutable std::vector<address_v4> probed_;
  mutable std::vector<std::uint16_t> ports_;
  mutable std::size_t in_flight_ = 0;
  mutable std::size_t max_in_flight_ = 0;
  mutable std::size_t cancelled_ = 0;
};

class Scan : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> work) {
    std::optional<T> result;
    std::exception_ptr failure;
    // The handler stores either the coroutine's exception or its value.
    asio::co_spawn(io_, std::move(work), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result = std::move(value);
    });
    // run returns once no work is left, including the jobs posted to the pool.
    io_.run();
    // Resetting the io_context lets one test call run several times.
    io_.restart();
    // A failure in the awaited work is rethrown so that the test fails visibly.
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  std::vector<address_v4> hosts_of(const char* network, std::uint8_t prefix) {
    // Expands a single subnet into its host addresses, leaving out the network and broadcast
    // addresses.
    return candidate_hosts({{make_address_v4(network), prefix}});
  }

  // A spooler as scripted and one adapter on 192.168.5.0/24 where 192.168.5.20 answers.
  DiscoverySources one_lan_host(const testing::FakeSpoolerScript& script) {
    prober_->answer("192.168.5.20", {true, std::chrono::milliseconds(0)});
    return {std::make_shared<testing::FakeSpooler>(script),
            std::make_shared<testing::FakeAdapterSource>(std::vector{adapter("eth0", {{"192.168.5.2", 24}})}),
            prober_,
            {}};
  }

  // The pool threads are joined before the members are destroyed, so no blocking job outlives the
  // fixture.
  ~Scan() override { pool_.join(); }

  asio::io_context io_;
  // Two threads let the spooler job and the adapter job run at the same time.
  asio::thread_pool pool_{2};
  std::shared_ptr<FakeProber> prober_ = std::make_shared<FakeProber>();
};

LocalPrinter scanned(const std::string& address) {
  // The expected LAN entry for an address on the default port 9100.
  return {"Network printer " + address, model::PrinterTransportKind::NetworkTcp, address + ":9100",
          std::nullopt, std::nullopt};
}

TEST_F(Scan, AtMostThePermitCountConnectAtOnceAndEveryCandidateIsTried) {
  std::vector<address_v4> candidates;
  for (const char* network : {"10.0.0.0", "10.0.1.0", "10.0.2.0", "10.0.3.0"}) {
    const auto hosts = hosts_of(network, 24);
    candidates.insert(candidates.end(), hosts.begin(), hosts.end());
  }
  // Four /24 subnets of 254 hosts each give 1016 candidates.
  ASSERT_EQ(candidates.size(), 1016u);
  LanScanConfig config;
  config.probe_timeout = 150ms;  // four rounds of silent hosts, well inside the deadline
  // 1016 candidates over 256 permits make four rounds of 150 ms each, about 600 ms.
  const auto found = run(probe_candidates(candidates, prober_, config));
  EXPECT_TRUE(found.empty());
  // The peak equals the default permit count exactly, neither more nor less.
  EXPECT_EQ(prober_->max_in_flight(), 256u);
  EXPECT_EQ(prober_->probed(), candidates);  // in candidate order
  // No host is scripted, so every probe ends by its time-out and is counted as cancelled.
  EXPECT_EQ(prober_->cancelled(), 1016u);
  // Zero in flight shows that no probe outlived the scan.
  EXPECT_EQ(prober_->in_flight(), 0u);
  EXPECT_EQ(prober_->ports(), std::vector<std::uint16_t>(1016, 9100));
}

TEST_F(Scan, HostsThatAnswerLateOrBreakAreNotFound) {
  prober_->answer("192.168.1.1", {true, 0ms});
  // This answer would arrive after the default 400 ms limit, so its probe is cancelled first.
  prober_->answer("192.168.1.2", {true, 2000ms});  // after its 400 ms
  prober_->answer("192.168.1.3", {false, 0ms});
  // This host throws; the worker catches the exception and moves on without finding it.
  prober_->answer("192.168.1.4", {true, 0ms, true});
  // This host answers within its limit and is found.
  prober_->answer("192.168.1.5", {true, 20ms});
  const auto found = run(probe_candidates(hosts_of("192.168.1.0", 24), prober_, {}));
  // The result is in finding order: .1 answers at once and .5 after 20 ms.
  EXPECT_EQ(found, (std::vector{make_address_v4("192.168.1.1"), make_address_v4("192.168.1.5")}));
  EXPECT_EQ(prober_->in_flight(), 0u);
}

TEST_F(Scan, DeadlineCancelsProbesAndLeavesTheRestUnprobed) {
  prober_->answer("192.168.1.1", {true, std::chrono::hours(1)});
  prober_->answer("192.168.1.2", {true, 0ms});
  LanScanConfig config;
  config.permits = 1;
  config.probe_timeout = std::chrono::hours(1);
  config.deadline = 300ms;
  // A /30 gives two candidates, .1 and .2. With a single permit, .1 holds it until the deadline
  // cancels it at 300 ms.
  const auto found = run(probe_candidates(hosts_of("192.168.1.0", 30), prober_, config));
  EXPECT_TRUE(found.empty());
  // Once the deadline has passed, the worker takes no further candidate, so .2 is never probed
  // even though it would answer.
  EXPECT_EQ(prober_->probed(), std::vector{make_address_v4("192.168.1.1")});
  EXPECT_EQ(prober_->cancelled(), 1u);
}

TEST_F(Scan, ScanOfTheAdaptersSubnetsListsFoundHostsSorted) {
  prober_->answer("192.168.1.78", {true, 0ms});
  prober_->answer("10.0.0.9", {true, 10ms});
  prober_->answer("10.0.0.10", {true, 0ms});
  const auto adapters = std::make_shared<testing::FakeAdapterSource>(std::vector{
      adapter("eth0", {{"192.168.1.77", 30}}), adapter("eth1", {{"10.0.0.3", 24}, {"10.0.0.3", 25}})});
  const auto printers = run(scan_lan_printers(pool_.get_executor(), adapters, prober_));
  EXPECT_EQ(printers, (std::vector{scanned("10.0.0.9"), scanned("10.0.0.10"), scanned("192.168.1.78")}));
  // 2 + 254 + 126 = 382 probes, with overlapping addresses probed twice.
  EXPECT_EQ(prober_->probed().size(), 2u + 254u + 126u);
}

TEST_F(Scan, NoAdaptersMeansNoProbe) {
  logging::LogCapture capture;
  // The source reports error 111 instead of adapters, which must produce the warning and an empty
  // result.
  const auto failing = std::make_shared<testing::FakeAdapterSource>(std::unexpected(std::uint32_t{111}));
  EXPECT_TRUE(run(scan_lan_printers(pool_.get_executor(), failing, prober_)).empty());
  EXPECT_TRUE(
      capture.contains(logging::Level::Warn, "hub_core::discovery", "could not list network adapters"));

  auto virtual_only = adapter("docker0", {{"172.17.0.1", 16}});
  const auto none = std::make_shared<testing::FakeAdapterSource>(std::vector{virtual_only});
  EXPECT_TRUE(run(scan_lan_printers(pool_.get_executor(), none, prober_)).empty());
  // Neither case reached the prober.
  EXPECT_TRUE(prober_->probed().empty());
}

class ThrowingAdapterSource final : public platform::AdapterSource {
 public:
  std::expected<std::vector<platform::NetworkAdapter>, std::uint32_t> get_adapters_addresses()
      const override {
    throw std::runtime_error("listing died");
  }
};

class ThrowingSpooler final : public platform::Spooler {
 public:
  std::expected<std::vector<platform::SpooledPrinter>, platform::SpoolerError> enum_printers()
      const override {
    throw std::runtime_error("listing died");
  }
  std::expected<std::unique_ptr<platform::OpenPrinter>, platform::SpoolerError> open_printer(
      const std::string&) const override {
    // Needed only to satisfy the interface; it reports a general failure.
    return std::unexpected(platform::SpoolerError{platform::kErrorGenFailure});
  }
};

TEST_F(Scan, AdapterListingThatDiesScansNothing) {
  logging::LogCapture capture;
  EXPECT_TRUE(run(scan_lan_printers(pool_.get_executor(), std::make_shared<ThrowingAdapterSource>(), prober_))
                  .empty());
  // The throw skips list_adapters' warning, so nothing at all is logged under the discovery
  // target.
  EXPECT_TRUE(capture.find("hub_core::discovery", "").empty());
}

TEST_F(Scan, DiscoveryMergesInstalledPrintersFirst) {
  testing::FakeSpoolerScript script;
  script.printers =
      std::vector<platform::SpooledPrinter>{{"Kitchen", "Generic", "usb://x"}, {"KITCHEN", {}, {}}};
  const DiscoverySources sources = one_lan_host(script);
  const auto printers = run(discover_printers(pool_.get_executor(), sources));
  ASSERT_TRUE(printers.has_value());
  EXPECT_EQ(*printers, (std::vector<LocalPrinter>{{"Kitchen", model::PrinterTransportKind::WindowsSpooler,
                                                   "Kitchen", "Generic", "usb://x"},
                                                  scanned("192.168.5.20")}));

  // An empty spooler and no adapters give a successful, empty list.
  DiscoverySources none{std::make_shared<testing::FakeSpooler>(),
                        std::make_shared<testing::FakeAdapterSource>(std::vector<platform::NetworkAdapter>{}),
                        prober_,
                        {}};
  const auto nothing = run(discover_printers(pool_.get_executor(), none));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
}

TEST_F(Scan, FailedInstalledListingFailsTheRequestAfterTheScanRan) {
  testing::FakeSpoolerScript script;
  // This error must come out as EnumPrintersFailed with the decimal HRESULT shown below.
  script.printers = std::unexpected(platform::SpoolerError{platform::kRpcServerUnavailable});
  DiscoverySources sources = one_lan_host(script);
  const auto failed = run(discover_printers(pool_.get_executor(), sources));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            (DiscoveryFailure{DiscoveryError{DiscoveryErrorKind::EnumPrintersFailed, "-2147023174"}}));
  // All 254 probes ran, so the request waited for the scan before failing.
  EXPECT_EQ(prober_->probed().size(), 254u);

  // A spooler that throws surfaces as DiscoveryTaskFailed instead of a DiscoveryError.
  sources.spooler = std::make_shared<ThrowingSpooler>();
  const auto died = run(discover_printers(pool_.get_executor(), sources));
  ASSERT_FALSE(died.has_value());
  EXPECT_EQ(died.error(), DiscoveryFailure{DiscoveryTaskFailed{}});
}

TEST_F(Scan, TcpProberConnectsToLoopbackOnly) {
  testing::LoopbackPrinter printer;
  const auto prober = tcp_port_prober();
  const auto loopback = make_address_v4("127.0.0.1");
  EXPECT_TRUE(run(prober->probe(loopback, printer.port())));
  // The listener sees one connection end.
  ASSERT_TRUE(printer.wait_for_finished(1, 5s));
  EXPECT_EQ(printer.received(), std::vector<std::string>{""});  // closed without a byte
  // A port with no listener refuses the connection, so the probe yields false.
  EXPECT_FALSE(run(prober->probe(loopback, testing::unused_loopback_port())));
}

}  // namespace
}  // namespace hub_core::print
