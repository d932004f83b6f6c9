// The hub's data folder: private to its user and used by one hub at a time.
//
// `create_private_folders` makes a folder and each missing parent with mode
// 0700 (folders that exist keep their mode). `DataFolderLock` is an exclusive
// `flock` on "hub.lock" in the folder, held until the lock is destroyed; it is
// taken before any store opens, so that a second hub on the folder fails at
// once and changes no file. The lock belongs to its open file, so two locks in
// one process exclude each other too. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace hub_core {

std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

inline constexpr const char* kDataFolderLockName = "hub.lock";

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
