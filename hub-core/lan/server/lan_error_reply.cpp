#include "hub-core/lan/server/lan_error_reply.hpp"

#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

const logging::Logger& server_log() {
  static const logging::Logger logger("hub_core::lan::server");
  return logger;
}

}  // namespace

net::ApiError journal_error_response(const ActionJournalError& error) {
  using Kind = ActionJournalError::Kind;
  switch (error.kind) {
    case Kind::TillNotPaired: return net::api_error(403, "TILL_NOT_PAIRED");
    case Kind::HubDeviceNotSynced: return net::api_error(403, "HUB_DEVICE_NOT_SYNCED");
    default:
      server_log().error("LAN journal failure", {logging::field("error", action_journal_error_code(error))});
      return net::api_error(500, "HUB_JOURNAL_FAILED");
  }
}

net::ApiError live_store_error_response(const LiveStoreError& error) {
  server_log().error("LAN live store failure", {logging::field("error", live_store_error_code(error))});
  return net::api_error(500, "HUB_LIVE_STORE_FAILED");
}

net::ApiError journal_error_response(const StoreJobError<ActionJournalError>& error) {
  if (const auto* journal = std::get_if<ActionJournalError>(&error)) return journal_error_response(*journal);
  return net::api_error(500, "HUB_JOURNAL_FAILED");
}

net::ApiError live_store_error_response(const StoreJobError<LiveStoreError>& error) {
  if (const auto* live = std::get_if<LiveStoreError>(&error)) return live_store_error_response(*live);
  return net::api_error(500, "HUB_LIVE_STORE_FAILED");
}

}  // namespace hub_core::lan
