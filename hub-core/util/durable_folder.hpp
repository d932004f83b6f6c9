// Folders whose names reach the disk before anything in them is relied on.
//
// POSIX puts a new name on the disk only once the folder that holds it was
// synced: a folder made with mkdir and never followed by a sync of its parent
// can vanish in a power cut together with every file written into it since.
// Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace hub_core {

// Syncs the folder's own entries (an empty path is the working folder). A file
// system that cannot sync folders answers EINVAL, which is taken as done.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

// Makes `folder` and each missing folder above it, nearest the root first,
// each with mode 0700 and followed by a sync of its parent. Folders that exist
// keep their mode. Every folder the system creates goes through here.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

}  // namespace hub_core
