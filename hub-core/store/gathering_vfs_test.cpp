#include "hub-core/store/gathering_vfs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/store/connection.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::store {
namespace {

namespace fs = std::filesystem;
using hub_core::testing::TempDir;

constexpr std::size_t frame_size = 4096 + 24;

// The writes SQLite's unix VFS makes to logs ("-wal") in one folder, seen
// through its system-call table below every VFS built on it; they can also
// be made to fail.
struct LogWrite {
  std::int64_t offset;
  std::size_t size;
};
struct WatchedLogs {
  std::string folder;  // empty: nothing watched
  std::vector<LogWrite> writes;
  int fail_errno = 0;
};

WatchedLogs& watched() {
  static WatchedLogs logs;
  return logs;
}

bool is_watched_log(int fd) {
  if (watched().folder.empty()) return false;
  char target[4096];
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), target, sizeof target);
  if (n <= 0) return false;
  const std::string_view path(target, static_cast<std::size_t>(n));
  return path.starts_with(watched().folder) && path.ends_with("-wal");
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
Pwrite original_pwrite = nullptr;
Pwrite original_pwrite64 = nullptr;

template <Pwrite* Original>
ssize_t watching_pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (is_watched_log(fd)) {
    watched().writes.push_back({offset, size});
    if (watched().fail_errno != 0) {
      errno = watched().fail_errno;
      return -1;
    }
  }
  return (*Original)(fd, data, size, offset);
}

class WatchLogWrites {
 public:
  explicit WatchLogWrites(const fs::path& folder) : unix_(sqlite3_vfs_find("unix")) {
    install("pwrite", original_pwrite, &watching_pwrite<&original_pwrite>);
    install("pwrite64", original_pwrite64, &watching_pwrite<&original_pwrite64>);
    watched() = {fs::canonical(folder).string() + "/", {}, 0};
  }
  ~WatchLogWrites() {
    watched() = {};
    for (const char* name : {"pwrite", "pwrite64"}) unix_->xSetSystemCall(unix_, name, nullptr);
  }
  WatchLogWrites(const WatchLogWrites&) = delete;
  WatchLogWrites& operator=(const WatchLogWrites&) = delete;

 private:
  void install(const char* name, Pwrite& original, Pwrite hook) {
    auto current = unix_->xGetSystemCall(unix_, name);
    if (current == nullptr) return;
    original = reinterpret_cast<Pwrite>(current);
    unix_->xSetSystemCall(unix_, name, reinterpret_cast<sqlite3_syscall_ptr>(hook));
  }
  sqlite3_vfs* unix_;
};

// A connection through SQLite's own unix VFS, as any other program has.
Connection open_plain(const fs::path& path) {
  auto db = Connection::open("file:" + path.string() + "?vfs=unix");
  EXPECT_TRUE(db.has_value()) << db.error().message;
  (void)db->set_busy_timeout(default_busy_timeout);
  return std::move(*db);
}

Connection open_writer(const fs::path& path, std::string_view synchronous, int cache_pages = 0) {
  auto db = open_store(path);
  EXPECT_TRUE(db.has_value()) << db.error().message;
  EXPECT_TRUE(db->execute_script(fmt::format("PRAGMA synchronous = {}", synchronous)));
  if (cache_pages > 0) {
    EXPECT_TRUE(db->execute_script(fmt::format("PRAGMA cache_size = {}", cache_pages)));
  }
  return std::move(*db);
}

constexpr std::string_view schema =
    "CREATE TABLE IF NOT EXISTS t (k INTEGER PRIMARY KEY, v TEXT, w TEXT);"
    "CREATE INDEX IF NOT EXISTS t_v ON t (v); CREATE INDEX IF NOT EXISTS t_w ON t (w)";

// Rows `first`.. in one transaction; each `width` wide in both indexed
// columns, so that a commit spans several pages.
SqlResult<void> commit_rows(Connection& db, std::int64_t first, int count, std::size_t width) {
  auto tx = db.begin(TransactionMode::Immediate);
  if (!tx) return std::unexpected(tx.error());
  auto insert = db.prepare_cached("INSERT INTO t (k, v, w) VALUES (?1, ?2, ?3)");
  if (!insert) return std::unexpected(insert.error());
  for (std::int64_t k = first; k < first + count; ++k) {
    insert->reset();
    const std::string v = fmt::format("{:>{}}", k, width);
    const std::string w = fmt::format("{:<{}}", k, width);
    if (auto r = insert->bind_all(k, v, w); !r) return r;
    if (auto r = insert->execute(); !r) return r;
  }
  return tx->commit();
}

std::int64_t count_rows(Connection& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM t");
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->read_int64(0).value_or(-1);
}

std::string integrity(Connection& db) {
  auto stmt = db.prepare("PRAGMA integrity_check");
  if (!stmt || !stmt->step().value_or(false)) return "no answer";
  return stmt->read_text(0).value_or("not text");
}

// A process of its own that opens the file after the fork (the unix VFS
// keeps per-process lock state that a child must not inherit) and, for
// every byte it reads, answers the number of rows it sees.
class Counter {
 public:
  explicit Counter(const fs::path& path) {
    int ask[2];
    int answer[2];
    if (::pipe(ask) != 0 || ::pipe(answer) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ask[1]);
      ::close(answer[0]);
      std::optional<Connection> db;
      char byte = 0;
      while (::read(ask[0], &byte, 1) == 1) {
        if (!db) db.emplace(open_plain(path));
        const std::int64_t rows = count_rows(*db);
        if (::write(answer[1], &rows, sizeof rows) != sizeof rows) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(ask[0]);
    ::close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
  }
  ~Counter() { finish(); }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  bool started() const { return pid_ > 0; }

  std::int64_t rows() {
    const char byte = 1;
    std::int64_t rows = -1;
    if (::write(ask_, &byte, 1) != 1 || ::read(answer_, &rows, sizeof rows) != sizeof rows) return -1;
    return rows;
  }

  // The child's exit status; -1 when it did not exit normally.
  int finish() {
    if (pid_ <= 0) return -1;
    ::close(ask_);
    ::close(answer_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
};

class GatheringVfs : public ::testing::TestWithParam<const char*> {
 protected:
  const char* synchronous() const { return GetParam(); }
  fs::path path() const { return dir_.path() / "t.db"; }
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Synchronous, GatheringVfs, ::testing::Values("NORMAL", "FULL"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(GatheringVfs, ACommitReachesTheLogInOneWrite) {
  auto db = open_writer(path(), synchronous());
  ASSERT_TRUE(db.execute_script(schema));
  ASSERT_TRUE(commit_rows(db, 0, 1, 10));
  auto plain = open_plain(path());
  ASSERT_TRUE(plain.execute_script(fmt::format("PRAGMA synchronous = {}", synchronous())));

  WatchLogWrites watch(dir_.path());
  ASSERT_TRUE(commit_rows(db, 1, 1, 1500));
  ASSERT_EQ(watched().writes.size(), 1u);
  const std::size_t gathered = watched().writes[0].size;
  EXPECT_EQ(gathered % frame_size, 0u);
  EXPECT_GE(gathered / frame_size, 3u) << "a table leaf and two index leaves";

  // SQLite's own VFS writes each frame's header and page apart.
  watched().writes.clear();
  ASSERT_TRUE(commit_rows(plain, 2, 1, 1500));
  EXPECT_GE(watched().writes.size(), 6u);
  for (const auto& write : watched().writes) {
    EXPECT_TRUE(write.size == 24 || write.size == 4096) << write.size;
  }
  EXPECT_EQ(count_rows(db), 3);
}

TEST_P(GatheringVfs, OtherConnectionsAndProcessesSeeEveryCommit) {
  Counter other_process(path());
  ASSERT_TRUE(other_process.started());
  auto db = open_writer(path(), synchronous());
  ASSERT_TRUE(db.execute_script(schema));
  auto reader = open_plain(path());
  auto gathering_reader = open_store(path()).value();
  std::int64_t rows = 0;
  // One-page commits (whose header starts a run), several pages, many rows.
  for (const auto& [count, width] : {std::pair{1, 10}, {1, 1500}, {3, 900}, {40, 400}, {1, 10}, {2, 1800}}) {
    SCOPED_TRACE(fmt::format("{} rows of {}", count, width));
    ASSERT_TRUE(commit_rows(db, rows, count, static_cast<std::size_t>(width)));
    rows += count;
    EXPECT_EQ(count_rows(reader), rows);
    EXPECT_EQ(count_rows(gathering_reader), rows);
    EXPECT_EQ(other_process.rows(), rows);
  }
  EXPECT_EQ(other_process.finish(), 0);
  EXPECT_EQ(integrity(reader), "ok");
}

TEST_P(GatheringVfs, TransactionsPastTheCapAndSpilledPagesStayWhole) {
  WatchLogWrites watch(dir_.path());
  // A small page cache makes SQLite write pages of an open transaction to
  // the log early, and write some of them again before the commit, which
  // then rewrites the checksums of the frames after the first rewritten one.
  auto db = open_writer(path(), synchronous(), 8);
  ASSERT_TRUE(db.execute_script(schema));
  {
    auto tx = db.begin(TransactionMode::Immediate).value();
    ASSERT_TRUE(db.execute_script(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 400) "
        "INSERT INTO t (k, v, w) SELECT k, printf('%1500d', k), printf('%-1500d', k) FROM n"));
    ASSERT_TRUE(db.execute_script("UPDATE t SET w = printf('%-1400d', k) WHERE k % 7 = 0"));
    ASSERT_TRUE(tx.commit());
  }
  std::size_t largest = 0;
  std::size_t total = 0;
  bool header_rewritten = false;
  for (std::size_t i = 0; i < watched().writes.size(); ++i) {
    const auto& write = watched().writes[i];
    largest = std::max(largest, write.size);
    total += write.size;
    for (std::size_t j = 0; j < i && write.size == 24; ++j) {
      header_rewritten |= watched().writes[j].offset <= write.offset &&
                          write.offset < watched().writes[j].offset + std::int64_t(watched().writes[j].size);
    }
  }
  EXPECT_GT(total, gathering_cap);
  EXPECT_LE(largest, gathering_cap);
  EXPECT_TRUE(header_rewritten) << "the transaction did not take the path that rewrites checksums";

  auto reader = open_plain(path());
  EXPECT_EQ(count_rows(reader), 400);
  EXPECT_EQ(integrity(reader), "ok");

  // A spilling transaction that rolls back leaves its frames where the next
  // writer's go; none of them may land after that writer's. With the log
  // emptied first, the rollback reads nothing back from it.
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
            SQLITE_OK);
  {
    auto tx = db.begin(TransactionMode::Immediate).value();
    ASSERT_TRUE(db.execute_script("UPDATE t SET v = printf('%1600d', -k) WHERE k <= 40"));
  }
  auto other_writer = open_writer(path(), synchronous());
  ASSERT_TRUE(commit_rows(other_writer, 1000, 150, 1200));
  EXPECT_EQ(count_rows(db), 550);
  ASSERT_TRUE(commit_rows(db, 2000, 1, 1200));
  EXPECT_EQ(count_rows(reader), 551);
  EXPECT_EQ(integrity(reader), "ok");
  EXPECT_EQ(integrity(other_writer), "ok");
}

TEST_P(GatheringVfs, CommitsSurviveTheirProcessEndingWithoutClosing) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto db = open_writer(path(), synchronous(), 8);
    // No checkpoint after the last commit either, which would read the log.
    bool ok = db.execute_script(schema).has_value() && db.execute_script("PRAGMA wal_autocheckpoint = 0");
    for (int i = 0; i < 5 && ok; ++i) ok = commit_rows(db, 1000 + i * 2, 2, 900).has_value();
    // Last, so that nothing after it could write out what it left behind.
    ok = ok && db.execute_script(
                     "BEGIN IMMEDIATE;"
                     "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
                     "INSERT INTO t (k, v, w) SELECT k, printf('%1500d', k), printf('%-1500d', k) FROM n;"
                     "UPDATE t SET w = printf('%-1400d', k) WHERE k % 5 = 0;"
                     "COMMIT")
                   .has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto reader = open_plain(path());
  EXPECT_EQ(count_rows(reader), 310);
  EXPECT_EQ(integrity(reader), "ok");
}

TEST_P(GatheringVfs, CheckpointsAfterGatheredWrites) {
  for (const int mode : {SQLITE_CHECKPOINT_PASSIVE, SQLITE_CHECKPOINT_TRUNCATE}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const fs::path file = dir.path() / "c.db";
    auto db = open_writer(file, synchronous());
    ASSERT_TRUE(db.execute_script(schema));
    auto reader = open_plain(file);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(commit_rows(db, i * 3, 3, 700));
    EXPECT_EQ(count_rows(reader), 12);
    int frames = -1;
    int copied = -1;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(db.handle(), nullptr, mode, &frames, &copied), SQLITE_OK);
    if (mode == SQLITE_CHECKPOINT_TRUNCATE) {
      EXPECT_EQ(fs::file_size(fs::path(file.string() + "-wal")), 0u);
    } else {
      EXPECT_GT(frames, 0);
      EXPECT_EQ(copied, frames);
    }
    // The log starts again from its header.
    for (int i = 4; i < 7; ++i) {
      ASSERT_TRUE(commit_rows(db, i * 3, 3, 700));
      EXPECT_EQ(count_rows(reader), (i + 1) * 3);
    }
    EXPECT_EQ(integrity(reader), "ok");
  }
}

TEST_P(GatheringVfs, AFailedWriteFailsTheCommitAndLeavesTheDatabaseAsItWas) {
  struct Case {
    int error_number;
    int code;
  };
  for (const auto& c : {Case{EIO, SQLITE_IOERR_WRITE}, Case{ENOSPC, SQLITE_FULL}}) {
    SCOPED_TRACE(c.error_number);
    TempDir dir;
    const fs::path file = dir.path() / "f.db";
    WatchLogWrites watch(dir.path());
    auto db = open_writer(file, synchronous());
    ASSERT_TRUE(db.execute_script(schema));
    ASSERT_TRUE(commit_rows(db, 0, 2, 1500));
    auto reader = open_plain(file);

    watched().writes.clear();
    watched().fail_errno = c.error_number;
    auto failed = commit_rows(db, 2, 3, 1500);
    watched().fail_errno = 0;
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, c.code) << failed.error().message;
    ASSERT_EQ(watched().writes.size(), 1u) << "the commit's one gathered write";
    EXPECT_GT(watched().writes[0].size, frame_size);
    EXPECT_FALSE(db.in_transaction());

    EXPECT_EQ(count_rows(db), 2);
    EXPECT_EQ(count_rows(reader), 2);
    ASSERT_TRUE(commit_rows(db, 2, 3, 1500));
    EXPECT_EQ(count_rows(reader), 5);
    EXPECT_EQ(integrity(reader), "ok");
  }
}

}  // namespace
}  // namespace hub_core::store
