// Store errors as LAN replies: the two device refusals keep their own codes
// (403, not logged); every other failure is logged at ERROR on
// `hub_core::lan::server` and answered 500 without its detail, which stays in
// the log and never reaches the device.
#pragma once

#include "hub-core/lan/store/action_journal_error.hpp"
#include "hub-core/lan/store/live_store_error.hpp"
#include "hub-core/lan/store/store_jobs.hpp"
#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::lan {

// "TILL_NOT_PAIRED" or "HUB_DEVICE_NOT_SYNCED" (403), else "HUB_JOURNAL_FAILED" (500).
net::ApiError journal_error_response(const ActionJournalError& error);

// Always "HUB_LIVE_STORE_FAILED" (500).
net::ApiError live_store_error_response(const LiveStoreError& error);

// A store job's failure: the store's error as above; a lost task is the same
// 500 unlogged, since the job's end was not the store's doing.
net::ApiError journal_error_response(const StoreJobError<ActionJournalError>& error);
net::ApiError live_store_error_response(const StoreJobError<LiveStoreError>& error);

}  // namespace hub_core::lan
