// A VFS over another that hands SQLite's writes to a write-ahead log to the
// file below in one write per commit instead of two per page.
//
// SQLite writes each frame of the log as two writes (its 24-byte header, then
// its page). Here a run of contiguous writes is kept in memory and written as
// one; the run goes out before it could matter to anyone:
//  - with the page of a commit frame (header bytes 4..7 not zero), so every
//    frame of a commit is in the file before SQLite publishes the commit in
//    the shared index for other connections and processes to read;
//  - before any other call on the log (read, sync, truncate, size, locks,
//    file controls, close) and before a write that does not continue it;
//  - when it would pass the cap;
//  - before an exclusive lock on the database's shared index is released, so
//    frames of a transaction that rolled back never land after another
//    connection has taken the write lock and reused their place.
// A commit header that starts a run, the page of a commit frame when nothing
// is gathered, and logs of files that may need padding to a sector boundary
// (no power-safe overwrite) are written at once. A failed write of the run is
// the error of the call that caused it, so SQLite fails that commit or sync
// and rolls back. Files that are not write-ahead logs or databases are the
// VFS below's own, untouched.
#pragma once

#include <cstddef>

struct sqlite3_vfs;

namespace hub_core::store {

// Within the 128 KiB less one byte that SQLite's unix VFS writes at most in
// one call; a larger cap is taken as that. Holds 15 frames of 4 KiB pages.
inline constexpr std::size_t gathering_cap = std::size_t{64} << 10;

// The gathering VFS over SQLite's default VFS, registered (not as the
// default) at the first call; null when SQLite refused to register it.
const char* gathering_vfs_name();

// Registers a gathering VFS named `name` over `below`, once per name: a
// second call with the same name leaves the first in place. SQLite's result
// code. `below` must stay registered for the life of the process.
int register_gathering_vfs(sqlite3_vfs* below, const char* name, std::size_t cap = gathering_cap);

}  // namespace hub_core::store
