// Start-up of the print journal: folder, open, repair of a damaged file,
// restart fix-ups.
#include <fmt/format.h>

#include "hub-core/journal/print_journal.hpp"
#include "hub-core/store/damaged_file.hpp"
#include "hub-core/util/durable_folder.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::journal {

std::expected<void, JournalError> run_start_fixups(PrintJournal& journal);

namespace {

namespace fs = std::filesystem;

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::journal");
  return logger;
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
    if (auto made = create_private_folders(folder); !made)
      return std::unexpected(JournalError::corrupt(made.error().message()));
  }
  auto journal = open_and_fix(path, clock, retention_ms);
  if (journal || !journal.error().is_corrupt_file()) return journal;

  // Corruption may show at the open or only once the fix-ups read the tables;
  // either way the connection is closed by now and the file can move.
  log().warn("journal file is damaged; moving it aside and starting a new one",
             {logging::field("path", path.string()), logging::field("error", journal.error().detail)});
  if (auto moved = store::move_damaged_files_aside(path, clock->now_ms(), log(), "journal"); !moved) {
    return std::unexpected(JournalError::corrupt(
        fmt::format("could not move {} aside: {}", moved.error().from.string(), moved.error().message)));
  }
  return open_and_fix(path, clock, retention_ms);
}

}  // namespace hub_core::journal
