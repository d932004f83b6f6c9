// The error of every live store operation. Its text (`live_store_error_code`)
// goes to the logs only: the LAN routes answer a device with
// "HUB_LIVE_STORE_FAILED" whatever the variant.
#pragma once

#include <string>

#include "hub-core/store/sqlite_error.hpp"

namespace hub_core::lan {

struct LiveStoreError {
  enum class Kind {
    Database,      // "LIVE_STORE_DATABASE: {SQLite's text}"
    Corrupt,       // "LIVE_STORE_CORRUPT: {the JSON reader's text}"
    Io,            // "LIVE_STORE_IO: {the operating system's text}"
    LockPoisoned,  // "LIVE_STORE_LOCK_POISONED"
  };

  Kind kind = Kind::Database;
  store::SqliteError database;  // Database only
  std::string text;             // Corrupt and Io

  static LiveStoreError of_database(store::SqliteError error) {
    return {Kind::Database, std::move(error), {}};
  }
  static LiveStoreError corrupt(std::string text) { return {Kind::Corrupt, {}, std::move(text)}; }
  static LiveStoreError io(std::string text) { return {Kind::Io, {}, std::move(text)}; }
  static LiveStoreError lock_poisoned() { return {Kind::LockPoisoned, {}, {}}; }
};

std::string live_store_error_code(const LiveStoreError& error);

}  // namespace hub_core::lan
