/*
 * Makes new folders survive a power cut on POSIX. sync_folder opens a folder read-only with
 * O_DIRECTORY and fsyncs it, so the names inside it reach the disk. create_private_folders walks
 * up from the target with stat to collect every missing folder. It then creates them starting
 * nearest the root, and after each mkdir it syncs the new folder's parent. Both functions report
 * failure as the errno, wrapped in a system error code inside std::expected.
 */
#include "hub-core/util/durable_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace hub_core {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) {
  return {err, std::system_category()};
}

// A bare relative name such as "hub" has an empty parent_path, so its parent is taken to be the
// working folder ".".
fs::path parent_of(const fs::path& folder) {
  fs::path parent = folder.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
  const fs::path at = folder.empty() ? fs::path(".") : folder;
  int fd = -1;
  // Retries the open while a signal interrupts it (EINTR); any other failure ends the call.
  do {
    fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno_code(errno));
  const int rc = ::fsync(fd);
  // errno is saved before close, because close may overwrite it.
  const int err = errno;
  ::close(fd);
  // close has already run, so the descriptor is released on every path out.
  if (rc != 0 && err != EINVAL) return std::unexpected(errno_code(err));
  return {};
}

std::expected<void, std::error_code> create_private_folders(const fs::path& folder) {
  fs::path target = folder.lexically_normal();
  // "a/b/" names the same folder as "a/b", whose parent is "a".
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();

  std::vector<fs::path> missing;
  // Example: for /tmp/x/y where only /tmp exists, missing becomes {/tmp/x/y, /tmp/x} and the walk
  // stops at /tmp. A relative path ends when parent_path goes empty. At "/" the path equals its
  // own parent, which stops the loop.
  for (fs::path p = target; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    // Any stat failure other than ENOENT ends the call, for example ENOTDIR when a file stands in
    // the path.
    if (errno != ENOENT) return std::unexpected(errno_code(errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Walks in reverse so that each parent exists before its child is made.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // One made by another process at the same moment is synced here too: its
    // maker may not have got that far yet.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_code(errno));
    if (auto synced = sync_folder(parent_of(*it)); !synced) return synced;
  }
  std::error_code ec;
  // This catches a target that already existed but is not a folder. In that case stat succeeded,
  // nothing was made, and is_directory answers false with no error code, which becomes
  // not_a_directory.
  if (!fs::is_directory(target, ec)) {
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

}  // namespace hub_core
