#include "apps/shell/core/hub_controller.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/shell/testing/fake_hub.hpp"
#include "apps/shell/testing/own_network.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace server = hub_core::server;
using namespace std::chrono_literals;
using hub_core::logging::Level;
using hub_core::logging::LogCapture;
using hub_core::testing::HubRuntime;
using hub_core::testing::TempDir;
using testing::eventually;
using testing::FakeHub;

TEST(HubController, BeforeTheFirstStart) {
  HubRuntime runtime;
  FakeHub hub;
  HubController controller(runtime.executor(), runtime.pool(), hub.options());
  EXPECT_EQ(runtime.block_on(controller.current_hub_origin()), "");
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Starting);
  EXPECT_EQ(HubControllerOptions{}.shutdown_limit, 5s);
  EXPECT_EQ(HubControllerOptions{}.listen.port(), 43210);
  EXPECT_TRUE(HubControllerOptions{}.listen.address().is_loopback());
}

TEST(HubController, StateNames) {
  const std::pair<HubStateKind, std::string_view> names[] = {{HubStateKind::Starting, "\"starting\""},
                                                             {HubStateKind::Running, "\"running\""},
                                                             {HubStateKind::PortInUse, "\"portInUse\""},
                                                             {HubStateKind::Failed, "\"failed\""},
                                                             {HubStateKind::Stopped, "\"stopped\""}};
  for (const auto& [kind, text] : names) EXPECT_EQ(serialize_hub_state(kind), text);
}

TEST(HubController, GivesTheHubCoreTheOriginFolderAndAddress) {
  HubRuntime runtime;
  TempDir dir;
  FakeHub hub;
  HubController controller(runtime.executor(), runtime.pool(), hub.options());
  LogCapture capture;
  runtime.block_on(controller.start_hub("https://pos.example.com", dir.path() / "a" / "hub"));
  auto status = runtime.block_on(controller.status());
  EXPECT_EQ(status.kind, HubStateKind::Running);
  ASSERT_EQ(hub.configs().size(), 1u);
  const auto config = hub.configs()[0];
  EXPECT_EQ(config.allowed_origins, std::vector<std::string>{"https://pos.example.com"});
  EXPECT_EQ(config.cloud_origin, "https://pos.example.com");
  EXPECT_EQ(config.data_dir, dir.path() / "a" / "hub");
  EXPECT_EQ(config.listen, controller.listen());
  EXPECT_TRUE(config.bridge_enabled);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "hub"));
  EXPECT_EQ(runtime.block_on(controller.current_hub_origin()), "https://pos.example.com");
  EXPECT_TRUE(capture.contains(Level::Info, "tavro_hub::hub", "hub listening on 127.0.0.1:0"));

  runtime.block_on(controller.stop_hub());
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Stopped);
  EXPECT_TRUE(hub.saw("stop signal https://pos.example.com"));
}

TEST(HubController, AFailedStartKeepsTheNewOrigin) {
  HubRuntime runtime;
  TempDir dir;
  FakeHub hub;
  hub.fail_with = server::ServerError::invalid_config("ALLOWED_ORIGINS_EMPTY");
  HubController controller(runtime.executor(), runtime.pool(), hub.options());
  LogCapture capture;
  runtime.block_on(controller.start_hub("https://pos.example.com", dir.path()));
  auto status = runtime.block_on(controller.status());
  EXPECT_EQ(status.kind, HubStateKind::Failed);
  EXPECT_EQ(status.failed_detail, "INVALID_SERVER_CONFIG:ALLOWED_ORIGINS_EMPTY");
  EXPECT_EQ(runtime.block_on(controller.current_hub_origin()), "https://pos.example.com");
  EXPECT_TRUE(capture.contains(Level::Error, "tavro_hub::hub",
                               "hub failed to start: INVALID_SERVER_CONFIG:ALLOWED_ORIGINS_EMPTY"));
}

TEST(HubController, AHubFolderThatIsAFileFailsWithThePlatformText) {
  HubRuntime runtime;
  TempDir dir;
  std::ofstream(dir.path() / "hub") << "x";
  FakeHub hub;
  HubController controller(runtime.executor(), runtime.pool(), hub.options());
  LogCapture capture;
  runtime.block_on(controller.start_hub("https://pos.example.com", dir.path() / "hub"));
  auto status = runtime.block_on(controller.status());
  EXPECT_EQ(status.kind, HubStateKind::Failed);
  std::error_code expected;
  fs::create_directories(dir.path() / "hub", expected);
  ASSERT_TRUE(expected);
  EXPECT_EQ(status.failed_detail, expected.message());
  auto errors = capture.find("tavro_hub::hub", "hub failed to start: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, Level::Error);
  EXPECT_EQ(errors[0].message, "hub failed to start: " + expected.message());
  EXPECT_TRUE(hub.events().empty());
}

TEST(HubController, RestartsRunOneAfterTheOther) {
  HubRuntime runtime;
  TempDir dir;
  FakeHub hub;
  hub.start_delay = 100ms;
  HubController controller(runtime.executor(), runtime.pool(), hub.options());
  auto first = asio::co_spawn(runtime.executor(), controller.start_hub("https://a.example", dir.path()),
                              asio::use_future);
  ASSERT_TRUE(eventually([&] { return hub.saw("start https://a.example"); }));
  auto second = asio::co_spawn(runtime.executor(), controller.start_hub("https://b.example", dir.path()),
                               asio::use_future);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(hub.events(), (std::vector<std::string>{"start https://a.example", "started https://a.example",
                                                    "stop signal https://a.example",
                                                    "start https://b.example", "started https://b.example"}));
  EXPECT_EQ(runtime.block_on(controller.current_hub_origin()), "https://b.example");
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Running);
  runtime.block_on(controller.stop_hub());
}

TEST(HubController, AStopDuringAStartWaitsAndStopsTheNewHub) {
  HubRuntime runtime;
  TempDir dir;
  FakeHub hub;
  hub.start_delay = 200ms;
  HubController controller(runtime.executor(), runtime.pool(), hub.options());
  auto start = asio::co_spawn(runtime.executor(), controller.start_hub("https://a.example", dir.path()),
                              asio::use_future);
  ASSERT_TRUE(eventually([&] { return hub.saw("start https://a.example"); }));
  auto stop = [&]() -> asio::awaitable<void> {
    co_await controller.stop_hub();
    hub.record("stop returned");
  };
  auto stopped = asio::co_spawn(runtime.executor(), stop(), asio::use_future);
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(hub.events(), (std::vector<std::string>{"start https://a.example", "started https://a.example",
                                                    "stop signal https://a.example", "stop returned"}));
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Stopped);
  start.get();
}

TEST(HubController, StopTwiceAndStopWithoutAHub) {
  HubRuntime runtime;
  FakeHub hub;
  HubController controller(runtime.executor(), runtime.pool(), hub.options());
  runtime.block_on(controller.stop_hub());
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Stopped);
  runtime.block_on(controller.stop_hub());
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Stopped);
  EXPECT_TRUE(hub.events().empty());
}

TEST(HubController, AHangingShutdownIsLeftAfterTheLimit) {
  HubRuntime runtime;
  TempDir dir;
  FakeHub hub;
  hub.hang_on_shutdown = true;
  HubController controller(runtime.executor(), runtime.pool(), hub.options(300ms));
  runtime.block_on(controller.start_hub("https://a.example", dir.path()));
  // A restart is not held up either.
  runtime.block_on(controller.start_hub("https://b.example", dir.path()), 20s);
  EXPECT_TRUE(hub.saw("stop signal https://a.example"));
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Running);
  const auto began = std::chrono::steady_clock::now();
  runtime.block_on(controller.stop_hub(), 20s);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Stopped);
  hub.release();
  EXPECT_TRUE(eventually(
      [&] { return hub.saw("released https://a.example") && hub.saw("released https://b.example"); }));
}

// The real hub core: a test sealer, so no key is made in the user's folders.
HubControllerOptions real_options(HubRuntime& runtime, const fs::path& dir, std::uint16_t port) {
  HubControllerOptions options;
  options.listen = {asio::ip::address_v4::loopback(), port};
  options.starter = [&runtime, dir](server::HubConfig config) {
    config.secret_sealer = hub_core::testing::test_hub_config(dir / "hub").secret_sealer;
    return server::start_hub_core(std::move(config), runtime.executor(), runtime.pool());
  };
  return options;
}

TEST(HubController, RealHubCoreAnswersForTheOrigin) {
  HubRuntime runtime;
  TempDir dir;
  HubController controller(runtime.executor(), runtime.pool(), real_options(runtime, dir.path(), 0));
  LogCapture capture;
  runtime.block_on(controller.start_hub("http://127.0.0.1:9", dir.path() / "hub"));
  auto status = runtime.block_on(controller.status());
  ASSERT_EQ(status.kind, HubStateKind::Running) << status.failed_detail.value_or("");
  ASSERT_TRUE(status.listening_on);
  EXPECT_TRUE(status.cloud);
  EXPECT_TRUE(fs::exists(dir.path() / "hub" / "hub.db"));
  EXPECT_TRUE(capture.contains(Level::Info, "tavro_hub::hub",
                               fmt::format("hub listening on 127.0.0.1:{}", status.listening_on->port())));
  {
    hub_core::testing::LoopbackHttpClient client(status.listening_on->port(), "http://127.0.0.1:9");
    auto reply = client.get("/health");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    hub_core::testing::LoopbackHttpClient stranger(status.listening_on->port(), "https://other.example");
    auto refused = stranger.get("/health");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
  }
  runtime.block_on(controller.stop_hub());
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::Stopped);
}

// A listener on a free loopback port, held for the test.
struct HeldPort {
  HeldPort() : acceptor(io, {asio::ip::address_v4::loopback(), 0}) {}
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor;
};

TEST(HubController, APortInUseIsOneWarningAndNoError) {
  HubRuntime runtime;
  TempDir dir;
  HeldPort held;
  HubController controller(runtime.executor(), runtime.pool(),
                           real_options(runtime, dir.path(), held.port()));
  LogCapture capture;
  runtime.block_on(controller.start_hub("http://127.0.0.1:9", dir.path() / "hub"));
  EXPECT_EQ(runtime.block_on(controller.status()).kind, HubStateKind::PortInUse);
  std::size_t warnings = 0;
  for (const auto& event : capture.events()) {
    EXPECT_NE(event.level, Level::Error) << event.message;
    if (event.level == Level::Warn) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(capture.contains(Level::Warn, "tavro_hub::hub",
                               "hub port 43210 is in use; the printer helper is not running"));
}

// Port 43210 itself, inside a network namespace of the test's own so that no
// other program's port is touched. Needs the rights to make one (root).
TEST(HubController, PinsPort43210InANetworkNamespace) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!testing::enter_loopback_only_network()) ::_exit(77);
    int code = 0;
    {
      HubRuntime runtime;
      TempDir dir;
      auto options = real_options(runtime, dir.path(), 0);
      options.listen = HubControllerOptions{}.listen;
      HubController first(runtime.executor(), runtime.pool(), options);
      HubController second(runtime.executor(), runtime.pool(), options);
      LogCapture capture;
      runtime.block_on(first.start_hub("http://127.0.0.1:9", dir.path() / "a"));
      runtime.block_on(second.start_hub("http://127.0.0.1:9", dir.path() / "b"));
      if (runtime.block_on(first.status()).kind != HubStateKind::Running) code |= 1;
      if (!capture.contains(Level::Info, "tavro_hub::hub", "hub listening on 127.0.0.1:43210")) code |= 2;
      if (runtime.block_on(second.status()).kind != HubStateKind::PortInUse) code |= 4;
      runtime.block_on(first.stop_hub());
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace for this test";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not running, 2: no log line, 4: second not portInUse";
}

}  // namespace
}  // namespace tavro_hub
