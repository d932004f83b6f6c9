#include "hub-core/cert/cert_client.hpp"

#include <utility>

#include "hub-core/cloud/cloud_origin.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/net/percent_coding.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {

namespace asio = boost::asio;

namespace {

using K = CertError::Kind;

using Judge = std::optional<model::CertOutcome> (*)(json::Value);

asio::awaitable<std::expected<model::CertOutcome, CertError>> exchange(const CertClient& client,
                                                                       net::HttpRequest request,
                                                                       Judge judge) {
  request.timeout = client.timeout;
  auto reply = co_await client.client->send(std::move(request));
  if (!reply) co_return std::unexpected(CertError::of(K::Unreachable));
  const auto status = static_cast<std::uint16_t>(reply->status);
  if (status < 200 || status > 299) {
    // A body that did not arrive whole counts as no body at all.
    const std::string body = reply->body_error ? std::string() : utf8_lossy(reply->body);
    co_return std::unexpected(parse_cloud_error_body(status, body));
  }
  if (reply->body_error) co_return std::unexpected(CertError::of(K::ResponseInvalid));
  auto value = json::parse_json(reply->body);
  if (!value) co_return std::unexpected(CertError::of(K::ResponseInvalid));
  auto outcome = judge(std::move(*value));
  if (!outcome) co_return std::unexpected(CertError::of(K::ResponseInvalid));
  co_return std::move(*outcome);
}

}  // namespace

std::expected<CertClient, CertError> build_cert_client(std::string_view origin,
                                                       std::chrono::milliseconds timeout,
                                                       net::HttpClientConfig config) {
  auto base = cloud::cloud_origin_of(origin);
  if (!base) return std::unexpected(CertError::request_failed(0, std::string(cloud::kCloudOriginInvalid)));
  config.body_limit = kCertReplyBodyLimit;
  auto http = net::HttpClient::create(std::move(config));
  if (!http) return std::unexpected(CertError::of(K::Unreachable));
  return CertClient{std::move(*base), timeout.count() == 0 ? kDefaultCertRequestTimeout : timeout,
                    std::move(*http)};
}

std::string cert_request_url(const CertClient& client, std::string_view path) {
  return client.base + std::string(path);
}

std::string cert_path(std::string_view hub_id) {
  return "/api/pos/hubs/" + net::encode_path_segment(hub_id) + "/certificate";
}

std::string cert_request_json(std::string_view business_id, std::string_view csr_pem) {
  std::string out;
  json::ObjectWriter writer(out);
  writer.key("businessId");
  json::write_json_string(out, business_id);
  writer.key("csrPem");
  json::write_json_string(out, csr_pem);
  writer.close();
  return out;
}

asio::awaitable<std::expected<CertRequestOutcome, CertError>> request_certificate(
    const CertClient& client, const cloud::Credential& credential, std::string csr_pem) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = cert_request_url(client, cert_path(credential.hub_id));
  request.headers = {
      {"x-hub-token", credential.hub_token}, {"origin", client.base}, {"content-type", "application/json"}};
  request.body = cert_request_json(credential.business_id, csr_pem);
  co_return co_await exchange(client, std::move(request), model::judge_post_reply);
}

asio::awaitable<std::expected<CertPollOutcome, CertError>> poll_certificate(
    const CertClient& client, const cloud::Credential& credential) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = cert_request_url(client, cert_path(credential.hub_id)) +
                "?businessId=" + net::encode_form_component(credential.business_id);
  request.headers = {{"x-hub-token", credential.hub_token}};
  co_return co_await exchange(client, std::move(request), model::judge_get_reply);
}

}  // namespace hub_core::cert
