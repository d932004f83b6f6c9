/*
 * Checks the API value of a stored job. The first test checks that the top-level keys come out
 * sorted, errorMessage is null when unset, and nested objects are sorted too; it also checks that
 * a two-record list keeps a set message. The second test checks that the request value equals the
 * job's stored request text parsed back, both as a value and as written text.
 */
#include "hub-core/journal/print_job_record_value.hpp"

#include <gtest/gtest.h>

#include "hub-core/journal/job_payload.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"

namespace hub_core::journal {
namespace {

// Leaves error_message unset and most request and printer fields at their defaults, so the
// defaults show up in the written text.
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
  // Reads the object's entries in stored order; the alphabetical expectation shows that the object
  // itself keeps the keys sorted.
  for (const auto& entry : value->as_object()) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"actionId", "attemptCount", "createdAt", "errorMessage", "id",
                                            "jobKind", "openCashDrawer", "printerId", "printerSnapshot",
                                            "request", "status", "updatedAt"}));
  EXPECT_NE(text.find(R"("errorMessage":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"unknown_outcome")"), std::string::npos);
  // The match ends at the closing brace, so the request holds exactly these four keys: actionId is
  // written even when empty, and the other request fields left at their defaults are absent.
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

// The API answers with the request as it was stored: its value must be the
// stored text read back, whatever numbers, nulls and nesting it holds.
TEST(PrintJobRecordValue, RequestIsItsStoredTextReadBack) {
  auto record = sample();
  auto& request = record.request;
  request.job_kind = PrintJobKind::Receipt;
  // Its magnitude is 2^53 + 1, which a double cannot hold exactly, so any pass through floating
  // point would change the value.
  request.cash_movement_piastres = -9007199254740993;
  request.locale = model::Locale::Ar;
  request.qr_payload = "https://e.example/r?id=\u00e9\n\"";
  request.snapshot.emplace();
  request.snapshot->business_name = "\u0643\u0634\u0631\u064a";
  request.snapshot->receipt_number = 7;
  request.snapshot->lines.resize(3);
  request.snapshot->lines[0].quantity = 2;
  request.snapshot->lines[1].quantity = 0.1;
  // Together with 0.1 above, a non-integer and an extreme double test that number text is
  // preserved.
  request.snapshot->lines[2].quantity = -1e300;
  request.snapshot->lines[2].options_snapshot.push_back({std::nullopt, "\u062d\u0627\u0631", 150});
  request.kitchen_ticket.emplace();
  request.kitchen_ticket->lines.resize(1);
  request.kitchen_ticket->lines[0].quantity = 1.5;

  auto stored = request_to_stored_text(request);
  ASSERT_TRUE(stored) << stored.error();
  auto read_back = json::parse_json(*stored);
  ASSERT_TRUE(read_back);
  auto value = print_job_record_to_value(record);
  ASSERT_TRUE(value) << value.error();
  const json::Value* answered = value->as_object().find("request");
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(*answered, *read_back);
  // The value comparison and the text comparison together catch differences in either the
  // structure or the written form of numbers.
  EXPECT_EQ(json::json_value_to_text(*answered), json::json_value_to_text(*read_back));
}

}  // namespace
}  // namespace hub_core::journal
