// What GET /print-jobs reads and answers: the list query, and the short
// summary of a job that the desktop shell shows. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hub-core/journal/print_job_record.hpp"
#include "hub-core/json/value.hpp"
#include "hub-core/model/enums.hpp"
#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::server {

enum class JobListFields { Full, Summary };

struct JobListQuery {
  std::uint64_t limit = 100;
  std::optional<model::PrintJobStatus> status;
  JobListFields fields = JobListFields::Full;
};

// `status`, `limit` and `fields`, each value trimmed; a later valid value
// replaces an earlier one, the first invalid one is the answer
// ("INVALID_STATUS", "INVALID_LIMIT", "INVALID_FIELDS", 400). Other names are
// ignored.
std::expected<JobListQuery, net::ApiError> parse_job_list_query(std::string_view query);

// A trimmed `limit` value: 1 to 500; larger counts, however long, give 500.
std::optional<std::uint64_t> parse_job_list_limit(std::string_view value);

// The eight keys the shell lists a job by; the error message cut to its first
// 200 characters, `receiptNumber` null without a receipt snapshot or number.
json::Value job_summary_json(const journal::PrintJobRecord& record);

}  // namespace hub_core::server
