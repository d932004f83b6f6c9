/*
 * Reads the cloud's hub status body into RawHubStatus, then turns its two raw JSON lists into
 * typed entries. Scalar fields and the assignment move across unchanged, while the lists go
 * through the model readers, which log refusals to one shared pairing logger.
 */
#include "hub-core/cloud/hub_status.hpp"

#include <utility>

#include "hub-core/util/logging.hpp"

namespace hub_core::cloud {

namespace {

const logging::Logger& pairing_log() {
  // A function-local static, so the logger is built once, on first use, and shared by both list
  // readers.
  static const logging::Logger log("hub_core::pairing");
  return log;
}

}  // namespace

json::ReadResult<RawHubStatus> read_raw_hub_status(std::string_view body) {
  return json::record_from_json_text<RawHubStatus>(body);
}

HubStatus parse_hub_status_lists(RawHubStatus raw) {
  HubStatus status;
  status.hub_id = std::move(raw.hub_id);
  status.status = std::move(raw.status);
  status.revision = raw.revision;
  status.kitchen_jobs = model::read_kitchen_job_list(std::move(raw.kitchen_print_jobs), pairing_log());
  // branch_devices stays unset when the reply had no branchDevices, keeping "absent" apart from an
  // empty list; unreadable_devices then stays 0.
  if (raw.branch_devices) {
    auto list = model::read_branch_device_list(std::move(*raw.branch_devices), pairing_log());
    status.branch_devices = std::move(list.devices);
    status.unreadable_devices = list.skipped;
  }
  status.branch_hub_assignment = std::move(raw.branch_hub_assignment);
  return status;
}

}  // namespace hub_core::cloud
