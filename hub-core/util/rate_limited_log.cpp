/*
 * Applies the one-line-per-interval rule. log reads the steady clock and defers to log_at. log_at
 * decides under the mutex whether to emit and collects the count of dropped events, then logs
 * after releasing the lock.
 */
#include "hub-core/util/rate_limited_log.hpp"

namespace hub_core::logging {

bool RateLimitedLog::log(const Logger& logger, Level level, std::string_view message,
                         std::vector<Field> fields) {
  return log_at(std::chrono::steady_clock::now(), logger, level, message, std::move(fields));
}

bool RateLimitedLog::log_at(std::chrono::steady_clock::time_point now, const Logger& logger, Level level,
                            std::string_view message, std::vector<Field> fields) {
  std::uint64_t suppressed = 0;
  {
    std::lock_guard lock(mutex_);
    // The first call always logs because logged_ starts false. After that, an event less than
    // interval_ after the last logged one is only counted. Example: with a 10 s interval, events
    // at 0, 1, 9 and 10 s log only at 0 and 10.
    if (logged_ && now - last_ < interval_) {
      ++suppressed_;
      return false;
    }
    logged_ = true;
    last_ = now;
    // Reading and zeroing the count in one locked step means each suppressed event is reported
    // exactly once.
    suppressed = suppressed_;
    suppressed_ = 0;
  }
  if (suppressed != 0) fields.push_back(field("suppressed", suppressed));
  // This runs after the lock is released, so threads waiting on mutex_ never wait on the logger as
  // well.
  logger.log(level, message, fields);
  return true;
}

}  // namespace hub_core::logging
