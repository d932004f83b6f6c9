/*
 * Builds and renders the journal's error value. Each factory starts from journal_error_of, which
 * sets only the kind, and then fills the one detail field that kind uses: text for Secret, Corrupt
 * and Io, or the SQLite failure for Database. display maps the kind to its fixed log text, and
 * action_journal_error_code returns that same text.
 */
#include "hub-core/lan/store/action_journal_error.hpp"

#include <fmt/format.h>

namespace hub_core::lan {

std::string ActionJournalError::display() const {
  switch (kind) {
    // Only the SQLite message appears in the text. The code is not shown, but it still takes part
    // in equality.
    case Kind::Database: return fmt::format("ACTION_JOURNAL_DATABASE: {}", sqlite.message);
    case Kind::TillNotPaired: return "TILL_NOT_PAIRED";
    case Kind::HubDeviceNotSynced: return "HUB_DEVICE_NOT_SYNCED";
    case Kind::Secret: return "ACTION_JOURNAL_SECRET:" + text;
    case Kind::Corrupt: return "ACTION_JOURNAL_CORRUPT: " + text;
    case Kind::Io: return "ACTION_JOURNAL_IO: " + text;
    case Kind::LockPoisoned: return "ACTION_JOURNAL_LOCK_POISONED";
  }
  // Reached only when kind holds a value outside the enumerators, since every listed case returns.
  return "ACTION_JOURNAL_DATABASE: unknown error";
}

// Compares all four fields, including those a kind leaves at their defaults, so errors of one kind
// with different leftover detail are unequal.
bool ActionJournalError::operator==(const ActionJournalError& other) const {
  return kind == other.kind && text == other.text && sqlite.code == other.sqlite.code &&
         sqlite.message == other.sqlite.message;
}

std::string action_journal_error_code(const ActionJournalError& error) {
  return error.display();
}

ActionJournalError journal_error_of(ActionJournalError::Kind kind) {
  ActionJournalError error;
  error.kind = kind;
  return error;
}

ActionJournalError journal_database_error(store::SqliteError failure) {
  ActionJournalError error = journal_error_of(ActionJournalError::Kind::Database);
  error.sqlite = std::move(failure);
  return error;
}

ActionJournalError journal_secret_error(std::string text) {
  ActionJournalError error = journal_error_of(ActionJournalError::Kind::Secret);
  error.text = std::move(text);
  return error;
}

ActionJournalError journal_corrupt_error(std::string text) {
  ActionJournalError error = journal_error_of(ActionJournalError::Kind::Corrupt);
  error.text = std::move(text);
  return error;
}

// Uses the reader error's own text. A parse failure carries a line and column position, while a
// value-path error has none, as the test cases show.
ActionJournalError journal_corrupt_error(const json::RecordReadError& error) {
  return journal_corrupt_error(error.text());
}

ActionJournalError journal_io_error(std::string text) {
  ActionJournalError error = journal_error_of(ActionJournalError::Kind::Io);
  error.text = std::move(text);
  return error;
}

}  // namespace hub_core::lan
