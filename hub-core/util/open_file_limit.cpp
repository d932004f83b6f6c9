/*
 * Raises this process's soft RLIMIT_NOFILE to its hard limit with getrlimit and setrlimit. It
 * answers the soft limit now in force, or the errno of whichever call failed.
 */
#include "hub-core/util/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

namespace hub_core {

std::expected<std::uint64_t, std::error_code> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  // If the soft limit already equals the hard limit, setrlimit is skipped.
  if (limit.rlim_cur == limit.rlim_max) return static_cast<std::uint64_t>(limit.rlim_cur);
  rlimit raised = limit;
  // Only the soft limit changes and the hard limit stays as read, which a process without
  // privileges is allowed to do.
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return static_cast<std::uint64_t>(raised.rlim_cur);
}

}  // namespace hub_core
