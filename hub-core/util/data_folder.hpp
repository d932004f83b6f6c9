// The hub's data folder: private to its user and used by one hub at a time.
// It is made by `create_private_folders` (durable_folder.hpp).
//
// `DataFolderLock` is an exclusive
// `flock` on "hub.lock" in the folder, held until the lock is destroyed; it is
// taken before any store opens, so that a second hub on the folder fails at
// once and changes no file. The lock belongs to its open file, so two locks in
// one process exclude each other too. `tighten_data_folder` takes away what
// group and others may do with the folder and the hub's own files in it,
// for folders made before they were created private. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace hub_core {

inline constexpr const char* kDataFolderLockName = "hub.lock";

struct FolderTightening {
  // Names in the folder that were looser than 0700/0600, "." for the folder.
  std::vector<std::string> tightened;
  std::vector<std::pair<std::string, std::error_code>> failed;
};

// Brings the folder to 0700 and the hub's files in it (the stores with their
// companions and set-aside copies, the credential, assignment, certificate,
// key and bridge-cache files, the temporary files of their replacement, the
// lock) to 0600, by clearing group and other bits only; other entries and
// symbolic links are left alone. Stops at nothing: every failure is listed.
FolderTightening tighten_data_folder(const std::filesystem::path& folder);

enum class DataFolderLockErrorKind { InUse, Other };

struct DataFolderLockError {
  DataFolderLockErrorKind kind;
  std::error_code error;
};

class DataFolderLock {
 public:
  // The folder must exist. Never waits: a lock held elsewhere is `InUse`.
  static std::expected<DataFolderLock, DataFolderLockError> acquire(const std::filesystem::path& folder);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

 private:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace hub_core
