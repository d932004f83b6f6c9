/*
 * Handles POST /pair by turning the request's JSON body into a pairing code and optional hub name,
 * sending them to the cloud's pairing path, and installing the credential the cloud grants.
 * api_pair reads the body, builds the values with pair_request_values, then awaits pair_hub.
 * pair_hub runs exchange, installs a granted credential through the link, and records the outcome
 * as the link's cloud contact. Only after a success does api_pair wake the LAN loops and answer
 * with the credential's public fields. A cloud-side failure becomes a 400 carrying the formatted
 * CloudError.
 */
#include "hub-core/server/pair_api.hpp"

#include <utility>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/server/api_body.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::server {
namespace asio = boost::asio;

namespace {

std::string code_text(const json::Value* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->as_string();
  if (value->is_number()) return json::json_value_to_text(*value);
  if (value->is_bool()) return value->as_bool() ? "true" : "false";
  return {};
}

// A refusal's message: the body as text, never parsed; empty when the body
// did not arrive whole.
cloud::CloudError refusal(const net::HttpResponse& reply) {
  std::string message;
  // Lossy decoding turns invalid bytes into U+FFFD, and the cut counts characters, so a
  // 250-character refusal keeps its first 200.
  if (!reply.body_error) message = truncate_chars(utf8_lossy(reply.body), 200);
  // The status keeps whatever the cloud sent, so a 302 shows up as "PAIRING_FAILED:302:…" rather
  // than being followed.
  return cloud::CloudError::pairing_failed(static_cast<std::uint16_t>(reply.status), std::move(message));
}

// The checks run in order: no reply at all means unreachable; any status outside 200–299 is a
// refusal; a 2xx whose body was cut or fails to parse as a credential is an invalid response.
// Checking the status before body_error keeps a refusal's status even when its body did not arrive
// whole.
asio::awaitable<std::expected<cloud::Credential, cloud::CloudError>> exchange(
    const cloud::CloudLink& link, const PairRequestValues& values) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = link.cloud_url(kPairingPath);
  request.headers = {{"origin", link.origin()}, {"content-type", "application/json"}};
  request.body = pairing_request_json(values);
  request.timeout = kPairingTimeout;

  // An empty result, as when nothing listens at the origin, maps to unreachable below.
  auto reply = co_await link.client()->send(std::move(request));
  if (!reply) co_return std::unexpected(cloud::CloudError::unreachable());
  if (reply->status < 200 || reply->status > 299) co_return std::unexpected(refusal(*reply));
  if (reply->body_error) co_return std::unexpected(cloud::CloudError::response_invalid());
  // The tests show which bodies fail here: a grant without pairedAt, or with a numeric hubId, is
  // invalid, while extra fields are accepted.
  auto credential = cloud::read_credential(reply->body);
  if (!credential) co_return std::unexpected(cloud::CloudError::response_invalid());
  co_return std::move(*credential);
}

}  // namespace

PairRequestValues pair_request_values(const json::Object& body) {
  PairRequestValues values;
  values.code = code_text(body.find("code"));
  // An empty, null or non-string hubName leaves hub_name unset, so the cloud request omits the
  // key.
  if (const auto* name = body.find("hubName");
      name != nullptr && name->is_string() && !name->as_string().empty()) {
    values.hub_name = name->as_string();
  }
  return values;
}

// Values are appended straight into `out` between the writer's key calls, so close() must come
// after the last value.
std::string pairing_request_json(const PairRequestValues& values) {
  std::string out;
  json::ObjectWriter writer(out);
  writer.key("code");
  json::write_json_string(out, values.code);
  if (values.hub_name) {
    writer.key("hubName");
    json::write_json_string(out, *values.hub_name);
  }
  writer.close();
  return out;
}

asio::awaitable<std::expected<cloud::Credential, cloud::CloudError>> pair_hub(
    std::shared_ptr<cloud::CloudLink> link, PairRequestValues values) {
  // The shared_ptr parameter keeps the link alive across this await; exchange only borrows it.
  auto granted = co_await exchange(*link, values);
  // From here on nothing waits: a request dropped by its client either
  // changed nothing or runs to its end.
  if (granted) {
    // A failed save or install replaces the grant with its error, so the caller reports a failure
    // and the old credential stays current.
    if (auto installed = link->install_paired_credential(*granted); !installed) {
      granted = std::unexpected(std::move(installed.error()));
    }
  }
  // Every outcome is noted: nullopt on success, the error text otherwise. The tests show that an
  // unreachable cloud keeps the previous contact time.
  link->note_cloud_contact(granted ? std::nullopt : std::optional(granted.error()));
  co_return granted;
}

asio::awaitable<ApiResult> api_pair(ApiState state, net::Request& request) {
  auto body = co_await read_json_body(request);
  // Body errors return here, before any cloud call or contact note, so INVALID_JSON and
  // REQUEST_TOO_LARGE leave the contact status untouched.
  if (!body) co_return std::unexpected(std::move(body.error()));
  // With no cloud link configured, the request is answered as unreachable without any request
  // being sent.
  if (!state.cloud)
    co_return std::unexpected(net::bad_request(cloud::fmt_cloud_error(cloud::CloudError::unreachable())));

  auto values = pair_request_values(*body);
  auto paired = co_await pair_hub(state.cloud, std::move(values));
  if (!paired) co_return std::unexpected(net::bad_request(cloud::fmt_cloud_error(paired.error())));

  // Only a hub with a LAN side wakes its loops: the certificate worker first,
  // so a new Hub asks for its certificate at once, then the cloud poll.
  if (state.lan) {
    if (state.lan->cert_worker_wake) state.lan->cert_worker_wake->notify_one();
    if (state.cloud_poll_wake) state.cloud_poll_wake->notify_one();
  }

  json::Object reply;
  // Only these three fields go out; the hub token is never part of the reply.
  reply.insert_or_assign("branchId", paired->branch_id);
  reply.insert_or_assign("hubId", paired->hub_id);
  reply.insert_or_assign("hubName", paired->hub_name);
  co_return net::json_response(200, json::Value(std::move(reply)));
}

void add_pair_routes(net::Router& router, const ApiState& state) {
  router.post("/pair", with_state(state, api_pair));
}

}  // namespace hub_core::server
