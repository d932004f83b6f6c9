// A log event that outside peers can cause as often as they like: at most one
// line per interval, the next one counting in `suppressed` how many it stood
// for. Any thread may call `log`.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "hub-core/util/logging.hpp"

namespace hub_core::logging {

class RateLimitedLog {
 public:
  explicit RateLimitedLog(std::chrono::milliseconds interval) : interval_(interval) {}

  // Logs the event unless one went out less than the interval ago; then only
  // counts it. Whether it was logged.
  bool log(const Logger& logger, Level level, std::string_view message, std::vector<Field> fields = {});
  // The same at a given moment of the steady clock (tests step it).
  bool log_at(std::chrono::steady_clock::time_point now, const Logger& logger, Level level,
              std::string_view message, std::vector<Field> fields = {});

 private:
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t suppressed_ = 0;
};

}  // namespace hub_core::logging
