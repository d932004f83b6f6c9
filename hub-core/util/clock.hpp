// The wall clock of the hub core as signed Unix milliseconds.
//
// Holders keep a shared handle (`ClockHandle`) and call `now_ms` whenever they
// need the time; any thread may call it at any time. Tests hand in a
// `ManualClock` to fix or step the time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace hub_core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Current time as Unix milliseconds; 0 for any time before 1970.
  virtual std::int64_t now_ms() const = 0;
};

using ClockHandle = std::shared_ptr<const Clock>;

// Unix milliseconds of a system time point: whole milliseconds since
// 1970-01-01T00:00:00Z with the sub-millisecond part dropped, 0 before it.
std::int64_t unix_ms_from_time(std::chrono::system_clock::time_point t);

// The time `retention_ms` before `now_ms`, held at the ends of the signed
// range instead of wrapping: the cutoff of a store's retention.
std::int64_t retention_cutoff_ms(std::int64_t now_ms, std::int64_t retention_ms);

// 90 days: how long the journals keep what a finished print job or a settled
// LAN action carried (printer and request, body and outcome).
inline constexpr std::int64_t default_retention_ms = 7'776'000'000;

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

ClockHandle system_clock();

// A clock that only moves when told to; safe to set from one thread while
// others read it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 0) : ms_(start_ms) {}
  std::int64_t now_ms() const override { return ms_.load(); }
  void set_ms(std::int64_t ms) { ms_.store(ms); }
  void advance_ms(std::int64_t delta) { ms_.fetch_add(delta); }

 private:
  std::atomic<std::int64_t> ms_;
};

// A monotonic clock for windows and deadlines that must not move with the
// wall clock. Any thread.
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

using SteadyClockHandle = std::shared_ptr<const SteadyClock>;

// std::chrono::steady_clock.
SteadyClockHandle system_steady_clock();

// A monotonic clock that only moves when told to; safe to step from one
// thread while others read it.
class ManualSteadyClock final : public SteadyClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks_.load()));
  }
  void advance(std::chrono::steady_clock::duration delta) { ticks_.fetch_add(delta.count()); }

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_{0};
};

}  // namespace hub_core
