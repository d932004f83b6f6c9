// The JSON value of a stored job as the local API returns it: twelve keys,
// every one always written, sorted in the reply text.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "hub-core/journal/print_job_record.hpp"
#include "hub-core/json/value.hpp"

namespace hub_core::journal {

// Fails only when the stored request text no longer reads as JSON.
std::expected<json::Value, std::string> print_job_record_to_value(const PrintJobRecord& record);
std::expected<json::Value, std::string> print_job_record_list_to_value(
    const std::vector<PrintJobRecord>& records);

}  // namespace hub_core::journal
