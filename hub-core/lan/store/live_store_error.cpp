/*
 * Turns a live store error into its log text: a fixed prefix for each kind, then SQLite's message
 * for Database or the error's own text for Corrupt and Io, and the bare code for a poisoned lock.
 */
#include "hub-core/lan/store/live_store_error.hpp"

#include <fmt/format.h>

namespace hub_core::lan {

std::string live_store_error_code(const LiveStoreError& error) {
  switch (error.kind) {
    case LiveStoreError::Kind::Database:
      return fmt::format("LIVE_STORE_DATABASE: {}", error.database.message);
    case LiveStoreError::Kind::Corrupt: return fmt::format("LIVE_STORE_CORRUPT: {}", error.text);
    case LiveStoreError::Kind::Io: return fmt::format("LIVE_STORE_IO: {}", error.text);
    case LiveStoreError::Kind::LockPoisoned: return "LIVE_STORE_LOCK_POISONED";
  }
  // Reached only for a kind outside the four enumerators, since each case above returns.
  return "LIVE_STORE_DATABASE: unknown error";
}

}  // namespace hub_core::lan
