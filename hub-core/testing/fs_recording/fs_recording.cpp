#include "hub-core/testing/fs_recording/fs_recording.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace hub_core::testing {
namespace {

namespace fs = std::filesystem;

struct Recorder {
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::vector<FsCall> calls;
  fs::path failing;
  int failure = 0;
};

Recorder& recorder() {
  static Recorder* const instance = new Recorder();  // outlives every thread's last call
  return *instance;
}

// Where an open descriptor points now, as the kernel names it.
fs::path fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n < 0 ? fs::path() : fs::path(std::string(target, static_cast<std::size_t>(n)));
}

fs::path at_path(int dirfd, const char* name) {
  const fs::path path(name);
  if (path.is_absolute() || dirfd == AT_FDCWD) {
    std::error_code ec;
    return fs::weakly_canonical(fs::absolute(path, ec), ec);
  }
  std::error_code ec;
  return fs::weakly_canonical(fd_path(dirfd) / path, ec);
}

void record(FsCallKind kind, fs::path path, fs::path from = {}) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.calls.push_back({kind, std::move(path), std::move(from)});
}

// The injected failure for a sync of `fd`, or 0.
int sync_failure(int fd) {
  Recorder& r = recorder();
  if (!r.on.load()) return 0;
  const fs::path path = fd_path(fd);
  std::lock_guard lock(r.mutex);
  return !r.failing.empty() && path == r.failing ? r.failure : 0;
}

template <typename Fn>
Fn real(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Fn>(found);
}

using SyncFn = int (*)(int);

int recorded_sync(int fd, SyncFn fn) {
  if (const int err = sync_failure(fd); err != 0) {
    errno = err;
    return -1;
  }
  const int rc = fn(fd);
  if (rc == 0 && recorder().on.load()) {
    const int saved = errno;
    record(FsCallKind::Sync, fd_path(fd));
    errno = saved;
  }
  return rc;
}

bool on() {
  return recorder().on.load();
}

}  // namespace

std::string describe(const FsCall& call) {
  switch (call.kind) {
    case FsCallKind::MakeFolder: return fmt::format("mkdir {}", call.path.string());
    case FsCallKind::Sync: return fmt::format("sync {}", call.path.string());
    case FsCallKind::Rename: return fmt::format("rename {} -> {}", call.from.string(), call.path.string());
    case FsCallKind::Link: return fmt::format("link {} -> {}", call.from.string(), call.path.string());
  }
  return "?";
}

std::string listing(const std::vector<FsCall>& calls) {
  std::string out;
  for (const auto& call : calls) out += describe(call) + "\n";
  return out;
}

bool made_folder(const std::vector<FsCall>& calls, const fs::path& folder) {
  const fs::path wanted = fs::weakly_canonical(folder);
  return std::any_of(calls.begin(), calls.end(), [&](const FsCall& call) {
    return call.kind == FsCallKind::MakeFolder && call.path == wanted;
  });
}

FsRecording::FsRecording() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.on.exchange(true)) throw std::logic_error("one file-system recording at a time");
  r.calls.clear();
  r.failing.clear();
  r.failure = 0;
}

FsRecording::~FsRecording() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.on.store(false);
  r.failing.clear();
}

std::vector<FsCall> FsRecording::calls() const {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.calls;
}

void FsRecording::fail_syncs_of(const fs::path& path, int error) {
  Recorder& r = recorder();
  const fs::path canonical = fs::weakly_canonical(path);
  std::lock_guard lock(r.mutex);
  r.failing = canonical;
  r.failure = error;
}

std::optional<std::string> unsynced_new_folder(const std::vector<FsCall>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != FsCallKind::MakeFolder) continue;
    const fs::path parent = calls[i].path.parent_path();
    bool synced = false;
    for (std::size_t j = i + 1; j < calls.size() && !synced; ++j) {
      synced = calls[j].kind == FsCallKind::Sync && calls[j].path == parent;
    }
    if (!synced)
      return fmt::format("{} (call {}) not followed by a sync of {}", describe(calls[i]), i, parent.string());
  }
  return std::nullopt;
}

std::optional<std::string> not_durably_placed(const std::vector<FsCall>& calls, const fs::path& file) {
  const fs::path target = fs::weakly_canonical(file);
  // The last rename or link into `target`.
  std::optional<std::size_t> placed;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if ((calls[i].kind == FsCallKind::Rename || calls[i].kind == FsCallKind::Link) && calls[i].path == target)
      placed = i;
  }
  if (!placed) return fmt::format("{} was never renamed or linked into place", target.string());
  const FsCall& move = calls[*placed];
  bool content_synced = false;
  for (std::size_t i = 0; i < *placed && !content_synced; ++i) {
    content_synced = calls[i].kind == FsCallKind::Sync && calls[i].path == move.from;
  }
  if (!content_synced)
    return fmt::format("{} without a sync of {} before it", describe(move), move.from.string());
  for (std::size_t i = *placed + 1; i < calls.size(); ++i) {
    if (calls[i].kind == FsCallKind::Sync && calls[i].path == target.parent_path()) return std::nullopt;
  }
  return fmt::format("{} not followed by a sync of {}", describe(move), target.parent_path().string());
}

}  // namespace hub_core::testing

// The replaced C library functions: each calls the real one, then records
// what it did when it succeeded during a recording.
extern "C" {

int mkdirat(int dirfd, const char* path, mode_t mode) {
  static const auto fn = hub_core::testing::real<int (*)(int, const char*, mode_t)>("mkdirat");
  const int rc = fn(dirfd, path, mode);
  if (rc == 0 && hub_core::testing::on()) {
    const int saved = errno;
    hub_core::testing::record(hub_core::testing::FsCallKind::MakeFolder,
                              hub_core::testing::at_path(dirfd, path));
    errno = saved;
  }
  return rc;
}

int mkdir(const char* path, mode_t mode) {
  return mkdirat(AT_FDCWD, path, mode);
}

int fsync(int fd) {
  static const auto fn = hub_core::testing::real<hub_core::testing::SyncFn>("fsync");
  return hub_core::testing::recorded_sync(fd, fn);
}

int fdatasync(int fd) {
  static const auto fn = hub_core::testing::real<hub_core::testing::SyncFn>("fdatasync");
  return hub_core::testing::recorded_sync(fd, fn);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  static const auto fn =
      hub_core::testing::real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const bool recording = hub_core::testing::on();
  const std::filesystem::path from =
      recording ? hub_core::testing::at_path(olddirfd, oldpath) : std::filesystem::path();
  const int rc = fn(olddirfd, oldpath, newdirfd, newpath, flags);
  if (rc == 0 && recording) {
    const int saved = errno;
    hub_core::testing::record(hub_core::testing::FsCallKind::Rename,
                              hub_core::testing::at_path(newdirfd, newpath), from);
    errno = saved;
  }
  return rc;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  return renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

int rename(const char* oldpath, const char* newpath) {
  return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  static const auto fn = hub_core::testing::real<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int rc = fn(olddirfd, oldpath, newdirfd, newpath, flags);
  if (rc == 0 && hub_core::testing::on()) {
    const int saved = errno;
    hub_core::testing::record(hub_core::testing::FsCallKind::Link,
                              hub_core::testing::at_path(newdirfd, newpath),
                              hub_core::testing::at_path(olddirfd, oldpath));
    errno = saved;
  }
  return rc;
}

int link(const char* oldpath, const char* newpath) {
  return linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

}  // extern "C"
