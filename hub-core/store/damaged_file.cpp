#include "hub-core/store/damaged_file.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <vector>

#include "hub-core/util/durable_folder.hpp"

namespace hub_core::store {
namespace {

namespace fs = std::filesystem;

struct Move {
  fs::path from;
  fs::path to;
};

}  // namespace

std::expected<fs::path, MoveAsideError> move_damaged_files_aside(const fs::path& path, std::int64_t now_ms,
                                                                 const logging::Logger& log,
                                                                 std::string_view what) {
  const fs::path folder = path.parent_path();
  std::string name = path.filename().string();
  if (name.empty()) name = "store.db";
  const fs::path moved_to = folder / fmt::format("{}.corrupt.{}", name, now_ms);
  std::vector<Move> done;
  for (const std::string_view suffix : std::array<std::string_view, 3>{"", "-wal", "-shm"}) {
    Move move{folder / fmt::format("{}{}", name, suffix),
              fs::path(fmt::format("{}{}", moved_to.string(), suffix))};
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
    log.warn(fmt::format("could not move a corrupt {} file aside", what),
             {logging::field("from", move.from.string()), logging::field("error", ec.message())});
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      std::error_code back;
      fs::rename(it->to, it->from, back);
      if (back) {
        log.warn(fmt::format("could not put a corrupt {} file back", what),
                 {logging::field("from", it->to.string()), logging::field("error", back.message())});
      }
    }
    return std::unexpected(MoveAsideError{std::move(move.from), ec.message()});
  }
  // Unsynced, the renames could be undone by a power cut under the new store.
  if (!done.empty()) {
    if (auto synced = sync_folder(folder); !synced)
      return std::unexpected(MoveAsideError{path, synced.error().message()});
  }
  return moved_to;
}

}  // namespace hub_core::store
