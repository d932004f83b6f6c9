#include "hub-core/util/clock.hpp"

#include <limits>

namespace hub_core {

std::int64_t unix_ms_from_time(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since.count() <= 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t retention_cutoff_ms(std::int64_t now_ms, std::int64_t retention_ms) {
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now_ms, retention_ms, &cutoff)) {
    return retention_ms > 0 ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
  }
  return cutoff;
}

std::int64_t SystemClock::now_ms() const {
  return unix_ms_from_time(std::chrono::system_clock::now());
}

ClockHandle system_clock() {
  static const ClockHandle clock = std::make_shared<SystemClock>();
  return clock;
}

namespace {

class SystemSteadyClock final : public SteadyClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

SteadyClockHandle system_steady_clock() {
  static const SteadyClockHandle clock = std::make_shared<SystemSteadyClock>();
  return clock;
}

}  // namespace hub_core
