// The error of every print journal operation.
//
// Its code text (`journal_error_code`) is what the print service, the local
// API and the job rows carry, so the texts below are part of the API.
#pragma once

#include <string>
#include <string_view>

#include "hub-core/store/sqlite_error.hpp"

namespace hub_core::journal {

struct JournalError {
  enum class Kind {
    NotFound,           // "PRINT_JOB_NOT_FOUND"
    InvalidTransition,  // "INVALID_PRINT_JOB_TRANSITION:{from}->{to}"
    NotCancellable,     // "PRINT_JOB_NOT_CANCELLABLE"
    UnknownOutcome,     // "PRINT_JOB_UNKNOWN_OUTCOME"
    Database,           // "JOURNAL_DATABASE: {sqlite text}"
    Corrupt,            // "JOURNAL_CORRUPT: {text}"
    LockPoisoned,       // "JOURNAL_LOCK_POISONED"
  };

  Kind kind = Kind::Database;
  // InvalidTransition: the two status wire texts.
  std::string from;
  std::string to;
  // Database: SQLite's text; Corrupt: the text after "JOURNAL_CORRUPT: ".
  std::string detail;
  // Database only: SQLite's extended result code.
  int sqlite_code = 0;

  static JournalError of(Kind kind) {
    JournalError error;
    error.kind = kind;
    return error;
  }
  static JournalError not_found() { return of(Kind::NotFound); }
  static JournalError invalid_transition(std::string_view from, std::string_view to);
  static JournalError not_cancellable() { return of(Kind::NotCancellable); }
  static JournalError unknown_outcome() { return of(Kind::UnknownOutcome); }
  static JournalError database(const store::SqliteError& error);
  static JournalError corrupt(std::string text);
  static JournalError lock_poisoned() { return of(Kind::LockPoisoned); }

  // A database failure that means the file itself is damaged.
  bool is_corrupt_file() const;
};

std::string journal_error_code(const JournalError& error);

// `Corrupt` with the display text of another module's error (a JSON writer's
// or reader's message).
JournalError print_journal_error_text(std::string_view text);

}  // namespace hub_core::journal
