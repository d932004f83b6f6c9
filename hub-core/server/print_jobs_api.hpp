// The print-job routes of the local API: POST /print-jobs hands a job to the
// print service and answers once the print attempt has ended; GET /print-jobs
// lists recent jobs; POST /print-jobs/{id}/cancel and
// /print-jobs/{id}/resolve-unknown act on one stored job. Each handler checks
// its whole input before the journal is touched, and a job, once handed to the
// print service, runs to its end even when its client goes away.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "hub-core/net/router.hpp"
#include "hub-core/server/api_state.hpp"

namespace hub_core::server {

boost::asio::awaitable<ApiResult> api_submit_print_job(ApiState state, net::Request& request);
boost::asio::awaitable<ApiResult> api_list_print_jobs(ApiState state, net::Request& request);
boost::asio::awaitable<ApiResult> api_cancel_print_job(ApiState state, net::Request& request);
boost::asio::awaitable<ApiResult> api_resolve_unknown(ApiState state, net::Request& request);

void add_print_job_routes(net::Router& router, const ApiState& state);

}  // namespace hub_core::server
