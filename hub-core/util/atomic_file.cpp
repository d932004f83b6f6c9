#include "hub-core/util/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hub-core/util/durable_folder.hpp"

namespace hub_core {
namespace {

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a delayed write error) is seen.
  int close_now() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  Fd fd(raw);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  if (path.has_extension()) return temp.replace_extension("tmp");
  temp += ".tmp";
  return temp;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              const std::filesystem::path& temp_path,
                                              std::string_view content, ReplaceFileOptions options) {
  const std::filesystem::path parent = path.parent_path();
  if (options.create_parent && !parent.empty()) {
    if (auto made = create_private_folders(parent); !made) return std::unexpected(made.error().message());
  }

  {
    // A temporary file left by a crash keeps its own mode when opened again,
    // so it goes first; O_EXCL also refuses to write through a link put in
    // its place.
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(errno));
    int raw = -1;
    do {
      raw = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(errno_text(errno));
    Fd fd(raw);
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
    if (fd.close_now() != 0) return std::unexpected(errno_text(errno));
  }

  if (::rename(temp_path.c_str(), path.c_str()) != 0) return std::unexpected(errno_text(errno));

  // The rename lives in the folder: until the folder is synced a power cut
  // can bring the old file back, so the replacement is not done before that.
  if (auto synced = sync_folder(parent); !synced) return std::unexpected(synced.error().message());
  return {};
}

}  // namespace hub_core
