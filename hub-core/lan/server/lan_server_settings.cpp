/*
 * Implements the LAN listener's settings. build_lan_tls_config creates an OpenSSL server context,
 * limits its versions, asks no client certificate, installs the ALPN callback and leaves
 * certificate choice to the resolver. Any OpenSSL refusal becomes a "TLS_CONFIG:" error string.
 * lan_server_config fills the HTTP server's limits.
 */
#include "hub-core/lan/server/lan_server_settings.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>

#include "hub-core/cert/cert_resolver.hpp"

namespace hub_core::lan {
namespace {

// ALPN wire format: a length byte of 8 followed by the 8 bytes of the protocol name.
constexpr std::array<unsigned char, 9> kAlpnHttp11 = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Prefers OpenSSL's first queued error over the fallback text. It then empties the queue so a
// later call starts clean.
std::string tls_config_error(std::string_view fallback) {
  std::string text(fallback);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    text = buffer.data();
  }
  ERR_clear_error();
  return "TLS_CONFIG:" + text;
}

// A client that offers ALPN without "http/1.1" is refused; one that offers
// none gets HTTP/1.1 anyway.
int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                  unsigned int inlen, void*) {
  unsigned char* chosen = nullptr;
  // The server's single-entry list is compared against the client's list. Anything other than a
  // match ends the handshake with a fatal alert.
  if (SSL_select_next_proto(&chosen, outlen, kAlpnHttp11.data(), kAlpnHttp11.size(), in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::expected<LanTlsConfig, std::string> build_lan_tls_config(
    std::shared_ptr<const cert::DynamicCertResolver> resolver) {
  // Clears stale errors first, so tls_config_error reports only what this build produced.
  ERR_clear_error();
  // The shared_ptr frees the context with SSL_CTX_free when the last holder lets go.
  LanTlsConfig context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) return std::unexpected(tls_config_error("SSL_CTX_new failed"));
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(tls_config_error("protocol versions refused"));
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_select_cb(context.get(), select_http11, nullptr);
  cert::attach_cert_resolver(context.get(), std::move(resolver));
  return context;
}

net::HttpServerConfig lan_server_config() {
  net::HttpServerConfig config;
  // 128 connections in all, of which at most kLanConnectionsPerPeer may come from one remote
  // address.
  config.max_connections = 128;
  config.max_connections_per_peer = kLanConnectionsPerPeer;
  config.tls_handshake_timeout = std::chrono::seconds(10);
  config.head_timeout = std::chrono::seconds(10);
  config.stop_limit = std::chrono::seconds(5);
  config.log_target = "hub_core::lan::server";
  config.log_label = "LAN";
  return config;
}

}  // namespace hub_core::lan
