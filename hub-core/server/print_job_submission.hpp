// The checks of a POST /print-jobs body before anything reaches the journal:
// its shape, that the printer belongs to the paired hub, business and branch,
// the address of a TCP printer, any pre-rendered receipt, and the records the
// print service takes. Pure functions; any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "hub-core/cloud/credential.hpp"
#include "hub-core/json/value.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/service/submission_flags.hpp"

namespace hub_core::server {

struct PrintJobSubmission {
  model::PrintJobRequest request;
  model::PrinterSummary printer;
  service::SubmissionFlags flags;
};

// The saved credential as it is now; none while the hub is unpaired. Asked
// only once the body's shape has passed.
using CredentialSource = std::function<std::optional<cloud::Credential>()>;

// The body's checks in their fixed order; the first that fails is the answer
// ("INVALID_PRINT_JOB_PAYLOAD", "HUB_NOT_PAIRED" 403, "INVALID_PRINTER_ADDRESS",
// "INVALID_RENDERED_RECEIPT" or the decoder's code, all others 400). Readers'
// own messages are never passed on. The records are read out of `body`, which
// is taken over so that their texts move instead of being copied.
std::expected<PrintJobSubmission, net::ApiError> screen_print_job_submission(
    json::Object body, const CredentialSource& current_credential);

// Whether a network printer's address may be sent to at all: loopback,
// link-local, the unspecified address and "localhost" are refused by their
// text alone (no name is resolved, the port is not looked at). Everything
// before the first colon is the host, so "[::1]:9100" is refused while
// "[fe80::1]" is judged as "fe80".
// Why a second reading beside print::parse_printer_address: this one answers
// the post with 400 before the job is journaled; that one, stricter, still
// decides every send.
bool printer_host_allowed(std::string_view device_address);

}  // namespace hub_core::server
