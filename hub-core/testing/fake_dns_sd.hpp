// DNS-SD made up by tests, so that no test reaches the machine's daemon or the network: scripted browse
// names and resolve answers, recorded advertisements and withdrawals.
//
// Without a clock every scripted name is there at once and nothing takes time. With a manual steady
// clock the fake plays a network in time: a name turns up at its offset from the browse's start, a wait
// that sees nothing moves the clock by the whole wait, a resolve and the browse's cancellation move it
// by their scripted durations (a resolve slower than its limit answers nothing).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hub-core/platform/dns_sd.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::testing {

struct TimedName {
  std::chrono::milliseconds at{0};  // after the browse started
  std::string name;
};

class FakeDnsSd final : public platform::DnsSd, public std::enable_shared_from_this<FakeDnsSd> {
 public:
  // Scripting; call before the code under test runs or under no concurrent use of these fields.
  void set_clock(std::shared_ptr<ManualSteadyClock> clock);
  void set_names(std::vector<std::string> names);  // all at offset 0
  void set_timed_names(std::vector<TimedName> names);
  void set_answer(const std::string& instance_name, platform::DnsSdResolved answer);
  void set_resolve_time(const std::string& instance_name, std::chrono::milliseconds time);
  void set_cancel_time(std::chrono::milliseconds time);
  void set_browse_error(std::string error);
  // The error the next advertise calls give; empty: they succeed.
  void set_advertise_error(std::string error);
  void set_allow_loopback_candidates(bool allow);

  // Every advertise request, successful or not, in call order.
  std::vector<platform::AdvertiseRequest> advertised() const;
  // The requests whose announcement was withdrawn, in withdrawal order.
  std::vector<platform::AdvertiseRequest> withdrawn() const;
  // Announcements made and not yet withdrawn.
  std::size_t live_count() const;
  std::vector<std::string> resolved_names() const;
  // The limit each resolve was given, in call order.
  std::vector<std::chrono::milliseconds> resolve_limits() const;

  std::expected<std::unique_ptr<platform::DnsSdAdvertisement>, std::string> advertise(
      const platform::AdvertiseRequest& request) override;
  std::expected<std::unique_ptr<platform::DnsSdBrowse>, std::string> browse() override;
  std::optional<platform::DnsSdResolved> resolve(const std::string& instance_name,
                                                 std::chrono::milliseconds limit) override;
  bool allow_loopback_candidates() const override;
  std::string TEST_debug_text() const override { return "FakeDnsSd"; }

 private:
  friend class FakeAdvertisement;
  void record_withdrawal(const platform::AdvertiseRequest& request);

  mutable std::mutex mutex_;
  std::shared_ptr<ManualSteadyClock> clock_;
  std::vector<TimedName> names_;
  std::map<std::string, platform::DnsSdResolved> answers_;
  std::map<std::string, std::chrono::milliseconds> resolve_times_;
  std::chrono::milliseconds cancel_time_{0};
  std::string browse_error_;
  std::string advertise_error_;
  bool allow_loopback_ = false;
  std::vector<platform::AdvertiseRequest> advertised_;
  std::vector<platform::AdvertiseRequest> withdrawn_;
  std::vector<std::string> resolved_names_;
  std::vector<std::chrono::milliseconds> resolve_limits_;
  std::size_t live_ = 0;
};

}  // namespace hub_core::testing
