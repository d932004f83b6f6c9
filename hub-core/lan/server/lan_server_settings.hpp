// The LAN listener's server settings: the TLS context every connection on
// port 43211 shakes hands with, and the HTTP server's limits there.
//
// The context serves TLS 1.3 and 1.2 only, asks no client certificate, takes
// its certificate from the resolver on every handshake (so a renewed one is
// served at once and none after expiry) and offers ALPN "http/1.1" alone.
// Built once per LAN start; OpenSSL lets any number of handshakes share it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "hub-core/net/http_server.hpp"

struct ssl_ctx_st;

namespace hub_core::cert {
class DynamicCertResolver;
}

namespace hub_core::lan {

using LanTlsConfig = std::shared_ptr<ssl_ctx_st>;

// "TLS_CONFIG:{OpenSSL's message}" when OpenSSL refuses a setting.
std::expected<LanTlsConfig, std::string> build_lan_tls_config(
    std::shared_ptr<const cert::DynamicCertResolver> resolver);

inline constexpr std::size_t kLanConnectionsPerPeer = 16;

// 128 connections, 16 of them per remote address, 10 s for the handshake and for each request head (an idle
// keep-alive connection included), 5 s for requests in flight after a stop;
// logged as "LAN ..." on `hub_core::lan::server`.
net::HttpServerConfig lan_server_config();

}  // namespace hub_core::lan
