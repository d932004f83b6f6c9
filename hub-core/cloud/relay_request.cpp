/*
 * Sends relay action batches to the cloud and returns the parsed JSON verdict. send_relay_batches
 * reads the link's credential and calls exchange only when paired. It records the outcome,
 * not_paired included, as the link's cloud contact. exchange posts {"batches":…,"businessId":…} to
 * the hub's relay path with the token, origin and content-type headers, and maps each kind of
 * failure to a CloudError.
 */
#include "hub-core/cloud/relay_request.hpp"

#include <optional>
#include <string>
#include <utility>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/net/percent_coding.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cloud {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::expected<json::Value, CloudError>> exchange(const CloudLink& link,
                                                                 const Credential& credential,
                                                                 json::Array batches,
                                                                 std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = link.cloud_url(relay_actions_path(credential.hub_id));
  request.headers = {
      {"x-hub-token", credential.hub_token}, {"origin", link.origin()}, {"content-type", "application/json"}};
  json::write_json_value(request.body, json::Object::from_entries({
                                           {"batches", std::move(batches)},
                                           {"businessId", credential.business_id},
                                       }));
  request.timeout = timeout;

  auto reply = co_await link.client()->send(std::move(request));
  if (!reply) co_return std::unexpected(CloudError::unreachable());
  // A non-2xx status becomes relay_failed, carrying the status and the body text. utf8_lossy turns
  // a body that is not valid UTF-8 into text.
  if (reply->status < 200 || reply->status > 299) {
    // A body that did not arrive whole counts as no body at all.
    const std::string message = reply->body_error ? std::string() : utf8_lossy(reply->body);
    co_return std::unexpected(CloudError::relay_failed(static_cast<std::uint16_t>(reply->status), message));
  }
  if (reply->body_error) {
    // A verdict that never arrived whole in time is the same as no reply:
    // the request ran past its limit.
    if (reply->body_error->kind == net::HttpBodyErrorKind::Timeout)
      co_return std::unexpected(CloudError::unreachable());
    co_return std::unexpected(CloudError::response_invalid());
  }
  // A 2xx body that arrived whole but is not JSON counts as invalid.
  auto value = json::parse_json(reply->body);
  if (!value) co_return std::unexpected(CloudError::response_invalid());
  co_return std::move(*value);
}

}  // namespace

// For example, "Hub 1" gives "/api/pos/hubs/Hub%201/relay/actions".
std::string relay_actions_path(std::string_view hub_id) {
  return "/api/pos/hubs/" + net::encode_path_segment(hub_id) + "/relay/actions";
}

asio::awaitable<std::expected<json::Value, CloudError>> send_relay_batches(
    CloudLink& link, json::Array batches, std::chrono::milliseconds timeout) {
  const auto credential = link.current_credential();
  // The result starts as not_paired, so the contact note below also records an unpaired attempt.
  // run_kitchen_cycle, by contrast, returns without noting anything.
  std::expected<json::Value, CloudError> result = std::unexpected(CloudError::not_paired());
  if (credential) result = co_await exchange(link, *credential, std::move(batches), timeout);
  link.note_cloud_contact(result ? std::nullopt : std::optional(result.error()));
  co_return result;
}

}  // namespace hub_core::cloud
