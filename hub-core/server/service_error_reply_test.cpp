/*
 * Checks that service_error_to_api keeps each service error's own code text as the message and
 * gives 404 or 409 only for the three journal kinds that call for them.
 */
#include "hub-core/server/service_error_reply.hpp"

#include <gtest/gtest.h>

namespace hub_core::server {
namespace {

using journal::JournalError;
using service::ServiceError;

TEST(ServiceErrorToApi, StatusFollowsTheJournalKind) {
  // Only the message appears in the reply text, after the JOURNAL_DATABASE prefix; the numeric
  // code does not.
  store::SqliteError busy;
  busy.code = 5;
  busy.message = "database is locked";
  // Covers the journal kinds plus render, discovery and task-failed errors; every case except
  // not-found, not-cancellable and unknown-outcome expects 400.
  const std::pair<ServiceError, std::string> cases[] = {
      {ServiceError::journal(JournalError::not_found()), "404 PRINT_JOB_NOT_FOUND"},
      {ServiceError::journal(JournalError::not_cancellable()), "409 PRINT_JOB_NOT_CANCELLABLE"},
      {ServiceError::journal(JournalError::unknown_outcome()), "409 PRINT_JOB_UNKNOWN_OUTCOME"},
      {ServiceError::journal(JournalError::invalid_transition("cancelled", "dispatching")),
       "400 INVALID_PRINT_JOB_TRANSITION:cancelled->dispatching"},
      {ServiceError::journal(JournalError::lock_poisoned()), "400 JOURNAL_LOCK_POISONED"},
      {ServiceError::journal(JournalError::database(busy)), "400 JOURNAL_DATABASE: database is locked"},
      {ServiceError::render(service::RenderError{service::RenderError::Code{"RECEIPT_SNAPSHOT_REQUIRED"}}),
       "400 RECEIPT_SNAPSHOT_REQUIRED"},
      {ServiceError::render(service::RenderError{service::RenderError::PrinterKindMismatch{}}),
       "400 PRINTER_KIND_MISMATCH"},
      {ServiceError::discovery(print::DiscoveryError{print::DiscoveryErrorKind::EnumPrintersFailed, "-5"}),
       "400 ENUM_PRINTERS_FAILED:-5"},
      {ServiceError::task_failed(), "400 PRINT_TASK_FAILED"},
  };
  for (const auto& [error, expected] : cases) {
    const auto api = service_error_to_api(error);
    // Status and message are joined by one space to match the expected strings.
    EXPECT_EQ(std::to_string(api.status) + " " + api.message, expected);
  }
}

}  // namespace
}  // namespace hub_core::server
