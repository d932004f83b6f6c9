// How a print-service error is answered by the local API: its own text as
// the message, with the status its journal kind calls for.
#pragma once

#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/service/service_error.hpp"

namespace hub_core::server {

// 404 for an unknown job, 409 for a job that may not be cancelled or whose
// outcome is not in doubt, 400 for everything else ("PRINT_TASK_FAILED",
// render and discovery errors, other journal errors).
net::ApiError service_error_to_api(const service::ServiceError& error);

}  // namespace hub_core::server
