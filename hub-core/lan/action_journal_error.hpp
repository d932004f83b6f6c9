// Errors of the LAN action journal that other layers make: a device token
// that could not be sealed or unsealed, and a stored body or outcome that no
// longer reads back as JSON.
#pragma once

#include <string>

#include "hub-core/json/error.hpp"

namespace hub_core::lan {

struct ActionJournalError {
  enum class Kind { Secret, Corrupt };
  Kind kind;
  std::string text;

  // "ACTION_JOURNAL_SECRET:{text}" or "ACTION_JOURNAL_CORRUPT: {text}".
  std::string display() const;

  bool operator==(const ActionJournalError&) const = default;
};

ActionJournalError journal_secret_error(std::string text);
ActionJournalError journal_corrupt_error(const json::RecordReadError& error);

}  // namespace hub_core::lan
