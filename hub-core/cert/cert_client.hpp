// The certificate module's cloud client: sends the Hub's signing request and
// polls the state of its certificate. Every failure comes back as a
// `CertError`; the client neither retries nor logs nor records cloud contact
// (the worker does all that). Used by the one certificate worker task; each
// call is one awaited exchange, time-limited, with reply bodies capped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "hub-core/cert/cert_error.hpp"
#include "hub-core/cert/cert_reply.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/model/cloud_replies.hpp"
#include "hub-core/net/http_client.hpp"

namespace hub_core::cert {

inline constexpr std::uint64_t kCertReplyBodyLimit = 1024 * 1024;
inline constexpr std::chrono::milliseconds kDefaultCertRequestTimeout{30000};

struct CertClient {
  std::string base;  // the cloud origin, "https://host[:port]"
  std::chrono::milliseconds timeout{kDefaultCertRequestTimeout};
  std::shared_ptr<net::HttpClient> client;
};

// Issued (with a certificate that is not blank) or Pending (with a request id).
using CertRequestOutcome = model::CertOutcome;
// None, Pending, Issued or Failed.
using CertPollOutcome = model::CertOutcome;

// A client for `origin` under the cloud origin rule (every refusal is
// `RequestFailed` 0 "CLOUD_ORIGIN_INVALID"), with its own HTTP client of
// `config` capped at 1 MiB per reply body; a zero time-out becomes 30 s.
std::expected<CertClient, CertError> build_cert_client(std::string_view origin,
                                                       std::chrono::milliseconds timeout,
                                                       net::HttpClientConfig config = {});

std::string cert_request_url(const CertClient& client, std::string_view path);

// "/api/pos/hubs/{hub id as one path segment}/certificate".
std::string cert_path(std::string_view hub_id);

boost::asio::awaitable<std::expected<CertRequestOutcome, CertError>> request_certificate(
    const CertClient& client, const cloud::Credential& credential, std::string csr_pem);

boost::asio::awaitable<std::expected<CertPollOutcome, CertError>> poll_certificate(
    const CertClient& client, const cloud::Credential& credential);

// The request body: {"businessId":…,"csrPem":…}.
std::string cert_request_json(std::string_view business_id, std::string_view csr_pem);

}  // namespace hub_core::cert
