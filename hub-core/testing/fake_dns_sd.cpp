#include "hub-core/testing/fake_dns_sd.hpp"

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
  explicit FakeBrowse(std::vector<std::string> names) : names_(std::move(names)) {}
  std::optional<std::string> next_name(std::chrono::milliseconds) override {
    if (next_ == names_.size()) return std::nullopt;
    return names_[next_++];
  }

 private:
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

}  // namespace

void FakeDnsSd::set_names(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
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
  return std::make_unique<FakeBrowse>(names_);
}

std::optional<platform::DnsSdResolved> FakeDnsSd::resolve(const std::string& instance_name,
                                                          std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  resolved_names_.push_back(instance_name);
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
