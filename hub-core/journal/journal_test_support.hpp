// Shared by the journal's tests: a journal on a temp folder with a manual
// clock, payload makers and a second connection for looking at raw rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "hub-core/journal/print_journal.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::journal::test {

inline constexpr std::int64_t start_ms = 1'718'000'000'000;

inline PrinterPayload make_printer(std::string id = "printer-1") {
  return PrinterPayload{id, "{\"id\":\"" + id + "\",\"name\":\"Counter\"}"};
}

inline RequestPayload make_request(std::string id, std::string action_id = "action-1",
                                   PrintJobKind kind = PrintJobKind::Receipt) {
  RequestPayload request{id, action_id, "printer-1", kind, ""};
  request.json = "{\"id\":\"" + id + "\",\"actionId\":\"" + action_id + "\",\"jobKind\":\"" +
                 std::string(print_job_kind_text(kind)) + "\"}";
  return request;
}

template <typename T>
T expect_ok(std::expected<T, JournalError> result) {
  EXPECT_TRUE(result.has_value()) << journal_error_code(result.error());
  return std::move(*result);
}

template <typename T>
std::string error_code_of(const std::expected<T, JournalError>& result) {
  return result ? std::string("(success)") : journal_error_code(result.error());
}

class JournalFixture : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "hub" / "hub.db"; }

  PrintJournal& journal() {
    if (!journal_) journal_.emplace(expect_ok(recover_print_journal(path(), clock_, default_retention_ms)));
    return *journal_;
  }
  void close_journal() { journal_.reset(); }
  void reopen() {
    close_journal();
    journal();
  }

  // A second connection to the same file, for rows the API does not show.
  store::Connection& raw() {
    if (!raw_) raw_.emplace(std::move(store::Connection::open(path()).value()));
    return *raw_;
  }
  void sql(std::string_view script) {
    auto r = raw().execute_script(script);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  std::int64_t query_int(std::string_view sql_text) {
    auto stmt = raw().prepare(sql_text);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql_text;
    return stmt->read_optional_int64(0).value().value_or(-1);
  }
  std::optional<std::string> query_text(std::string_view sql_text) {
    auto stmt = raw().prepare(sql_text);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql_text;
    return stmt->read_optional_text(0).value();
  }
  bool pulsed(std::string_view action_id) {
    return query_int("SELECT COUNT(*) FROM pulsed_actions WHERE action_id = '" + std::string(action_id) +
                     "'") == 1;
  }

  PrintJobRecord insert(const std::string& id, const std::string& action = "action-1",
                        PrintJobKind kind = PrintJobKind::Receipt, bool drawer = false) {
    auto outcome =
        expect_ok(journal().insert_print_job(make_request(id, action, kind), make_printer(), drawer));
    EXPECT_FALSE(outcome.duplicate) << id;
    return outcome.job;
  }

  hub_core::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(start_ms);
  std::optional<PrintJournal> journal_;
  std::optional<store::Connection> raw_;
};

}  // namespace hub_core::journal::test
