#include "hub-core/journal/print_job_record_value.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/writer.hpp"

namespace hub_core::journal {
namespace {

PrintJobRecord sample() {
  PrintJobRecord r;
  r.id = "j1";
  r.action_id = "a1";
  r.printer_id = "p1";
  r.job_kind = PrintJobKind::DrawerOpen;
  r.status = PrintJobStatus::UnknownOutcome;
  r.attempt_count = 1;
  r.printer_snapshot.id = "p1";
  r.printer_snapshot.name = "Front";
  r.request.id = "j1";
  r.request.printer_id = "p1";
  r.request.job_kind = PrintJobKind::DrawerOpen;
  r.created_at = "2026-01-01T00:00:00.000Z";
  r.updated_at = "2026-01-01T00:00:01.000Z";
  return r;
}

TEST(PrintJobRecordValue, KeysSortedAndNullErrorMessage) {
  auto value = print_job_record_to_value(sample());
  ASSERT_TRUE(value) << value.error();
  const std::string text = json::json_value_to_text(*value);
  std::vector<std::string> keys;
  for (const auto& entry : value->as_object()) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"actionId", "attemptCount", "createdAt", "errorMessage", "id",
                                            "jobKind", "openCashDrawer", "printerId", "printerSnapshot",
                                            "request", "status", "updatedAt"}));
  EXPECT_NE(text.find(R"("errorMessage":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"unknown_outcome")"), std::string::npos);
  EXPECT_NE(text.find(R"("request":{"actionId":"","id":"j1","jobKind":"drawer_open","printerId":"p1"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("printerSnapshot":{"branchId":"")"), std::string::npos);  // its own keys sorted too

  auto with_error = sample();
  with_error.error_message = "PRINTER_CONNECT_FAILED";
  auto list = print_job_record_list_to_value({sample(), with_error});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->as_array().size(), 2u);
  EXPECT_EQ(*list->as_array()[1].as_object().find("errorMessage"), json::Value("PRINTER_CONNECT_FAILED"));
}

}  // namespace
}  // namespace hub_core::journal
