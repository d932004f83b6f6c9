// DNS-SD made up by tests, so that no test reaches the machine's daemon or the network: scripted browse
// names and resolve answers, recorded advertisements and withdrawals.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hub-core/platform/dns_sd.hpp"

namespace hub_core::testing {

class FakeDnsSd final : public platform::DnsSd, public std::enable_shared_from_this<FakeDnsSd> {
 public:
  // Scripting; call before the code under test runs or under no concurrent use of these fields.
  void set_names(std::vector<std::string> names);
  void set_answer(const std::string& instance_name, platform::DnsSdResolved answer);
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

  std::expected<std::unique_ptr<platform::DnsSdAdvertisement>, std::string> advertise(
      const platform::AdvertiseRequest& request) override;
  std::expected<std::unique_ptr<platform::DnsSdBrowse>, std::string> browse() override;
  std::optional<platform::DnsSdResolved> resolve(const std::string& instance_name,
                                                 std::chrono::milliseconds limit) override;
  bool allow_loopback_candidates() const override;
  std::string debug_text() const override { return "FakeDnsSd"; }

 private:
  friend class FakeAdvertisement;
  void record_withdrawal(const platform::AdvertiseRequest& request);

  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::map<std::string, platform::DnsSdResolved> answers_;
  std::string browse_error_;
  std::string advertise_error_;
  bool allow_loopback_ = false;
  std::vector<platform::AdvertiseRequest> advertised_;
  std::vector<platform::AdvertiseRequest> withdrawn_;
  std::vector<std::string> resolved_names_;
  std::size_t live_ = 0;
};

}  // namespace hub_core::testing
