// Moving a database file that SQLite found damaged out of the way, so that
// its store can start afresh while the old bytes stay for a person to look
// at. Called at a store's start-up, before any connection to the file is open.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "hub-core/util/logging.hpp"

namespace hub_core::store {

struct MoveAsideError {
  std::filesystem::path from;  // the file that would not move
  std::string message;         // the operating system's text
};

// Renames the database and its -wal and -shm to "{name}.corrupt.{now_ms}"
// (plus the same suffix) in the same folder and gives the new path of the
// database. All or nothing: when a rename fails, those done are undone and
// the failure is returned, since a fresh database beside a stale -wal would
// take that log's pages for its own. The folder is synced after the renames;
// a failed sync is the error of the database file. Each failed move or undo is a WARN on
// `log` naming the file ("could not move a corrupt {what} file aside").
std::expected<std::filesystem::path, MoveAsideError> move_damaged_files_aside(
    const std::filesystem::path& path, std::int64_t now_ms, const logging::Logger& log,
    std::string_view what);

}  // namespace hub_core::store
