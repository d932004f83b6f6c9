// `HubConfig`: everything a hub-core start is given (addresses, origins, the
// data folder, timings), with the compiled-in defaults of `default_hub_config`
// that the desktop shell overrides at start. `ServerError` is why a start
// failed. Plain values; any thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub-core/cloud/cloud_error.hpp"
#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/net/http_server.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/print/transport.hpp"
#include "hub-core/service/service_error.hpp"

namespace hub_core::print {
struct DiscoverySources;
}

namespace hub_core::platform {
class DnsSd;
}

namespace hub_core::server {

// The product's public web origin: the allowed browser origin and the cloud's
// base address of a hub core started with the defaults. A build setting
// (-DTAVRO_PUBLIC_WEB_ORIGIN="https://...").
std::string_view public_web_origin();

inline constexpr std::uint16_t kLocalApiPort = 43210;

struct HubConfig {
  std::vector<std::string> allowed_origins;
  std::filesystem::path data_dir;
  std::string cloud_origin;
  boost::asio::ip::tcp::endpoint listen;

  bool bridge_enabled = true;
  std::optional<std::string> bridge_test_ca_pem;
  std::chrono::milliseconds bridge_browse_time{2'000};
  std::chrono::milliseconds bridge_connect_timeout{2'000};
  std::chrono::milliseconds bridge_request_timeout{8'000};
  std::chrono::milliseconds bridge_browse_interval{1'000};
  // The bridge's DNS-SD service. None: the system's own, made for the bridge.
  std::shared_ptr<platform::DnsSd> bridge_dns_sd;

  // None: the hub core runs without its LAN side (no LAN listener, stores,
  // relay or LAN tasks). The desktop shell always gives `default_lan_config`.
  std::optional<lan::LanConfig> lan;

  std::chrono::milliseconds poll_interval{3'000};
  std::chrono::milliseconds poll_max_interval{60'000};

  // After the stop signal, how long requests still running on the local API
  // may take before they are cut off; the shell waits 5 s for the whole stop.
  std::chrono::milliseconds api_stop_limit{5'000};
  // Connections the local API holds at once; past it a new one is closed at once.
  std::size_t api_max_connections = 128;
  // A local API connection that sends nothing for this long, while it waits
  // for a request or in the middle of a body, is closed, so that no stuck
  // process on the PC holds the permits for long.
  std::chrono::milliseconds api_idle_timeout{10'000};
  // At most one WARN per interval for connections refused over the cap and
  // for failed accepts; the next one counts the events it stood for.
  std::chrono::milliseconds api_warn_interval{10'000};
  // None: the system's transports (raw TCP under the private-range policy,
  // the spooler). Tests put loopback printers here.
  std::shared_ptr<const print::TransportFactory> transports;
  // None: the system's spooler, network adapters and TCP probes. Tests put
  // fakes here, so that no discovery of theirs leaves the machine.
  std::shared_ptr<const print::DiscoverySources> discovery;
  // None: the current user's sealer of `credential.bin`. Tests keep the key
  // in a temp folder.
  std::shared_ptr<const platform::SecretSealer> secret_sealer;
};

HubConfig default_hub_config();

struct InvalidServerConfig {
  std::string text;
};

struct ServerError {
  std::variant<InvalidServerConfig, net::BindError, service::ServiceError, cloud::CloudError> error;

  static ServerError invalid_config(std::string text) { return {InvalidServerConfig{std::move(text)}}; }

  // True for a bind refused because the port is taken or not permitted: the
  // shell's "port in use" state rather than a failure.
  bool is_port_in_use() const;
};

// "INVALID_SERVER_CONFIG:{}", "HUB_BIND_FAILED:{}", or the carried error's text.
std::string server_error_code(const ServerError& error);

// One configured origin as the guard compares origins: scheme, "://", the
// host in lower (ASCII) case and a port only when it is not the scheme's
// default. Fails with "ORIGIN_INVALID:{}" carrying the text as configured.
std::expected<std::string, InvalidServerConfig> normalize_allowed_origin(std::string_view configured);

}  // namespace hub_core::server
