// Start-up of the print journal: folder, open, repair of a damaged file,
// restart fix-ups.
#include <fmt/format.h>

#include <array>
#include <system_error>
#include <vector>

#include "hub-core/journal/print_journal.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::journal {

std::expected<void, JournalError> run_start_fixups(PrintJournal& journal);

namespace {

namespace fs = std::filesystem;

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::journal");
  return logger;
}

struct Move {
  fs::path from;
  fs::path to;
};

// Moves the database and its -wal and -shm aside under one time stamp. When
// any move fails, the ones done are undone and nothing is recreated: a fresh
// database beside a stale -wal would take that log's pages for its own.
std::expected<void, JournalError> move_corrupt_files_aside(const fs::path& path, std::int64_t now_ms) {
  const fs::path folder = path.parent_path();
  std::string name = path.filename().string();
  if (name.empty()) name = "journal.db";
  std::vector<Move> done;
  for (const std::string_view suffix : std::array<std::string_view, 3>{"", "-wal", "-shm"}) {
    Move move{folder / fmt::format("{}{}", name, suffix),
              folder / fmt::format("{}.corrupt.{}{}", name, now_ms, suffix)};
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(move.from, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) {
      // Cannot tell whether it is there: treat it like a failed move.
    } else if (!present) {
      continue;
    } else {
      fs::rename(move.from, move.to, ec);
      if (!ec) {
        done.push_back(std::move(move));
        continue;
      }
    }
    log().warn("could not move a corrupt journal file aside",
               {logging::field("from", move.from.string()), logging::field("error", ec.message())});
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      std::error_code back;
      fs::rename(it->to, it->from, back);
      if (back) {
        log().warn("could not put a corrupt journal file back",
                   {logging::field("from", it->to.string()), logging::field("error", back.message())});
      }
    }
    return std::unexpected(
        JournalError::corrupt(fmt::format("could not move {} aside: {}", move.from.string(), ec.message())));
  }
  return {};
}

// Opens the file and runs the fix-ups; a file SQLite finds damaged at either
// step comes back as an error whose `is_corrupt_file` is true.
std::expected<PrintJournal, JournalError> open_and_fix(const fs::path& path, const ClockHandle& clock,
                                                       std::int64_t retention_ms) {
  auto connection = open_print_journal(path);
  if (!connection) return std::unexpected(JournalError::database(connection.error()));
  PrintJournal journal(clock, retention_ms, std::move(*connection));
  if (auto fixed = run_start_fixups(journal); !fixed) return std::unexpected(std::move(fixed.error()));
  return journal;
}

}  // namespace

std::expected<PrintJournal, JournalError> recover_print_journal(const std::filesystem::path& path,
                                                                ClockHandle clock,
                                                                std::int64_t retention_ms) {
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(JournalError::corrupt(ec.message()));
  }
  auto journal = open_and_fix(path, clock, retention_ms);
  if (journal || !journal.error().is_corrupt_file()) return journal;

  // Corruption may show at the open or only once the fix-ups read the tables;
  // either way the connection is closed by now and the file can move.
  log().warn("journal file is damaged; moving it aside and starting a new one",
             {logging::field("path", path.string()), logging::field("error", journal.error().detail)});
  if (auto moved = move_corrupt_files_aside(path, clock->now_ms()); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  return open_and_fix(path, clock, retention_ms);
}

}  // namespace hub_core::journal
