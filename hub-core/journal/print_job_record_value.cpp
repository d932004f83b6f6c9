/*
 * Builds the JSON object of one stored job for the local API and an array of such objects for a
 * list. The scalar fields are wrapped directly, and the enums are written as their wire text. The
 * snapshot and the request are delegated to the model's value builders.
 */
#include "hub-core/journal/print_job_record_value.hpp"

#include "hub-core/json/enum.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"

namespace hub_core::journal {

std::expected<json::Value, std::string> print_job_record_to_value(const PrintJobRecord& record) {
  json::Object out;
  out.insert_or_assign("id", json::Value(record.id));
  out.insert_or_assign("actionId", json::Value(record.action_id));
  out.insert_or_assign("printerId", json::Value(record.printer_id));
  out.insert_or_assign("jobKind", json::Value(json::wire_text(record.job_kind)));
  out.insert_or_assign("status", json::Value(json::wire_text(record.status)));
  out.insert_or_assign("openCashDrawer", json::Value(record.open_cash_drawer));
  out.insert_or_assign("attemptCount", json::Value(record.attempt_count));
  // errorMessage is always written, as null when absent.
  out.insert_or_assign("errorMessage",
                       record.error_message ? json::Value(*record.error_message) : json::Value());
  out.insert_or_assign("printerSnapshot", model::printer_summary_to_value(record.printer_snapshot));
  out.insert_or_assign("request", model::print_job_request_to_value(record.request));
  out.insert_or_assign("createdAt", json::Value(record.created_at));
  out.insert_or_assign("updatedAt", json::Value(record.updated_at));
  return json::Value(std::move(out));
}

std::expected<json::Value, std::string> print_job_record_list_to_value(
    const std::vector<PrintJobRecord>& records) {
  json::Array out;
  out.reserve(records.size());
  for (const auto& record : records) {
    auto value = print_job_record_to_value(record);
    // Returns the first failure as it is and drops the values already built.
    if (!value) return value;
    out.push_back(std::move(*value));
  }
  return json::Value(std::move(out));
}

}  // namespace hub_core::journal
