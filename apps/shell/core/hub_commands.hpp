// The five commands through which the embedded pages see and steer the local
// hub core: its status with its own health report, pairing, the recent jobs,
// printer discovery and settling a job of unknown outcome. Each but the state
// read is one local API call through the shell's client, sent with the origin
// the running hub core was started for; answers are JSON text, failures the
// client's error texts or the commands' own check codes.
//
// Coroutines on the shell's runtime; any number at once. The controller must
// outlive the calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "apps/shell/core/firewall.hpp"
#include "apps/shell/core/hub_controller.hpp"
#include "hub-core/json/record.hpp"
#include "hub-core/json/value.hpp"

namespace tavro_hub {

struct HubCommandTimeouts {
  std::chrono::milliseconds status{800};
  std::chrono::milliseconds pair{18'000};
  std::chrono::milliseconds print_jobs{3'000};
  std::chrono::milliseconds discover{4'000};
  std::chrono::milliseconds resolve{3'000};
};

inline constexpr std::size_t kPrintJobsLimit = 20;

struct HubStatusView {
  std::string state;
  std::string addr;
  std::optional<std::string> detail;
  bool owns_loopback = false;
  std::optional<hub_core::json::Value> health;
};

// A command's answer as JSON text, or its error text.
using CommandAnswer = std::expected<std::string, std::string>;

// The trimmed code when it is 1 to 64 bytes, else none.
std::optional<std::string> checked_pairing_code(std::string_view code);
// The trimmed id when it is 1 to 128 ASCII letters, digits, "-" and "_".
std::optional<std::string> checked_job_id(std::string_view id);

boost::asio::awaitable<CommandAnswer> hub_status(HubController& hub, HubCommandTimeouts timeouts = {});
boost::asio::awaitable<CommandAnswer> hub_pair(HubController& hub, std::string code,
                                               HubCommandTimeouts timeouts = {});
boost::asio::awaitable<CommandAnswer> hub_print_jobs(HubController& hub, HubCommandTimeouts timeouts = {});
boost::asio::awaitable<CommandAnswer> hub_discover_printers(HubController& hub,
                                                            HubCommandTimeouts timeouts = {});
boost::asio::awaitable<CommandAnswer> hub_resolve_unknown(HubController& hub, std::string job_id,
                                                          bool printed, HubCommandTimeouts timeouts = {});

// The LAN port's firewall rule, read or added on the blocking pool; adding only
// for the branch's assigned hub, asked of a hub core of this process.
boost::asio::awaitable<CommandAnswer> firewall_status_command(hub_core::runtime::BlockingPool& pool,
                                                              ProcessRunner& reader);
boost::asio::awaitable<CommandAnswer> firewall_allow_command(HubController& hub,
                                                             hub_core::runtime::BlockingPool& pool,
                                                             ProcessRunner& reader, ElevatedRunner& elevated);

}  // namespace tavro_hub

namespace hub_core {

template <>
struct json::RecordTraits<tavro_hub::HubStatusView> {
  using R = tavro_hub::HubStatusView;
  static constexpr std::string_view name = "HubStatusView";
  static constexpr auto fields = std::tuple{
      json::required("state", &R::state),   json::required("addr", &R::addr),
      json::optional("detail", &R::detail), json::required("ownsLoopback", &R::owns_loopback),
      json::optional("health", &R::health),
  };
};

}  // namespace hub_core
