#include "hub-core/journal/journal_error.hpp"

#include <fmt/format.h>

namespace hub_core::journal {

JournalError JournalError::invalid_transition(std::string_view from, std::string_view to) {
  JournalError error = of(Kind::InvalidTransition);
  error.from = from;
  error.to = to;
  return error;
}

JournalError JournalError::database(const store::SqliteError& failure) {
  JournalError error = of(Kind::Database);
  error.detail = failure.message;
  error.sqlite_code = failure.code;
  return error;
}

JournalError JournalError::corrupt(std::string text) {
  JournalError error = of(Kind::Corrupt);
  error.detail = std::move(text);
  return error;
}

bool JournalError::is_corrupt_file() const {
  return kind == Kind::Database && store::SqliteError{sqlite_code, {}}.is_corrupt();
}

std::string journal_error_code(const JournalError& error) {
  switch (error.kind) {
    case JournalError::Kind::NotFound: return "PRINT_JOB_NOT_FOUND";
    case JournalError::Kind::InvalidTransition:
      return fmt::format("INVALID_PRINT_JOB_TRANSITION:{}->{}", error.from, error.to);
    case JournalError::Kind::NotCancellable: return "PRINT_JOB_NOT_CANCELLABLE";
    case JournalError::Kind::UnknownOutcome: return "PRINT_JOB_UNKNOWN_OUTCOME";
    case JournalError::Kind::Database: return fmt::format("JOURNAL_DATABASE: {}", error.detail);
    case JournalError::Kind::Corrupt: return fmt::format("JOURNAL_CORRUPT: {}", error.detail);
    case JournalError::Kind::LockPoisoned: return "JOURNAL_LOCK_POISONED";
  }
  return "JOURNAL_DATABASE: unknown error";
}

JournalError print_journal_error_text(std::string_view text) {
  return JournalError::corrupt(std::string(text));
}

}  // namespace hub_core::journal
