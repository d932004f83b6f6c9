/*
 * Runs an io_context on the calling thread and re-enters it after any exception escapes a handler,
 * logging each one.
 */
#include "hub-core/runtime/io_thread.hpp"

#include <exception>

#include "hub-core/util/logging.hpp"

namespace hub_core::runtime {

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::runtime");
  return logger;
}

}  // namespace

void run_io_thread(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      // A normal return means the context stopped or ran out of work, so the loop ends.
      return;
    } catch (const std::exception& e) {
      log().error("io thread caught an exception; serving on", {logging::field("error", e.what())});
    } catch (...) {
      log().error("io thread caught an exception; serving on", {logging::field("error", "unknown")});
    }
  }
}

}  // namespace hub_core::runtime
