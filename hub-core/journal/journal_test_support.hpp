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

// Start time of the manual clock, in milliseconds; every journal the fixture opens reads time from
// that one clock.
inline constexpr std::int64_t start_ms = 1'718'000'000'000;

// Every field away from its default, so a lossy round trip shows.
inline PrinterSummary make_printer(std::string id = "printer-1") {
  PrinterSummary printer;
  printer.id = id;
  printer.hub_id = "hub-1";
  printer.route = model::PrinterRoute::Direct;
  printer.kind = model::PrinterKind::Receipt;
  printer.business_id = "business-1";
  printer.branch_id = "branch-1";
  // Non-ASCII letters and an embedded double quote must survive the JSON escaping of the stored
  // printer text.
  printer.name = "\u0643\u0627\u0634\u064a\u0631 Counter \"1\"";
  printer.transport = model::PrinterTransportKind::NetworkTcp;
  printer.device_address = "[fe80::1]:9100";
  printer.paper_width = model::PaperWidth::Mm58;
  printer.printable_dots = 384;
  printer.profile = model::PrinterProfile::GenericEscpos;
  printer.has_cash_drawer = true;
  printer.supports_arabic_native = true;
  printer.is_default = true;
  // A negative revision shows that the signed value is stored as written and not clamped.
  printer.revision = -7;
  printer.last_test_print_at = "2024-06-10T06:13:20.000Z";
  return printer;
}

// printer_id is fixed to "printer-1", which matches the default id of make_printer. The negative
// cash amount and the QR text with a non-ASCII letter and a newline exercise signed numbers and
// escaping in the stored request.
inline PrintJobRequest make_request(std::string id, std::string action_id = "action-1",
                                    PrintJobKind kind = PrintJobKind::Receipt) {
  PrintJobRequest request;
  request.id = std::move(id);
  request.action_id = std::move(action_id);
  request.printer_id = "printer-1";
  request.job_kind = kind;
  request.cash_movement_piastres = -8500;
  request.locale = model::Locale::En;
  request.qr_payload = "https://e.example/r?id=\u00e9\n";
  request.rendered_esc_pos_base64 = "G0A=";
  return request;
}

template <typename T>
T expect_ok(std::expected<T, JournalError> result) {
  // Records a non-fatal gtest failure that shows the journal's error code, then returns the value
  // by move.
  EXPECT_TRUE(result.has_value()) << journal_error_code(result.error());
  return std::move(*result);
}

template <typename T>
std::string error_code_of(const std::expected<T, JournalError>& result) {
  // Gives "(success)" for a value so that tests can compare the outcome with an expected error
  // code through EXPECT_EQ.
  return result ? std::string("(success)") : journal_error_code(result.error());
}

class JournalFixture : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "hub" / "hub.db"; }

  PrintJournal& journal() {
    // Opened lazily through recover_print_journal on the fixture's path, with the shared clock and
    // default retention. Later calls reuse the open journal until close_journal drops it.
    if (!journal_) journal_.emplace(expect_ok(recover_print_journal(path(), clock_, default_retention_ms)));
    return *journal_;
  }
  void close_journal() { journal_.reset(); }
  // Closing and opening again lets a test see what persists in the file and what the open itself
  // changes.
  void reopen() {
    close_journal();
    journal();
  }

  // A second connection to the same file, for rows the API does not show.
  store::Connection& raw() {
    // Opened lazily and kept apart from the journal's connection; `.value()` throws if the open
    // fails. A commit through this connection changes the file's data version, which the journal's
    // prune floor checks.
    if (!raw_) raw_.emplace(std::move(store::Connection::open(path()).value()));
    return *raw_;
  }
  void sql(std::string_view script) {
    auto r = raw().execute_script(script);
    // ASSERT_TRUE returns only from this helper, so the calling test keeps running after a failed
    // script.
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  std::int64_t query_int(std::string_view sql_text) {
    auto stmt = raw().prepare(sql_text);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql_text;
    // Reads column 0 of the first row; a NULL there comes back as -1.
    return stmt->read_optional_int64(0).value().value_or(-1);
  }
  std::optional<std::string> query_text(std::string_view sql_text) {
    auto stmt = raw().prepare(sql_text);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql_text;
    return stmt->read_optional_text(0).value();
  }
  bool pulsed(std::string_view action_id) {
    // action_id is the primary key of pulsed_actions, so the count is 0 or 1.
    return query_int("SELECT COUNT(*) FROM pulsed_actions WHERE action_id = '" + std::string(action_id) +
                     "'") == 1;
  }

  PrintJobRecord insert(const std::string& id, const std::string& action = "action-1",
                        PrintJobKind kind = PrintJobKind::Receipt, bool drawer = false) {
    auto outcome =
        expect_ok(journal().insert_print_job(make_request(id, action, kind), make_printer(), drawer));
    // Each insert through this helper is expected to create a new job, never to hit an existing id
    // or action and kind.
    EXPECT_FALSE(outcome.duplicate) << id;
    return outcome.job;
  }

  // dir_ is declared first and so is destroyed last, after the journal and raw connections have
  // closed on its files.
  hub_core::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(start_ms);
  std::optional<PrintJournal> journal_;
  std::optional<store::Connection> raw_;
};

}  // namespace hub_core::journal::test
