// tavro-hub: the hub core in the foreground, started and stopped by the same
// controller as in the desktop shell (the "hub" data folder, the effective web
// origin as the allowed browser origin and the cloud's base address,
// 127.0.0.1:43210, a 5 s stop limit), stopped on SIGINT or SIGTERM. Reads no
// arguments; the web origin can be set for one run with TAVRO_HUB_ORIGIN.
#include <fmt/format.h>

#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>

#include "apps/shell/core/hub_controller.hpp"
#include "apps/shell/core/origin_rule.hpp"
#include "apps/shell/core/shell_folders.hpp"
#include "apps/shell/core/shell_runtime.hpp"
#include "hub-core/server/hub_stop.hpp"
#include "hub-core/util/logging.hpp"

int main() {
  using namespace tavro_hub;
  hub_core::logging::install_default_subscriber();
  const hub_core::logging::Logger log("tavro_hub::hub");

  auto folders = resolve_shell_folders();
  if (!folders) {
    log.error(fmt::format("hub failed to start: {}", folders.error()));
    return 1;
  }
  std::optional<std::string> origin_override;
  if (const char* text = std::getenv("TAVRO_HUB_ORIGIN")) origin_override = text;
  const std::string origin = effective_origin(origin_override, std::string(default_web_origin()));

  // Lives until the process ends: a hub core that overran its stop limit is
  // left behind, not joined.
  auto* runtime = new ShellRuntime();
  HubController controller(runtime->executor(), runtime->pool());

  boost::asio::signal_set signals(runtime->executor(), SIGINT, SIGTERM);
  std::promise<void> signalled;
  signals.async_wait([&](const boost::system::error_code&, int) { signalled.set_value(); });

  runtime->block_on(controller.start_hub(origin, folders->hub_dir));
  const HubStateKind started = runtime->block_on(controller.status()).kind;
  int exit_code = 0;
  if (started == HubStateKind::Running) {
    signalled.get_future().wait();
  } else {
    exit_code = started == HubStateKind::PortInUse ? 2 : 1;
  }
  const auto stop_began = std::chrono::steady_clock::now();
  runtime->block_on(controller.stop_hub());
  hub_core::server::exit_after_stop(runtime->pool(), stop_began, hub_core::server::kHubStopLimit, exit_code);
}
