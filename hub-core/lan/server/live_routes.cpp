/*
 * Serves the two live routes: a till's PUT of its snapshot and a reader's GET of the branch view.
 * The PUT checks the caller's headers, reads a bounded body, and parses and validates it as a job
 * on the blocking pool through the body-parse gate. It then authorises the device and stores the
 * snapshot, each step running only if the one before succeeded. The GET checks pairing and the
 * token, authorises the reader and loads every stored snapshot. Every refusal comes back as an
 * ApiError inside LanResult.
 */
#include "hub-core/lan/server/live_routes.hpp"

#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/server/body_parse_gate.hpp"
#include "hub-core/lan/server/device_identity.hpp"
#include "hub-core/lan/server/lan_error_reply.hpp"
#include "hub-core/lan/store/store_jobs.hpp"
#include "hub-core/lan/store/till_snapshot.hpp"
#include "hub-core/model/status.hpp"

namespace hub_core::lan {
namespace {

// The summary reports what the store kept, not what the request sent; "ok" is fixed at true.
json::Value summary_to_value(const StoredSnapshotSummary& summary) {
  json::Object reply;
  reply.insert_or_assign("capturedAt", summary.captured_at);
  reply.insert_or_assign("fresh", summary.fresh);
  reply.insert_or_assign("ok", true);
  reply.insert_or_assign("orderCount", summary.order_count);
  reply.insert_or_assign("receivedAt", summary.received_at);
  reply.insert_or_assign("tillId", summary.till_id);
  return json::Value(std::move(reply));
}

// Runs inside the parse job. Text that is not JSON gives INVALID_JSON. A snapshot that breaks its
// rules gives INVALID_LIVE_SNAPSHOT with the failing field appended, for example
// INVALID_LIVE_SNAPSHOT:tillId when the body's tillId is not exactly the header's.
std::expected<TillSnapshot, net::ApiError> read_snapshot(std::string_view body, std::string_view till_id) {
  auto parsed = json::parse_json(body);
  if (!parsed) return std::unexpected(net::bad_request("INVALID_JSON"));
  auto snapshot = parse_till_snapshot(*parsed, till_id);
  if (!snapshot) return std::unexpected(net::bad_request("INVALID_LIVE_SNAPSHOT:" + snapshot.error()));
  return std::move(*snapshot);
}

}  // namespace

boost::asio::awaitable<LanResult> lan_put_live(LanState state, net::Request& request) {
  using Refusal = std::unexpected<net::ApiError>;
  // Pairing, device id, token and till id are all settled from the headers before any body is
  // read.
  auto caller = read_till_caller(lan_hub_paired(state), request);
  if (!caller) co_return Refusal(std::move(caller.error()));

  // Only a body over the limit is refused here; an empty body passes this step and fails later as
  // INVALID_JSON.
  auto body = co_await request.read_body(kMaxLiveBodyBytes);
  if (!body) co_return Refusal(net::bad_request("REQUEST_TOO_LARGE"));
  const std::size_t bytes = body->size();
  // The size is taken before the body moves into the job. The till id is copied rather than moved
  // because caller's device_id and token are still needed for authorisation and storage.
  auto parse = [body = std::move(*body), till_id = caller->till_id] { return read_snapshot(body, till_id); };
  auto snapshot = co_await state.body_parses->parse(*state.pool, bytes, std::move(parse));
  if (!snapshot) co_return Refusal(std::move(snapshot.error()));

  // Authorisation comes after validation, so an unlisted device that sends a bad body hears about
  // the body, not about its listing.
  auto authorised = co_await authorize_device_blocking(*state.pool, state.journal, caller->device_id,
                                                       std::move(caller->token));
  if (!authorised) co_return Refusal(journal_error_response(authorised.error()));
  switch (*authorised) {
    case DeviceAuth::Allowed: break;
    case DeviceAuth::NotSynced: co_return Refusal(net::api_error(403, "HUB_DEVICE_NOT_SYNCED"));
    case DeviceAuth::NotPaired: co_return Refusal(net::api_error(403, "TILL_NOT_PAIRED"));
  }

  auto stored = co_await store_till_snapshot_blocking(*state.pool, state.live_store,
                                                      std::move(caller->device_id), std::move(*snapshot));
  // On success the store's summary becomes the 200 reply.
  if (!stored) co_return Refusal(live_store_error_response(stored.error()));
  co_return net::json_response(200, summary_to_value(*stored));
}

boost::asio::awaitable<LanResult> lan_branch_live(LanState state, net::Request& request) {
  using Refusal = std::unexpected<net::ApiError>;
  // Pairing is checked before the token, so an unpaired hub answers HUB_NOT_PAIRED even to a
  // request that carries no token.
  if (!lan_hub_paired(state)) co_return Refusal(net::api_error(403, "HUB_NOT_PAIRED"));
  auto token = read_device_token(request.headers);
  if (!token) co_return Refusal(std::move(token.error()));

  std::optional<std::string> device_id = read_optional_device_id(request.headers);
  auto reader = co_await authorize_branch_reader_blocking(*state.pool, state.journal, std::move(*token),
                                                          std::move(device_id));
  if (!reader) co_return Refusal(journal_error_response(reader.error()));
  // Any result other than Allowed becomes a 403 whose code comes from branch_reader_denial_code.
  if (*reader != BranchReader::Allowed)
    co_return Refusal(net::api_error(403, branch_reader_denial_code(*reader)));

  auto view = co_await load_live_snapshots_blocking(*state.pool, state.live_store);
  if (!view) co_return Refusal(live_store_error_response(view.error()));
  co_return net::json_response(200, model::branch_live_view_to_value(*view));
}

}  // namespace hub_core::lan
