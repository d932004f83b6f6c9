#include "hub-core/testing/fake_dns_sd.hpp"

#include <algorithm>

namespace hub_core::testing {

class FakeAdvertisement final : public platform::DnsSdAdvertisement {
 public:
  FakeAdvertisement(std::shared_ptr<FakeDnsSd> owner, platform::AdvertiseRequest request)
      : owner_(std::move(owner)), request_(std::move(request)) {}
  ~FakeAdvertisement() override { withdraw(); }
  void withdraw() override {
    if (!owner_) return;
    owner_->record_withdrawal(request_);
    owner_.reset();
  }

 private:
  std::shared_ptr<FakeDnsSd> owner_;
  platform::AdvertiseRequest request_;
};

namespace {

class FakeBrowse final : public platform::DnsSdBrowse {
 public:
  FakeBrowse(std::vector<TimedName> names, std::shared_ptr<ManualSteadyClock> clock,
             std::chrono::milliseconds cancel_time)
      : names_(std::move(names)), clock_(std::move(clock)), cancel_time_(cancel_time) {
    std::ranges::stable_sort(names_, {}, &TimedName::at);
    if (clock_) start_ = clock_->now();
  }
  ~FakeBrowse() override {
    if (clock_) clock_->advance(cancel_time_);
  }

  std::optional<std::string> next_name(std::chrono::milliseconds wait) override {
    if (!clock_) {
      if (next_ == names_.size()) return std::nullopt;
      return names_[next_++].name;
    }
    const auto now = clock_->now();
    if (next_ < names_.size()) {
      const auto arrival = start_ + names_[next_].at;
      if (arrival <= now + wait) {
        if (arrival > now) clock_->advance(arrival - now);
        return names_[next_++].name;
      }
    }
    clock_->advance(wait);
    return std::nullopt;
  }

 private:
  std::vector<TimedName> names_;
  std::shared_ptr<ManualSteadyClock> clock_;
  std::chrono::milliseconds cancel_time_;
  std::chrono::steady_clock::time_point start_;
  std::size_t next_ = 0;
};

}  // namespace

void FakeDnsSd::set_clock(std::shared_ptr<ManualSteadyClock> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void FakeDnsSd::set_names(std::vector<std::string> names) {
  std::vector<TimedName> timed;
  for (auto& name : names) timed.push_back({std::chrono::milliseconds(0), std::move(name)});
  set_timed_names(std::move(timed));
}

void FakeDnsSd::set_timed_names(std::vector<TimedName> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

void FakeDnsSd::set_resolve_time(const std::string& instance_name, std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  resolve_times_[instance_name] = time;
}

void FakeDnsSd::set_cancel_time(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  cancel_time_ = time;
}

void FakeDnsSd::set_answer(const std::string& instance_name, platform::DnsSdResolved answer) {
  std::lock_guard lock(mutex_);
  answers_[instance_name] = std::move(answer);
}

void FakeDnsSd::set_browse_error(std::string error) {
  std::lock_guard lock(mutex_);
  browse_error_ = std::move(error);
}

void FakeDnsSd::set_advertise_error(std::string error) {
  std::lock_guard lock(mutex_);
  advertise_error_ = std::move(error);
}

void FakeDnsSd::set_allow_loopback_candidates(bool allow) {
  std::lock_guard lock(mutex_);
  allow_loopback_ = allow;
}

std::vector<platform::AdvertiseRequest> FakeDnsSd::advertised() const {
  std::lock_guard lock(mutex_);
  return advertised_;
}

std::vector<platform::AdvertiseRequest> FakeDnsSd::withdrawn() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

std::size_t FakeDnsSd::live_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::vector<std::string> FakeDnsSd::resolved_names() const {
  std::lock_guard lock(mutex_);
  return resolved_names_;
}

std::vector<std::chrono::milliseconds> FakeDnsSd::resolve_limits() const {
  std::lock_guard lock(mutex_);
  return resolve_limits_;
}

std::expected<std::unique_ptr<platform::DnsSdAdvertisement>, std::string> FakeDnsSd::advertise(
    const platform::AdvertiseRequest& request) {
  std::lock_guard lock(mutex_);
  advertised_.push_back(request);
  if (!advertise_error_.empty()) return std::unexpected(advertise_error_);
  if (request.interfaces.empty()) return std::unexpected(std::string("DNS_SD_NO_INTERFACE"));
  ++live_;
  return std::make_unique<FakeAdvertisement>(shared_from_this(), request);
}

std::expected<std::unique_ptr<platform::DnsSdBrowse>, std::string> FakeDnsSd::browse() {
  std::lock_guard lock(mutex_);
  if (!browse_error_.empty()) return std::unexpected(browse_error_);
  return std::make_unique<FakeBrowse>(names_, clock_, cancel_time_);
}

std::optional<platform::DnsSdResolved> FakeDnsSd::resolve(const std::string& instance_name,
                                                          std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  resolved_names_.push_back(instance_name);
  resolve_limits_.push_back(limit);
  const auto time = resolve_times_.find(instance_name);
  if (time != resolve_times_.end()) {
    if (clock_) clock_->advance(std::min(time->second, limit));
    if (time->second > limit) return std::nullopt;
  }
  const auto it = answers_.find(instance_name);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

bool FakeDnsSd::allow_loopback_candidates() const {
  std::lock_guard lock(mutex_);
  return allow_loopback_;
}

void FakeDnsSd::record_withdrawal(const platform::AdvertiseRequest& request) {
  std::lock_guard lock(mutex_);
  withdrawn_.push_back(request);
  --live_;
}

}  // namespace hub_core::testing
