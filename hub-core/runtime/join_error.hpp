// What a caller gets instead of a result when a task or a blocking-pool job
// ended without one: it threw, or it was cancelled before it finished.
#pragma once

#include <exception>
#include <string>

namespace hub_core::runtime {

struct JoinError {
  bool cancelled = false;
  // The escaped exception's text; "cancelled" for a cancelled task.
  std::string message;
};

// Reads the exception that ended a task or job. Never throws.
JoinError join_error_from(std::exception_ptr error) noexcept;

}  // namespace hub_core::runtime
