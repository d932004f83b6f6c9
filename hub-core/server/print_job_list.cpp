#include "hub-core/server/print_job_list.hpp"

#include <algorithm>
#include <charconv>

#include "hub-core/journal/print_journal.hpp"
#include "hub-core/json/enum.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::server {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    pairs.emplace_back(form_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string{} : form_decode(piece.substr(eq + 1)));
  }
  return pairs;
}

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
  for (const auto& [name, raw] : form_pairs(query)) {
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
