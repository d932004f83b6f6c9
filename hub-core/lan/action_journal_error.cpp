/*
 * Builds the journal's two error kinds and renders each as its code prefix followed by its text; a
 * corrupt error takes the JSON reader error's text.
 */
#include "hub-core/lan/action_journal_error.hpp"

namespace hub_core::lan {

std::string ActionJournalError::display() const {
  return kind == Kind::Secret ? "ACTION_JOURNAL_SECRET:" + text : "ACTION_JOURNAL_CORRUPT: " + text;
}

ActionJournalError journal_secret_error(std::string text) {
  return {ActionJournalError::Kind::Secret, std::move(text)};
}

ActionJournalError journal_corrupt_error(const json::RecordReadError& error) {
  return {ActionJournalError::Kind::Corrupt, error.text()};
}

}  // namespace hub_core::lan
