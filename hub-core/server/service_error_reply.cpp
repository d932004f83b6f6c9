/*
 * Maps a print-service error to an API error that keeps its code text as the message, answering
 * 400 unless the journal kind calls for 404 or 409.
 */
#include "hub-core/server/service_error_reply.hpp"

#include <cstdint>

namespace hub_core::server {

net::ApiError service_error_to_api(const service::ServiceError& error) {
  std::uint16_t status = 400;
  if (const auto* journal = std::get_if<journal::JournalError>(&error.error)) {
    using Kind = journal::JournalError::Kind;
    if (journal->kind == Kind::NotFound) status = 404;
    if (journal->kind == Kind::NotCancellable || journal->kind == Kind::UnknownOutcome) status = 409;
  }
  return net::api_error(status, service::service_error_code(error));
}

}  // namespace hub_core::server
