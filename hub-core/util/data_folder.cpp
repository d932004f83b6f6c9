#include "hub-core/util/data_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "hub-core/util/atomic_file.hpp"

namespace hub_core {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

constexpr std::array<std::string_view, 10> kHubFiles{
    "hub.db",   "lan.db",  "live.db", "credential.bin",          "branch-assignment.json",
    "cert.pem", "key.enc", "key.pem", "verified-hub-cache.json", kDataFolderLockName};

// A hub file, or one that SQLite or the hub keeps beside it: "hub.db-wal",
// "hub.db.corrupt.1718000000000-shm", "cert.pem.tmp", "credential.tmp".
bool is_hub_file(std::string_view name) {
  for (const std::string_view known : kHubFiles) {
    if (name == known) return true;
    if (name.size() > known.size() && name.starts_with(known) &&
        (name[known.size()] == '-' || name[known.size()] == '.')) {
      return true;
    }
    if (name == temp_path_beside(std::filesystem::path(known)).native()) return true;
  }
  return false;
}

// Clears the group and other bits of `path` when any is set; answers whether
// it changed the mode.
std::expected<bool, std::error_code> tighten(const fs::path& path, const struct stat& st) {
  if ((st.st_mode & 07077) == 0) return false;
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) return std::unexpected(last_error());
  return true;
}

}  // namespace

FolderTightening tighten_data_folder(const fs::path& folder) {
  FolderTightening result;
  auto note = [&result](std::string name, std::expected<bool, std::error_code> done) {
    if (!done) {
      result.failed.emplace_back(std::move(name), done.error());
    } else if (*done) {
      result.tightened.push_back(std::move(name));
    }
  };
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    note(".", std::unexpected(last_error()));
    return result;
  }
  note(".", tighten(folder, st));

  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    note(".", std::unexpected(last_error()));
    return result;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_hub_file(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    const fs::path path = folder / name;
    // A link is not followed: what it points at is not the hub's to change.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) note(std::move(name), std::unexpected(last_error()));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    note(std::move(name), tighten(path, st));
  }
  return result;
}

std::expected<DataFolderLock, DataFolderLockError> DataFolderLock::acquire(const fs::path& folder) {
  const fs::path path = folder / kDataFolderLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(DataFolderLockError{DataFolderLockErrorKind::Other, last_error()});
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const auto kind = errno == EWOULDBLOCK ? DataFolderLockErrorKind::InUse : DataFolderLockErrorKind::Other;
    DataFolderLockError failure{kind, last_error()};
    ::close(fd);
    return std::unexpected(failure);
  }
  return DataFolderLock(fd);
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  // Closing the file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace hub_core
