// A record of the calls that decide whether a name survives a power cut:
// folders made, files and folders synced, names renamed or linked, each with
// the absolute path it acted on, in the order they completed. The C library's
// functions are replaced in the one test program that links this object (never
// put it in a library other tests link); outside a recording they only pass
// the call on. A recording can also make the sync of one path fail, as a
// dying disk or a file system that cannot sync folders would.
// Any thread; one recording at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hub_core::testing {

enum class FsCallKind { MakeFolder, Sync, Rename, Link };

struct FsCall {
  FsCallKind kind;
  std::filesystem::path path;  // the folder made, what was synced, the new name
  std::filesystem::path from;  // the old name of a rename or link
};

std::string describe(const FsCall& call);
// Every call described, a line each, for a failure's message.
std::string listing(const std::vector<FsCall>& calls);
// Whether `calls` made the folder `folder` (compared as the kernel names it).
bool made_folder(const std::vector<FsCall>& calls, const std::filesystem::path& folder);

class FsRecording {
 public:
  FsRecording();
  ~FsRecording();
  FsRecording(const FsRecording&) = delete;
  FsRecording& operator=(const FsRecording&) = delete;

  // The calls so far.
  std::vector<FsCall> calls() const;
  // Every later sync of `path` (a file or folder, made yet or not) fails with
  // `error` and syncs nothing, until the recording ends.
  void fail_syncs_of(const std::filesystem::path& path, int error);
};

// Checks on a record, each the first offence as text, or nothing.
// A folder made in `calls` whose parent is not synced after it within `calls`.
std::optional<std::string> unsynced_new_folder(const std::vector<FsCall>& calls);
// `file` came into place by rename or link of a name synced before it, and its
// folder was synced after that.
std::optional<std::string> not_durably_placed(const std::vector<FsCall>& calls,
                                              const std::filesystem::path& file);

}  // namespace hub_core::testing
