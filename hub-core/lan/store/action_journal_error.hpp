// The error of every operation of the LAN action journal (lan.db).
//
// Its display text (`action_journal_error_code`) goes to the log; the LAN
// routes answer the two device refusals with their own texts and every other
// kind as a journal failure, so the texts below are fixed.
#pragma once

#include <string>

#include "hub-core/json/error.hpp"
#include "hub-core/store/sqlite_error.hpp"

namespace hub_core::lan {

struct ActionJournalError {
  enum class Kind {
    Database,            // "ACTION_JOURNAL_DATABASE: {sqlite message}"
    TillNotPaired,       // "TILL_NOT_PAIRED"
    HubDeviceNotSynced,  // "HUB_DEVICE_NOT_SYNCED"
    Secret,              // "ACTION_JOURNAL_SECRET:{text}"
    Corrupt,             // "ACTION_JOURNAL_CORRUPT: {text}"
    Io,                  // "ACTION_JOURNAL_IO: {text}"
    LockPoisoned,        // "ACTION_JOURNAL_LOCK_POISONED"
  };
  Kind kind = Kind::Database;
  // Secret, Corrupt and Io: the detail after the prefix.
  std::string text;
  // Database only.
  store::SqliteError sqlite;

  std::string display() const;

  bool operator==(const ActionJournalError& other) const;
};

std::string action_journal_error_code(const ActionJournalError& error);

ActionJournalError journal_database_error(store::SqliteError error);
ActionJournalError journal_secret_error(std::string text);
ActionJournalError journal_corrupt_error(std::string text);
ActionJournalError journal_corrupt_error(const json::RecordReadError& error);
ActionJournalError journal_io_error(std::string text);
ActionJournalError journal_error_of(ActionJournalError::Kind kind);

}  // namespace hub_core::lan
