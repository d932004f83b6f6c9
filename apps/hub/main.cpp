// tavro-hub: the hub core in the foreground, started as the desktop shell
// starts it (the "hub" data folder, the effective web origin as the allowed
// browser origin and the cloud's base address, 127.0.0.1:43210), stopped on
// SIGINT or SIGTERM within the shell's 5 s limit. Reads no arguments; the
// web origin can be set for one run with TAVRO_HUB_ORIGIN.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "hub-core/net/http_client_url.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/server/hub_core.hpp"
#include "hub-core/util/logging.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace hub_core;

const logging::Logger& log() {
  static const logging::Logger logger("tavro_hub::hub");
  return logger;
}

// The override when it is a web origin the hub may serve (https, or http to
// this PC only, with nothing after the host and port); else the built-in one.
std::string effective_origin() {
  const char* override_text = std::getenv("TAVRO_HUB_ORIGIN");
  if (override_text != nullptr) {
    std::string_view text(override_text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    auto url = net::parse_absolute_url(text);
    const bool secure = url && url->scheme == "https";
    const bool local = url && url->scheme == "http" && (url->host == "127.0.0.1" || url->host == "localhost");
    if ((secure || local) && !url->host.empty() && url->target == "/" &&
        text.find_first_of("@?#") == text.npos) {
      return url->origin();
    }
    log().warn(
        fmt::format("TAVRO_HUB_ORIGIN is not a usable web origin; using {}", server::public_web_origin()));
  }
  return std::string(server::public_web_origin());
}

// The per-user local application-data folder "Tavro Hub" with its "hub" folder.
std::optional<fs::path> hub_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return fs::path(xdg) / "Tavro Hub" / "hub";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home) / ".local" / "share" / "Tavro Hub" / "hub";
  }
  return std::nullopt;
}

}  // namespace

int main() {
  logging::install_default_subscriber();
  auto folder = hub_folder();
  if (!folder) {
    log().error("hub failed to start: no home folder to keep the hub data in");
    return 1;
  }
  const std::string origin = effective_origin();

  server::HubConfig config = server::default_hub_config();
  config.allowed_origins = {origin};
  config.data_dir = *folder;
  config.cloud_origin = origin;
  config.listen = {asio::ip::address_v4::loopback(), server::kLocalApiPort};

  if (std::error_code ec; !fs::create_directories(*folder, ec) && ec) {
    log().error(fmt::format("hub failed to start: {}", ec.message()));
    return 1;
  }

  asio::io_context io;
  std::optional<runtime::BlockingPool> pool(std::in_place, 4);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  std::promise<void> signalled;
  signals.async_wait([&](const boost::system::error_code&, int) { signalled.set_value(); });

  std::vector<std::thread> threads;
  auto work = asio::make_work_guard(io);
  const unsigned io_threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < io_threads; ++i) threads.emplace_back([&] { io.run(); });

  int exit_code = 0;
  auto started = asio::co_spawn(io, server::start_hub_core(std::move(config), io.get_executor(), *pool),
                                asio::use_future)
                     .get();
  if (started) {
    const auto& addr = started->local_addr;
    log().info(fmt::format("hub listening on {}:{}", addr.address().to_string(), addr.port()));
    signalled.get_future().wait();
    auto stopped = asio::co_spawn(io, server::shutdown_hub(std::move(*started)), asio::use_future);
    // As the shell does: what has not ended after 5 s is left behind.
    if (stopped.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      log().warn("hub core did not stop within 5 s; exiting anyway");
    }
  } else if (started.error().is_port_in_use()) {
    log().warn(
        fmt::format("hub port {} is in use; the printer helper is not running", server::kLocalApiPort));
    exit_code = 2;
  } else {
    log().error(fmt::format("hub failed to start: {}", server::server_error_code(started.error())));
    exit_code = 1;
  }

  signals.cancel();
  pool.reset();
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return exit_code;
}
