// `PrintJobRequest`: one print job as the web application posts it to the
// local API and as the print journal keeps it: its ids, its kind, the payload
// the kind needs and a few values that steer printing. Readers check shape and
// kinds only; which payload a kind needs, whether the drawer opens and whether
// the job is a duplicate are the print service's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "hub-core/json/record.hpp"
#include "hub-core/model/enums.hpp"
#include "hub-core/model/kitchen.hpp"
#include "hub-core/model/labels.hpp"
#include "hub-core/model/receipt.hpp"
#include "hub-core/model/tspl.hpp"

namespace hub_core::model {

struct PrintJobRequest {
  // The journal's key: a second job with this id is a duplicate.
  std::string id;
  // The till action behind the job: one job per (action, kind), one drawer
  // opening per action.
  std::string action_id;
  // The printer the sender means, kept with the request; printing goes by
  // the `PrinterSummary` sent beside it.
  std::string printer_id;
  PrintJobKind job_kind = PrintJobKind::Receipt;
  // Overrides the snapshot's own training flag when given.
  std::optional<bool> is_training;
  std::optional<std::int64_t> cash_movement_piastres;
  std::optional<Locale> locale;  // none lays a receipt out in Arabic
  std::optional<std::string> qr_payload;
  std::optional<ReceiptSnapshot> snapshot;
  std::optional<std::string> rendered_esc_pos_base64;
  std::optional<CatalogLabels> labels;
  std::optional<TsplLabelJob> tspl_label;
  std::optional<KitchenTicket> kitchen_ticket;

  friend bool operator==(const PrintJobRequest&, const PrintJobRequest&) = default;
};

}  // namespace hub_core::model

namespace hub_core {

template <>
struct json::RecordTraits<model::PrintJobRequest> {
  using R = model::PrintJobRequest;
  static constexpr std::string_view name = "PrintJobRequest";
  static constexpr auto fields = std::tuple{
      json::required("id", &R::id),
      json::required("actionId", &R::action_id),
      json::required("printerId", &R::printer_id),
      json::required("jobKind", &R::job_kind),
      json::optional_defaulted_none("isTraining", &R::is_training, json::omit_none),
      json::optional_defaulted_none("cashMovementPiastres", &R::cash_movement_piastres, json::omit_none),
      json::optional_defaulted_none("locale", &R::locale, json::omit_none),
      json::optional_defaulted_none("qrPayload", &R::qr_payload, json::omit_none),
      json::optional_defaulted_none("snapshot", &R::snapshot, json::omit_none),
      json::optional_defaulted_none("renderedEscPosBase64", &R::rendered_esc_pos_base64, json::omit_none),
      json::optional_defaulted_none("labels", &R::labels, json::omit_none),
      json::optional_defaulted_none("tsplLabel", &R::tspl_label, json::omit_none),
      json::optional_defaulted_none("kitchenTicket", &R::kitchen_ticket, json::omit_none),
  };
};

}  // namespace hub_core

namespace hub_core::model {

json::ReadResult<PrintJobRequest> print_job_request_from_json(json::TextReader& reader);
// Object or array form; errors carry no position.
json::ReadResult<PrintJobRequest> print_job_request_from_value(json::Value value);
// Compact text, keys in declared order, none keys left out.
void write_print_job_request_json(std::string& out, const PrintJobRequest& request);
json::Value print_job_request_to_value(const PrintJobRequest& request);
// 0 to 12, or 13 for an undeclared key.
std::size_t print_job_request_field_index(std::string_view key);

// A posted `job` that cannot be read. The route answers only the code; the
// reader's text stays here for tests and is neither sent nor logged.
struct PrintJobPayloadError {
  json::RecordReadError reader_error;
};

// "INVALID_PRINT_JOB_PAYLOAD".
std::string_view print_job_payload_error_code(const PrintJobPayloadError& error);

// The `job` of a POST /print-jobs body. Only an object is a submission; its
// entries are read in ascending key order, so of several faults the one under
// the first key is the one kept, and a missing key only when all else read.
std::expected<PrintJobRequest, PrintJobPayloadError> read_print_job_submission(json::Value job);

}  // namespace hub_core::model
