/*
 * Serves the tills' action routes: submitting a batch and asking the state of earlier actions. A
 * submission is checked without the store first (caller, assignment version header, size-capped
 * body, then JSON parsing on the blocking pool through the body-parse gate), then appended to the
 * journal on the blocking pool, and the relay is woken only when something new was stored. A
 * status query checks the device id, token and requested ids, looks them up in the journal and
 * also lists the ids it did not find.
 */
#include "hub-core/lan/server/action_routes.hpp"

#include <set>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/server/body_parse_gate.hpp"
#include "hub-core/lan/server/device_identity.hpp"
#include "hub-core/lan/server/lan_error_reply.hpp"
#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/lan/store/store_jobs.hpp"
#include "hub-core/model/status.hpp"
#include "hub-core/net/form_pairs.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::lan {
namespace {

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.emplace_back(text);
  return json::Value(std::move(out));
}

// Every check of a posted batch that needs no store, in the tills' order.
struct CheckedBatch {
  std::string device_id;
  std::string token;
  std::vector<QueuedAction> actions;
};

std::expected<std::vector<QueuedAction>, net::ApiError> read_actions(std::string_view body,
                                                                     std::string_view device_id,
                                                                     std::string_view till_id,
                                                                     std::int64_t assignment_version) {
  auto parsed = json::parse_json(body);
  // Body text that is not JSON.
  if (!parsed) return std::unexpected(net::bad_request("INVALID_JSON"));
  json::Array* elements = nullptr;
  if (parsed->is_object()) {
    json::Value* member = parsed->as_object().find("actions");
    if (member != nullptr && member->is_array()) elements = &member->as_array();
  }
  // No actions array, an empty one, or more than kMaxActionsPerBatch entries all give the same
  // refusal.
  if (elements == nullptr || elements->empty() || elements->size() > kMaxActionsPerBatch) {
    return std::unexpected(net::bad_request("INVALID_ACTIONS"));
  }
  std::vector<QueuedAction> actions;
  actions.reserve(elements->size());
  for (std::size_t i = 0; i < elements->size(); ++i) {
    // Each element is moved out of the parsed tree, which is local, and parsed with its index, so
    // the parser's error text reaches the till.
    auto action = parse_queued_action(i, std::move((*elements)[i]), device_id, till_id, assignment_version);
    if (!action) return std::unexpected(net::bad_request(action.error().text()));
    actions.push_back(std::move(*action));
  }
  for (std::size_t i = 1; i < actions.size(); ++i) {
    // Sequences must strictly increase: 1, 2, 2 is refused at the third action.
    if (actions[i].sequence <= actions[i - 1].sequence) {
      return std::unexpected(net::bad_request("ACTIONS_NOT_IN_SEQUENCE_ORDER"));
    }
  }
  return actions;
}

boost::asio::awaitable<std::expected<CheckedBatch, net::ApiError>> check_batch(const LanState& state,
                                                                               net::Request& request) {
  using Refusal = std::unexpected<net::ApiError>;
  auto caller = read_till_caller(lan_hub_paired(state), request);
  if (!caller) co_return Refusal(std::move(caller.error()));
  auto version = parse_header_i64(header_text(request.headers, "x-pos-assignment-version"));
  // A version below 1 is treated as an absent header, leaving the choice to
  // assignment_version_or_error.
  if (version && *version < 1) version.reset();
  auto assignment_version = assignment_version_or_error(version);
  if (!assignment_version) co_return Refusal(std::move(assignment_version.error()));

  auto body = co_await request.read_body(kMaxActionBodyBytes);
  // Any failure to read the body within kMaxActionBodyBytes is answered as too large.
  if (!body) co_return Refusal(net::bad_request("REQUEST_TOO_LARGE"));
  // Taken before the body moves into the parse job, for the gate's sizing.
  const std::size_t bytes = body->size();
  // The job owns its copies, so it can run on a pool thread while the caller is still used
  // afterwards.
  auto parse = [body = std::move(*body), device_id = caller->device_id, till_id = caller->till_id,
                version = *assignment_version] { return read_actions(body, device_id, till_id, version); };
  auto actions = co_await state.body_parses->parse(*state.pool, bytes, std::move(parse));
  if (!actions) co_return Refusal(std::move(actions.error()));
  co_return CheckedBatch{std::move(caller->device_id), std::move(caller->token), std::move(*actions)};
}

// The ids of a status query: every `ids` value split at "," after decoding,
// pieces trimmed, empty ones dropped.
std::vector<std::string> requested_ids(std::string_view query) {
  std::vector<std::string> ids;
  for (const auto& [name, value] : net::form_pairs(query)) {
    if (name != "ids") continue;
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      // Pieces are trimmed and empty ones skipped: a value of " a , ,b" gives a and b, and further
      // ids parameters add to the same list.
      const std::string_view piece = trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) ids.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return ids;
}

}  // namespace

boost::asio::awaitable<LanResult> lan_submit_actions(LanState state, net::Request& request) {
  auto batch = co_await check_batch(state, request);
  if (!batch) co_return std::unexpected(std::move(batch.error()));

  auto appended = co_await append_actions_blocking(*state.pool, state.journal, std::move(batch->device_id),
                                                   std::move(batch->token), std::move(batch->actions));
  if (!appended) co_return std::unexpected(journal_error_response(appended.error()));
  const AppendOutcome& outcome = *appended;
  // Only newly stored actions wake the relay; a batch of already stored or conflicting ones does
  // not, and a null wake handle is skipped.
  if (outcome.inserted != 0 && state.relay_wake) state.relay_wake->notify_one();

  json::Object reply;
  reply.insert_or_assign("accepted", text_array(outcome.accepted));
  reply.insert_or_assign("status", "on_hub");
  // With conflicts the reply is 409 but still lists the accepted ids and the on_hub state.
  if (outcome.conflicts.empty()) co_return net::json_response(200, json::Value(std::move(reply)));
  reply.insert_or_assign("conflicts", text_array(outcome.conflicts));
  reply.insert_or_assign("message", "ACTION_CONFLICT");
  co_return net::json_response(409, json::Value(std::move(reply)));
}

boost::asio::awaitable<LanResult> lan_action_status(LanState state, net::Request& request) {
  // A missing path parameter goes to parse_device_id as an empty string, which decides the
  // refusal.
  auto device_id = parse_device_id(std::string(request.param("device_id").value_or("")));
  if (!device_id) co_return std::unexpected(std::move(device_id.error()));
  auto token = read_device_token(request.headers);
  if (!token) co_return std::unexpected(std::move(token.error()));
  std::vector<std::string> ids = requested_ids(request.query);
  // Between one and kMaxStatusIds ids, each of them a UUID, or the whole query is refused.
  if (ids.empty() || ids.size() > kMaxStatusIds) co_return std::unexpected(net::bad_request("INVALID_IDS"));
  for (const auto& id : ids) {
    if (!is_uuid(id)) co_return std::unexpected(net::bad_request("INVALID_IDS"));
  }

  auto looked_up = co_await action_status_blocking(*state.pool, state.journal, std::move(*device_id),
                                                   std::move(*token), ids);
  if (!looked_up) co_return std::unexpected(journal_error_response(looked_up.error()));
  // The lookup ran but gave no list, answered as an unpaired till.
  if (!*looked_up) co_return std::unexpected(net::api_error(403, "TILL_NOT_PAIRED"));
  const std::vector<model::ActionStatus>& statuses = **looked_up;

  // Views into statuses, which outlives the set.
  std::set<std::string_view> known;
  for (const auto& status : statuses) known.insert(status.id);
  std::vector<std::string> unknown;
  for (auto& id : ids) {
    // Unknown ids keep the request's order, and a repeated unknown id appears once per mention;
    // ids is not read again after the moves.
    if (!known.contains(id)) unknown.push_back(std::move(id));
  }
  json::Object reply;
  reply.insert_or_assign("actions", model::action_status_list_to_value(statuses));
  reply.insert_or_assign("unknown", text_array(unknown));
  co_return net::json_response(200, json::Value(std::move(reply)));
}

}  // namespace hub_core::lan
