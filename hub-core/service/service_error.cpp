#include "hub-core/service/service_error.hpp"

namespace hub_core::service {

std::string service_error_code(const ServiceError& error) {
  struct Code {
    std::string operator()(const journal::JournalError& e) const { return journal::journal_error_code(e); }
    std::string operator()(const RenderError& e) const { return std::string(render_error_code(e)); }
    std::string operator()(const print::DiscoveryError& e) const { return print::discovery_error_code(e); }
    std::string operator()(const TaskFailed&) const { return "PRINT_TASK_FAILED"; }
  };
  return std::visit(Code{}, error.error);
}

}  // namespace hub_core::service
