#include "hub-core/server/print_job_submission.hpp"

#include <string>

#include "hub-core/print/escpos.hpp"
#include "hub-core/server/api_body.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::server {

namespace {

constexpr std::string_view kInvalidPayload = "INVALID_PRINT_JOB_PAYLOAD";
constexpr std::string_view kInvalidRendered = "INVALID_RENDERED_RECEIPT";

net::ApiError hub_not_paired() {
  return net::api_error(403, "HUB_NOT_PAIRED");
}

json::Object* object_field(json::Object& object, std::string_view key) {
  json::Value* v = object.find(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

std::expected<void, net::ApiError> check_pairing(const json::Object& printer,
                                                 const CredentialSource& current_credential) {
  const std::optional<cloud::Credential> credential = current_credential();
  if (!credential) return std::unexpected(hub_not_paired());
  const std::pair<std::string_view, const std::string*> owners[] = {
      {"hubId", &credential->hub_id},
      {"businessId", &credential->business_id},
      {"branchId", &credential->branch_id},
  };
  for (const auto& [key, expected] : owners) {
    const auto given = json_str_field(printer, key);
    if (!given || *given != *expected) return std::unexpected(hub_not_paired());
  }
  return {};
}

// `renderedEscPosBase64` as the job record read it: none when absent or null,
// and any other value than a text already failed that read.
std::expected<void, net::ApiError> check_rendered_receipt(const model::PrintJobRequest& request) {
  if (!request.rendered_esc_pos_base64) return {};
  if (request.job_kind != model::PrintJobKind::Receipt &&
      request.job_kind != model::PrintJobKind::ReprintCopy)
    return std::unexpected(net::bad_request(kInvalidRendered));
  // Decoded only to be judged: the renderer decodes the text again when the job prints.
  const auto decoded = print::decode_rendered_escpos(*request.rendered_esc_pos_base64);
  if (!decoded) return std::unexpected(net::bad_request(print::escpos_error_code(decoded.error())));
  return {};
}

}  // namespace

bool printer_host_allowed(std::string_view device_address) {
  std::string_view host = trim_white_space(device_address);
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  const std::string lower = ascii_lower(host.substr(0, host.find(':')));
  return !lower.empty() && lower != "localhost" && lower != "0.0.0.0" && !lower.starts_with("127.") &&
         !lower.starts_with("169.254.");
}

std::expected<PrintJobSubmission, net::ApiError> screen_print_job_submission(
    json::Object body, const CredentialSource& current_credential) {
  json::Object* job = object_field(body, "job");
  json::Object* printer = object_field(body, "printer");
  if (!job || !printer) return std::unexpected(net::bad_request(kInvalidPayload));

  if (auto paired = check_pairing(*printer, current_credential); !paired)
    return std::unexpected(std::move(paired.error()));

  if (json_str_field(*printer, "transport") == "network_tcp" &&
      !printer_host_allowed(json_str_field(*printer, "deviceAddress").value_or("")))
    return std::unexpected(net::bad_request("INVALID_PRINTER_ADDRESS"));

  auto request = model::read_print_job_submission(json::Value(std::move(*job)));
  if (!request) return std::unexpected(net::bad_request(kInvalidPayload));

  if (auto rendered = check_rendered_receipt(*request); !rendered)
    return std::unexpected(std::move(rendered.error()));

  auto summary = model::printer_summary_from_value(json::Value(std::move(*printer)));
  if (!summary) return std::unexpected(net::bad_request(kInvalidPayload));

  return PrintJobSubmission{
      std::move(*request),
      std::move(*summary),
      service::SubmissionFlags{json::json_flag_is_true(body, "queueOnly"),
                               json::json_flag_is_true(body, "isRetry"),
                               json::json_flag_is_true(body, "isReconnectReplay")},
  };
}

}  // namespace hub_core::server
