/*
 * Binds PrintJobRequest to the generic record machinery: reading from text or a parsed value,
 * writing text or a value, and finding a key's index. read_print_job_submission adds an
 * object-only check and wraps any reader failure into PrintJobPayloadError, whose code is one
 * fixed string.
 */
#include "hub-core/model/print_job.hpp"

namespace hub_core::model {

json::ReadResult<PrintJobRequest> print_job_request_from_json(json::TextReader& reader) {
  return json::read_json<PrintJobRequest>(reader);
}

json::ReadResult<PrintJobRequest> print_job_request_from_value(json::Value value) {
  return json::from_value<PrintJobRequest>(std::move(value));
}

void write_print_job_request_json(std::string& out, const PrintJobRequest& request) {
  json::write_json(out, request);
}

json::Value print_job_request_to_value(const PrintJobRequest& request) {
  return json::to_value(request);
}

std::size_t print_job_request_field_index(std::string_view key) {
  return json::field_index<PrintJobRequest>(key);
}

std::string_view print_job_payload_error_code(const PrintJobPayloadError&) {
  return "INVALID_PRINT_JOB_PAYLOAD";
}

std::expected<PrintJobRequest, PrintJobPayloadError> read_print_job_submission(json::Value job) {
  // The value reader would also take the array form, so it is refused here; an array's error names
  // "sequence" as the found kind.
  if (!job.is_object()) {
    return std::unexpected(PrintJobPayloadError{
        json::RecordReadError{json::invalid_type(json::found_text(job), "struct PrintJobRequest")}});
  }
  auto request = print_job_request_from_value(std::move(job));
  if (!request) return std::unexpected(PrintJobPayloadError{std::move(request.error())});
  return std::move(*request);
}

}  // namespace hub_core::model
