// Whole-file reads and crash-safe whole-file replacement.
//
// `replace_file` writes through a temporary file in the same folder, flushes
// it, renames it over the target and flushes the folder, so that a power cut
// leaves the old content or the new one, never an empty or torn file. Callers
// that may replace one file from several threads serialise those calls
// themselves: two concurrent calls would share one temporary file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace hub_core {

// The whole content of `path`; the error keeps the system's code so callers
// can tell a missing file (std::errc::no_such_file_or_directory) from others.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// `path` with its extension replaced by "tmp" ("credential.bin" ->
// "credential.tmp"); a name without extension gets ".tmp" appended.
std::filesystem::path temp_path_beside(const std::filesystem::path& path);

// The system's files are its user's alone from their first byte: the data
// and config folders hold secrets, pairing and the print journal.
inline constexpr unsigned kPrivateFileMode = 0600;
// For a file other programs must read by their own convention (a desktop
// autostart entry).
inline constexpr unsigned kReadableByAllFileMode = 0644;

struct ReplaceFileOptions {
  // Creates the parent folder and any missing folders above it first, as
  // `create_private_folders` does.
  bool create_parent = true;
  // Permission bits of the new file (before the umask), whatever mode the file
  // it replaces or a temporary file left by a crash had.
  unsigned mode = kPrivateFileMode;
};

// Replaces `path` with `content` through `temp_path` (which must be in the
// same folder). Success means the new content is on the disk under `path`;
// the error text is the system's message for the failing step, the folder's
// sync included.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              const std::filesystem::path& temp_path,
                                              std::string_view content, ReplaceFileOptions options = {});

}  // namespace hub_core
