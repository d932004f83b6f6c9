// The error of every print service operation; `service_error_code` is the
// text the local API sends and the kitchen poller logs.
#pragma once

#include <string>
#include <variant>

#include "hub-core/journal/journal_error.hpp"
#include "hub-core/print/discovery.hpp"
#include "hub-core/service/render_print_job.hpp"

namespace hub_core::service {

// A blocking step, or the job's own task, ended without a result.
struct TaskFailed {};

struct ServiceError {
  std::variant<journal::JournalError, RenderError, print::DiscoveryError, TaskFailed> error;

  static ServiceError journal(journal::JournalError e) { return {std::move(e)}; }
  static ServiceError render(RenderError e) { return {std::move(e)}; }
  static ServiceError discovery(print::DiscoveryError e) { return {std::move(e)}; }
  static ServiceError task_failed() { return {TaskFailed{}}; }
};

// The wrapped error's own text, or "PRINT_TASK_FAILED".
std::string service_error_code(const ServiceError& error);

}  // namespace hub_core::service
