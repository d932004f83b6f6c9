// The process's limit on open files. Raising the soft limit to the hard one
// at start lets the servers' connection caps, not the descriptor table, bound
// what clients can hold open. Call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace hub_core {

// Answers the soft limit now in force, or why it could not be raised.
std::expected<std::uint64_t, std::error_code> raise_open_file_limit();

}  // namespace hub_core
