#include "hub-core/server/print_jobs_api.hpp"

#include <optional>
#include <string>
#include <utility>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/journal/print_job_record_value.hpp"
#include "hub-core/server/api_body.hpp"
#include "hub-core/server/print_job_list.hpp"
#include "hub-core/server/print_job_submission.hpp"
#include "hub-core/server/service_error_reply.hpp"

namespace hub_core::server {

namespace {

using boost::asio::awaitable;

// A record whose stored texts no longer read cannot be shown; the journal's
// own corruption code says why.
net::ApiError unreadable_record(const std::string& text) {
  return net::bad_request(journal::journal_error_code(journal::print_journal_error_text(text)));
}

ApiResult job_reply(const journal::PrintJobRecord& record) {
  auto job = journal::print_job_record_to_value(record);
  if (!job) return std::unexpected(unreadable_record(job.error()));
  json::Object reply;
  reply.insert_or_assign("job", std::move(*job));
  return net::json_response(200, json::Value(std::move(reply)));
}

std::string job_id_param(const net::Request& request) {
  return std::string(request.param("id").value_or(""));
}

}  // namespace

awaitable<ApiResult> api_submit_print_job(ApiState state, net::Request& request) {
  auto body = co_await read_json_body(request);
  if (!body) co_return std::unexpected(std::move(body.error()));

  const auto& cloud = state.cloud;
  auto submission = screen_print_job_submission(
      std::move(*body), [&cloud]() { return cloud ? cloud->current_credential() : std::nullopt; });
  if (!submission) co_return std::unexpected(std::move(submission.error()));

  auto run = service::submit_print_job(state.executor, state.print_service, std::move(submission->request),
                                       std::move(submission->printer), submission->flags);
  auto outcome = co_await std::move(run);
  if (!outcome) co_return std::unexpected(service_error_to_api(outcome.error()));

  auto job = journal::print_job_record_to_value(outcome->job);
  if (!job) co_return std::unexpected(unreadable_record(job.error()));
  json::Object reply;
  reply.insert_or_assign("duplicate", outcome->duplicate);
  reply.insert_or_assign("job", std::move(*job));
  co_return net::json_response(200, json::Value(std::move(reply)));
}

awaitable<ApiResult> api_list_print_jobs(ApiState state, net::Request& request) {
  const auto query = parse_job_list_query(request.query);
  if (!query) co_return std::unexpected(query.error());

  auto listing = service::list_jobs(state.print_service, query->limit, query->status);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(service_error_to_api(listed.error()));

  json::Value jobs;
  if (query->fields == JobListFields::Summary) {
    json::Array summaries;
    summaries.reserve(listed->size());
    for (const auto& record : *listed) summaries.push_back(job_summary_json(record));
    jobs = json::Value(std::move(summaries));
  } else {
    auto full = journal::print_job_record_list_to_value(*listed);
    if (!full) co_return std::unexpected(unreadable_record(full.error()));
    jobs = std::move(*full);
  }
  json::Object reply;
  reply.insert_or_assign("jobs", std::move(jobs));
  co_return net::json_response(200, json::Value(std::move(reply)));
}

awaitable<ApiResult> api_cancel_print_job(ApiState state, net::Request& request) {
  auto cancelling = service::cancel_job(state.print_service, job_id_param(request));
  auto changed = co_await std::move(cancelling);
  if (!changed) co_return std::unexpected(service_error_to_api(changed.error()));
  co_return job_reply(*changed);
}

awaitable<ApiResult> api_resolve_unknown(ApiState state, net::Request& request) {
  auto body = co_await read_json_body(request);
  if (!body) co_return std::unexpected(std::move(body.error()));

  const auto outcome_text = json_str_field(*body, "outcome");
  std::optional<journal::ResolvedOutcome> outcome;
  if (outcome_text == "printed") outcome = journal::ResolvedOutcome::Printed;
  if (outcome_text == "failed") outcome = journal::ResolvedOutcome::Failed;
  if (!outcome) co_return std::unexpected(net::bad_request("INVALID_RESOLUTION_OUTCOME"));

  auto resolving = service::resolve_unknown(state.print_service, job_id_param(request), *outcome);
  auto changed = co_await std::move(resolving);
  if (!changed) co_return std::unexpected(service_error_to_api(changed.error()));
  co_return job_reply(*changed);
}

void add_print_job_routes(net::Router& router, const ApiState& state) {
  router.get("/print-jobs", with_state(state, api_list_print_jobs));
  router.post("/print-jobs", with_state(state, api_submit_print_job));
  router.post("/print-jobs/{id}/cancel", with_state(state, api_cancel_print_job));
  router.post("/print-jobs/{id}/resolve-unknown", with_state(state, api_resolve_unknown));
}

}  // namespace hub_core::server
