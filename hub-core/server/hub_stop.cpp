/*
 * Gives a stopping hub core until stop_began plus limit for its blocking-pool jobs and logs a
 * warning if any outlive that deadline. It then flushes output and ends the process through
 * std::_Exit.
 */
#include "hub-core/server/hub_stop.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "hub-core/util/logging.hpp"

namespace hub_core::server {

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::server");
  return logger;
}

}  // namespace

void exit_after_stop(runtime::BlockingPool& pool, std::chrono::steady_clock::time_point stop_began,
                     std::chrono::milliseconds limit, int exit_code) {
  if (!pool.wait_idle_until(stop_began + limit)) {
    log().warn(fmt::format("hub core did not stop within {} s; exiting anyway",
                           std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  std::cout.flush();
  std::cerr.flush();
  // std::_Exit need not flush stdio, so buffered output, including any warning, is flushed by hand
  // first.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace hub_core::server
