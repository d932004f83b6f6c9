#include "hub-core/server/print_job_list.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hub-core/json/writer.hpp"
#include "hub-core/testing/print_job_body.hpp"

namespace hub_core::server {
namespace {

using model::PrintJobStatus;

// "limit status fields", or the refusal's code.
std::string outcome(std::string_view query) {
  auto q = parse_job_list_query(query);
  if (!q) return std::to_string(q.error().status) + " " + q.error().message;
  return std::to_string(q->limit) + " " + (q->status ? std::string(json::wire_text(*q->status)) : "-") + " " +
         (q->fields == JobListFields::Full ? "full" : "summary");
}

TEST(JobListQuery, ReadsFormEncodedPairsInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "100 - full"},
      {"page=2", "100 - full"},
      {"status=unknown_outcome", "100 unknown_outcome full"},
      {"status=Queued", "400 INVALID_STATUS"},
      {"status=", "400 INVALID_STATUS"},
      {"status=printed&status=failed", "100 failed full"},
      {"status=%20cancelled+", "100 cancelled full"},
      {"fields=summary", "100 - summary"},
      {"fields=summary%20", "100 - summary"},
      {"fields=Summary", "400 INVALID_FIELDS"},
      {"fields=summary&fields=full", "100 - full"},
      {"limit=20&fields=summary", "20 - summary"},
      {"limit=5&limit=x", "400 INVALID_LIMIT"},
      {"limit=x&status=Bad", "400 INVALID_LIMIT"},  // the first invalid value is the answer
      {"Limit=0", "100 - full"},                    // names match exactly
      {"limit", "400 INVALID_LIMIT"},               // a name alone has the empty value
      {"&&limit=7&", "7 - full"},
      {"limit=7=8", "400 INVALID_LIMIT"},
      {"li%6Dit=9", "9 - full"},  // names are decoded too
      {"status=%ZZ", "400 INVALID_STATUS"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(outcome(query), expected) << query;
}

TEST(JobListQuery, LimitRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"limit=1", "1 - full"},
      {"limit=500", "500 - full"},
      {"limit=600", "500 - full"},
      {"limit=0", "400 INVALID_LIMIT"},
      {"limit=000", "400 INVALID_LIMIT"},
      {"limit=007", "7 - full"},
      {"limit=1234567890123456789012345", "500 - full"},
      {"limit=18446744073709551615", "500 - full"},
      {"limit=18446744073709551616", "500 - full"},
      {"limit=%2B18446744073709551616", "400 INVALID_LIMIT"},  // "+" before a count beyond 64 bits
      {"limit=%2B5", "5 - full"},
      {"limit=+5", "5 - full"},  // "+" is a blank once decoded
      {"limit=%2B", "400 INVALID_LIMIT"},
      {"limit=%2B%2B5", "400 INVALID_LIMIT"},
      {"limit=%2012%20", "12 - full"},
      {"limit=abc", "400 INVALID_LIMIT"},
      {"limit=-5", "400 INVALID_LIMIT"},
      {"limit=5-", "400 INVALID_LIMIT"},
      {"limit=", "400 INVALID_LIMIT"},
      {"limit=1.5", "400 INVALID_LIMIT"},
      {"limit=%EF%BC%95", "400 INVALID_LIMIT"},  // a full-width digit is no ASCII digit
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(outcome(query), expected) << query;
}

journal::PrintJobRecord stored_job() {
  journal::PrintJobRecord r;
  r.id = "job-1";
  r.action_id = "action-job-1";
  r.printer_id = "prn-1";
  r.job_kind = model::PrintJobKind::Receipt;
  r.status = PrintJobStatus::Failed;
  r.error_message = "PRINTER_CONNECT_FAILED:refused";
  r.printer_snapshot = hub_core::testing::paired_tcp_printer("prn-1", "192.168.1.50:9100");
  r.request = hub_core::testing::receipt_request("job-1", "prn-1");
  r.created_at = "2026-01-02T03:04:05.006Z";
  r.updated_at = "2026-01-02T03:04:06.007Z";
  return r;
}

TEST(JobSummary, EightKeysSorted) {
  EXPECT_EQ(json::json_value_to_text(job_summary_json(stored_job())),
            R"({"createdAt":"2026-01-02T03:04:05.006Z","errorMessage":"PRINTER_CONNECT_FAILED:refused",)"
            R"("id":"job-1","jobKind":"receipt","printerName":"Counter prn-1","receiptNumber":1042,)"
            R"("status":"failed","updatedAt":"2026-01-02T03:04:06.007Z"})");
}

TEST(JobSummary, NullsAndTheCutErrorMessage) {
  auto no_error = stored_job();
  no_error.error_message.reset();
  no_error.status = PrintJobStatus::Printed;
  EXPECT_TRUE(job_summary_json(no_error).as_object().find("errorMessage")->is_null());

  auto slip = stored_job();
  slip.job_kind = model::PrintJobKind::TestSlip;
  slip.request.job_kind = model::PrintJobKind::TestSlip;
  slip.request.snapshot.reset();
  EXPECT_TRUE(job_summary_json(slip).as_object().find("receiptNumber")->is_null());

  auto unnumbered = stored_job();
  unnumbered.request.snapshot->receipt_number.reset();
  EXPECT_TRUE(job_summary_json(unnumbered).as_object().find("receiptNumber")->is_null());

  const std::pair<std::string, std::string> cuts[] = {
      {std::string(250, 'x'), std::string(200, 'x')},
      {[] {
         std::string s;
         for (int i = 0; i < 250; ++i) s += "ع";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "ع";
         return s;
       }()},
      {std::string(200, 'y'), std::string(200, 'y')},
  };
  for (const auto& [message, shown] : cuts) {
    auto long_error = stored_job();
    long_error.error_message = message;
    EXPECT_EQ(job_summary_json(long_error).as_object().find("errorMessage")->as_string(), shown);
  }
}

}  // namespace
}  // namespace hub_core::server
