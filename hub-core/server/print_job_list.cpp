#include "hub-core/server/print_job_list.hpp"

#include <algorithm>
#include <charconv>

#include "hub-core/journal/print_journal.hpp"
#include "hub-core/json/enum.hpp"
#include "hub-core/net/form_pairs.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::server {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::uint64_t> parse_job_list_limit(std::string_view value) {
  const bool plus = value.starts_with('+');
  const std::string_view digits = plus ? value.substr(1) : value;
  if (!all_digits(digits)) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error == std::errc::result_out_of_range) {
    // A count beyond 64 bits still means "as many as may be", but not behind a sign.
    if (plus) return std::nullopt;
    return journal::max_list_limit;
  }
  if (n == 0) return std::nullopt;
  return std::min(n, journal::max_list_limit);
}

std::expected<JobListQuery, net::ApiError> parse_job_list_query(std::string_view query) {
  JobListQuery out;
  for (const auto& [name, raw] : net::form_pairs(query)) {
    const std::string_view value = trim_white_space(raw);
    if (name == "status") {
      const auto status = json::enum_index<model::PrintJobStatus>(value);
      if (!status) return std::unexpected(net::bad_request("INVALID_STATUS"));
      out.status = *status;
    } else if (name == "limit") {
      const auto limit = parse_job_list_limit(value);
      if (!limit) return std::unexpected(net::bad_request("INVALID_LIMIT"));
      out.limit = *limit;
    } else if (name == "fields") {
      if (value == "full") {
        out.fields = JobListFields::Full;
      } else if (value == "summary") {
        out.fields = JobListFields::Summary;
      } else {
        return std::unexpected(net::bad_request("INVALID_FIELDS"));
      }
    }
  }
  return out;
}

json::Value job_summary_json(const journal::PrintJobRecord& record) {
  const auto& snapshot = record.request.snapshot;
  json::Object summary;
  summary.insert_or_assign("createdAt", record.created_at);
  summary.insert_or_assign("errorMessage", record.error_message
                                               ? json::Value(truncate_chars(*record.error_message, 200))
                                               : json::Value(nullptr));
  summary.insert_or_assign("id", record.id);
  summary.insert_or_assign("jobKind", json::wire_text(record.job_kind));
  summary.insert_or_assign("printerName", record.printer_snapshot.name);
  summary.insert_or_assign("receiptNumber", snapshot && snapshot->receipt_number
                                                ? json::Value(*snapshot->receipt_number)
                                                : json::Value(nullptr));
  summary.insert_or_assign("status", json::wire_text(record.status));
  summary.insert_or_assign("updatedAt", record.updated_at);
  return json::Value(std::move(summary));
}

}  // namespace hub_core::server
