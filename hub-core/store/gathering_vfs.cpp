#include "hub-core/store/gathering_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace hub_core::store {
namespace {

constexpr int frame_header_size = 24;
// SQLite's unix VFS writes at most this much in one call (its pages are at
// most 64 KiB) and takes only the low bits of a larger size.
constexpr std::size_t largest_write = 0x1ffff;

struct FileState;

// The open databases and logs of one database file in this process. Its
// mutex guards every log's run: a database file flushes the logs of all
// connections to the file, since it cannot tell which log is its own.
struct Family {
  std::mutex mutex;
  std::vector<FileState*> logs;
};

std::shared_ptr<Family> family_of(const char* database) {
  // Left to the end of the process: connections may close after static
  // destructors have run.
  static auto* mutex = new std::mutex;
  static auto* families = new std::unordered_map<std::string, std::weak_ptr<Family>>;
  std::lock_guard lock(*mutex);
  std::erase_if(*families, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = (*families)[database];
  auto family = slot.lock();
  if (!family) {
    family = std::make_shared<Family>();
    slot = family;
  }
  return family;
}

struct Shim {
  sqlite3_vfs vfs{};
  sqlite3_vfs* below = nullptr;
  std::size_t cap = gathering_cap;
  std::string name;
};

struct FileState {
  sqlite3_file* real = nullptr;
  std::shared_ptr<Family> family;
  std::size_t cap = 0;
  std::vector<unsigned char> run;  // logs only
  sqlite3_int64 run_at = 0;
  // Where the page of the last commit header written is to go; -1 when
  // that page has been written.
  sqlite3_int64 commit_page_at = -1;
};

// What SQLite's allocation for one file starts with; the file of the VFS
// below follows at `real_offset`.
struct Opened {
  sqlite3_file base;
  FileState* state;
};

constexpr std::size_t real_offset = (sizeof(Opened) + 15) / 16 * 16;

FileState& state_of(sqlite3_file* file) {
  return *reinterpret_cast<Opened*>(file)->state;
}

sqlite3_file* real_of(sqlite3_file* file) {
  return state_of(file).real;
}

const sqlite3_io_methods& below_methods(sqlite3_file* file) {
  return *real_of(file)->pMethods;
}

int write_below(FileState& log, const void* data, int amount, sqlite3_int64 offset) {
  return log.real->pMethods->xWrite(log.real, data, amount, offset);
}

// Caller holds the family's mutex. The run is dropped whatever the outcome:
// on failure SQLite gets the error and abandons what it wrote.
int flush(FileState& log) {
  if (log.run.empty()) return SQLITE_OK;
  const int rc = write_below(log, log.run.data(), static_cast<int>(log.run.size()), log.run_at);
  log.run.clear();
  return rc;
}

int flush(sqlite3_file* file) {
  FileState& log = state_of(file);
  std::lock_guard lock(log.family->mutex);
  return flush(log);
}

int flush_family(Family& family) {
  std::lock_guard lock(family.mutex);
  int first = SQLITE_OK;
  for (FileState* log : family.logs) {
    const int rc = flush(*log);
    if (first == SQLITE_OK) first = rc;
  }
  return first;
}

bool is_commit_header(const void* data, int amount) {
  if (amount != frame_header_size) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  FileState& log = state_of(file);
  std::lock_guard lock(log.family->mutex);
  const auto size = static_cast<std::size_t>(amount);
  // What does not continue the run, or would take it past the cap, goes
  // after it.
  if (!log.run.empty() && (offset != log.run_at + static_cast<sqlite3_int64>(log.run.size()) ||
                           log.run.size() + size > log.cap)) {
    if (const int rc = flush(log); rc != SQLITE_OK) return rc;
  }
  const bool commit_header = is_commit_header(data, amount);
  const bool commit_page = !commit_header && offset == log.commit_page_at;
  if (commit_header) log.commit_page_at = offset + frame_header_size;
  if (commit_page) log.commit_page_at = -1;
  // A commit header that starts a run may be SQLite rewriting the header's
  // checksum after the commit frame went out, with nothing after it.
  if (log.run.empty() && (commit_header || commit_page || size >= log.cap)) {
    return write_below(log, data, amount, offset);
  }
  try {
    if (log.run.empty()) log.run_at = offset;
    const auto* bytes = static_cast<const unsigned char*>(data);
    log.run.insert(log.run.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    if (const int rc = flush(log); rc != SQLITE_OK) return rc;
    return write_below(log, data, amount, offset);
  }
  return commit_page ? flush(log) : SQLITE_OK;
}

int log_close(sqlite3_file* file) {
  FileState* log = &state_of(file);
  int rc = SQLITE_OK;
  {
    std::lock_guard lock(log->family->mutex);
    rc = flush(*log);
    std::erase(log->family->logs, log);
  }
  const int closed = log->real->pMethods->xClose(log->real);
  delete log;
  return rc != SQLITE_OK ? rc : closed;
}

int database_close(sqlite3_file* file) {
  FileState* database = &state_of(file);
  const int rc = database->real->pMethods->xClose(database->real);
  delete database;
  return rc;
}

template <auto Member, typename... Args>
auto straight(sqlite3_file* file, Args... args) {
  return (below_methods(file).*Member)(real_of(file), args...);
}

int read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return straight<&sqlite3_io_methods::xRead>(file, data, amount, offset);
}
int truncate(sqlite3_file* file, sqlite3_int64 size) {
  return straight<&sqlite3_io_methods::xTruncate>(file, size);
}
int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return straight<&sqlite3_io_methods::xWrite>(file, data, amount, offset);
}
int sync(sqlite3_file* file, int flags) {
  return straight<&sqlite3_io_methods::xSync>(file, flags);
}
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return straight<&sqlite3_io_methods::xFileSize>(file, size);
}
int lock(sqlite3_file* file, int level) {
  return straight<&sqlite3_io_methods::xLock>(file, level);
}
int unlock(sqlite3_file* file, int level) {
  return straight<&sqlite3_io_methods::xUnlock>(file, level);
}
int check_reserved_lock(sqlite3_file* file, int* out) {
  return straight<&sqlite3_io_methods::xCheckReservedLock>(file, out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  return straight<&sqlite3_io_methods::xFileControl>(file, op, arg);
}
int sector_size(sqlite3_file* file) {
  return straight<&sqlite3_io_methods::xSectorSize>(file);
}
int device_characteristics(sqlite3_file* file) {
  return straight<&sqlite3_io_methods::xDeviceCharacteristics>(file);
}

// The calls SQLite makes only where the file below is new enough to have them.
bool below_has(sqlite3_file* file, int version) {
  return below_methods(file).iVersion >= version;
}

int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  if (!below_has(file, 2) || below_methods(file).xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
  return straight<&sqlite3_io_methods::xShmMap>(file, region, size, extend, out);
}
int shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  if (!below_has(file, 2) || below_methods(file).xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
  return straight<&sqlite3_io_methods::xShmLock>(file, offset, n, flags);
}
void shm_barrier(sqlite3_file* file) {
  if (below_has(file, 2) && below_methods(file).xShmBarrier != nullptr) {
    straight<&sqlite3_io_methods::xShmBarrier>(file);
  }
}
int shm_unmap(sqlite3_file* file, int remove) {
  if (!below_has(file, 2) || below_methods(file).xShmUnmap == nullptr) return SQLITE_OK;
  return straight<&sqlite3_io_methods::xShmUnmap>(file, remove);
}
int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  if (!below_has(file, 3) || below_methods(file).xFetch == nullptr) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return straight<&sqlite3_io_methods::xFetch>(file, offset, amount, out);
}
int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (!below_has(file, 3) || below_methods(file).xUnfetch == nullptr) return SQLITE_OK;
  return straight<&sqlite3_io_methods::xUnfetch>(file, offset, page);
}

template <auto Call>
struct Flushed;
template <typename... Args, int (*Call)(sqlite3_file*, Args...)>
struct Flushed<Call> {
  static int run(sqlite3_file* file, Args... args) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
    return Call(file, args...);
  }
};

// Sector size, device characteristics and the barrier read no file data and
// cannot report an error, so they do not flush.
const sqlite3_io_methods log_methods = {
    .iVersion = 3,
    .xClose = log_close,
    .xRead = Flushed<read>::run,
    .xWrite = log_write,
    .xTruncate = Flushed<truncate>::run,
    .xSync = Flushed<sync>::run,
    .xFileSize = Flushed<file_size>::run,
    .xLock = Flushed<lock>::run,
    .xUnlock = Flushed<unlock>::run,
    .xCheckReservedLock = Flushed<check_reserved_lock>::run,
    .xFileControl = Flushed<file_control>::run,
    .xSectorSize = sector_size,
    .xDeviceCharacteristics = device_characteristics,
    .xShmMap = Flushed<shm_map>::run,
    .xShmLock = Flushed<shm_lock>::run,
    .xShmBarrier = shm_barrier,
    .xShmUnmap = Flushed<shm_unmap>::run,
    .xFetch = Flushed<fetch>::run,
    .xUnfetch = Flushed<unfetch>::run,
};

int database_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  int rc = SQLITE_OK;
  if ((flags & SQLITE_SHM_UNLOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0) {
    rc = flush_family(*state_of(file).family);
  }
  const int locked = shm_lock(file, offset, n, flags);
  return rc != SQLITE_OK ? rc : locked;
}

const sqlite3_io_methods database_methods = {
    .iVersion = 3,
    .xClose = database_close,
    .xRead = read,
    .xWrite = write,
    .xTruncate = truncate,
    .xSync = sync,
    .xFileSize = file_size,
    .xLock = lock,
    .xUnlock = unlock,
    .xCheckReservedLock = check_reserved_lock,
    .xFileControl = file_control,
    .xSectorSize = sector_size,
    .xDeviceCharacteristics = device_characteristics,
    .xShmMap = shm_map,
    .xShmLock = database_shm_lock,
    .xShmBarrier = shm_barrier,
    .xShmUnmap = shm_unmap,
    .xFetch = fetch,
    .xUnfetch = unfetch,
};

Shim& shim_of(sqlite3_vfs* vfs) {
  return *static_cast<Shim*>(vfs->pAppData);
}

sqlite3_vfs* below_of(sqlite3_vfs* vfs) {
  return shim_of(vfs).below;
}

int open_file(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* below = shim_of(vfs).below;
  const bool log = (flags & SQLITE_OPEN_WAL) != 0;
  const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  if (name == nullptr || (!log && !database)) return below->xOpen(below, name, file, flags, out_flags);

  file->pMethods = nullptr;
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + real_offset);
  real->pMethods = nullptr;
  const int rc = below->xOpen(below, name, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (real->pMethods != nullptr) real->pMethods->xClose(real);
    return rc;
  }
  // Without power-safe overwrite SQLite pads a commit to the sector boundary
  // and writes the tail after its sync: such a log gathers nothing.
  const bool gathers =
      log && (real->pMethods->xDeviceCharacteristics(real) & SQLITE_IOCAP_POWERSAFE_OVERWRITE) != 0;
  FileState* state = nullptr;
  try {
    state = new FileState;
    state->real = real;
    state->cap = gathers ? shim_of(vfs).cap : 0;
    state->family = family_of(log ? sqlite3_filename_database(name) : name);
    if (log) {
      std::lock_guard lock(state->family->mutex);
      state->family->logs.push_back(state);
    }
  } catch (const std::bad_alloc&) {
    delete state;
    real->pMethods->xClose(real);
    return SQLITE_NOMEM;
  }
  auto* opened = reinterpret_cast<Opened*>(file);
  opened->state = state;
  file->pMethods = log ? &log_methods : &database_methods;
  return SQLITE_OK;
}

int delete_file(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return below_of(vfs)->xDelete(below_of(vfs), name, sync_dir);
}
int access_file(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return below_of(vfs)->xAccess(below_of(vfs), name, flags, out);
}
int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return below_of(vfs)->xFullPathname(below_of(vfs), name, size, out);
}
void* dl_open(sqlite3_vfs* vfs, const char* name) {
  return below_of(vfs)->xDlOpen(below_of(vfs), name);
}
void dl_error(sqlite3_vfs* vfs, int size, char* out) {
  below_of(vfs)->xDlError(below_of(vfs), size, out);
}
void (*dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return below_of(vfs)->xDlSym(below_of(vfs), handle, symbol);
}
void dl_close(sqlite3_vfs* vfs, void* handle) {
  below_of(vfs)->xDlClose(below_of(vfs), handle);
}
int randomness(sqlite3_vfs* vfs, int size, char* out) {
  return below_of(vfs)->xRandomness(below_of(vfs), size, out);
}
int sleep_for(sqlite3_vfs* vfs, int microseconds) {
  return below_of(vfs)->xSleep(below_of(vfs), microseconds);
}
int current_time(sqlite3_vfs* vfs, double* out) {
  return below_of(vfs)->xCurrentTime(below_of(vfs), out);
}
int last_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* below = below_of(vfs);
  return below->xGetLastError ? below->xGetLastError(below, size, out) : 0;
}
int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return below_of(vfs)->xCurrentTimeInt64(below_of(vfs), out);
}
int set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return below_of(vfs)->xSetSystemCall(below_of(vfs), name, call);
}
sqlite3_syscall_ptr get_system_call(sqlite3_vfs* vfs, const char* name) {
  return below_of(vfs)->xGetSystemCall(below_of(vfs), name);
}
const char* next_system_call(sqlite3_vfs* vfs, const char* name) {
  return below_of(vfs)->xNextSystemCall(below_of(vfs), name);
}

}  // namespace

int register_gathering_vfs(sqlite3_vfs* below, const char* name, std::size_t cap) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (below == nullptr || name == nullptr) return SQLITE_MISUSE;
  if (sqlite3_vfs_find(name) != nullptr) return SQLITE_OK;
  // Registered VFSes live as long as the process.
  auto* shim = new Shim;
  shim->below = below;
  shim->cap = std::min(cap, largest_write);
  shim->name = name;
  sqlite3_vfs& vfs = shim->vfs;
  vfs.iVersion = below->iVersion;
  vfs.szOsFile = static_cast<int>(real_offset) + below->szOsFile;
  vfs.mxPathname = below->mxPathname;
  vfs.zName = shim->name.c_str();
  vfs.pAppData = shim;
  vfs.xOpen = open_file;
  vfs.xDelete = delete_file;
  vfs.xAccess = access_file;
  vfs.xFullPathname = full_pathname;
  vfs.xDlOpen = below->xDlOpen ? dl_open : nullptr;
  vfs.xDlError = below->xDlError ? dl_error : nullptr;
  vfs.xDlSym = below->xDlSym ? dl_sym : nullptr;
  vfs.xDlClose = below->xDlClose ? dl_close : nullptr;
  vfs.xRandomness = randomness;
  vfs.xSleep = sleep_for;
  vfs.xCurrentTime = current_time;
  vfs.xGetLastError = last_error;
  if (below->iVersion >= 2) vfs.xCurrentTimeInt64 = below->xCurrentTimeInt64 ? current_time_int64 : nullptr;
  if (below->iVersion >= 3) {
    vfs.xSetSystemCall = below->xSetSystemCall ? set_system_call : nullptr;
    vfs.xGetSystemCall = below->xGetSystemCall ? get_system_call : nullptr;
    vfs.xNextSystemCall = below->xNextSystemCall ? next_system_call : nullptr;
  }
  const int rc = sqlite3_vfs_register(&vfs, 0);
  if (rc != SQLITE_OK) delete shim;
  return rc;
}

const char* gathering_vfs_name() {
  static const char* const name = [] {
    constexpr const char* chosen = "gathering";
    return register_gathering_vfs(sqlite3_vfs_find(nullptr), chosen) == SQLITE_OK ? chosen : nullptr;
  }();
  return name;
}

}  // namespace hub_core::store
