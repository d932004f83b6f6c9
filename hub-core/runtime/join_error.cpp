/*
 * Turns an exception_ptr into a JoinError by rethrowing it and catching by type; operation_aborted
 * counts as cancellation.
 */
#include "hub-core/runtime/join_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace hub_core::runtime {

JoinError join_error_from(std::exception_ptr error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
      if (e.code() == boost::asio::error::operation_aborted) return JoinError{true, "cancelled"};
      // Any other system_error is a failure and keeps its what() text.
      return JoinError{false, e.what()};
    } catch (const std::exception& e) {
      return JoinError{false, e.what()};
    } catch (...) {
      return JoinError{false, "unknown exception"};
    }
  } catch (...) {
    // Copying the text itself failed (out of memory).
    return JoinError{};
  }
}

}  // namespace hub_core::runtime
