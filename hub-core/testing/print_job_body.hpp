// Print-job submissions as the web application posts them, for tests and
// benchmarks of the local API: a paired credential, a network printer of that
// hub, a receipt with a small snapshot, and the POST /print-jobs body built
// from them (as a JSON object to change, or as text).
#pragma once

#include <string>
#include <string_view>

#include "hub-core/cloud/credential.hpp"
#include "hub-core/json/value.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"

namespace hub_core::testing {

// Hub "hub-1" of business "biz-1", branch "branch-1".
cloud::Credential paired_credential();

// A receipt printer of the paired hub on raw TCP at `device_address`.
model::PrinterSummary paired_tcp_printer(std::string id, std::string device_address);

// A sale receipt with a snapshot (receipt number 1042, one line, cash 85.00 EGP).
model::PrintJobRequest receipt_request(std::string id, std::string printer_id);

// A catalogue label job of `rows` rows of two 400 x 240 labels on an 832-dot
// page: about 25 KB of printer bytes a row.
model::PrintJobRequest label_request(std::string id, std::string printer_id, std::size_t rows);

// {"job": ..., "printer": ...}, and the flags that are given as true.
struct BodyFlags {
  bool queue_only = false;
  bool is_retry = false;
  bool is_reconnect_replay = false;
};
json::Object print_job_body(const model::PrintJobRequest& job, const model::PrinterSummary& printer,
                            BodyFlags flags = {});
std::string print_job_body_text(const model::PrintJobRequest& job, const model::PrinterSummary& printer,
                                BodyFlags flags = {});

}  // namespace hub_core::testing
