// Shared by the device routes' tests: the LAN state of LanStateFixture with a
// paired hub, a journal whose sealer can be held shut or made to crash, two
// listed tills and a kitchen device, and requests sent through the whole LAN
// router with a body reader that records whether it was called.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/server/lan_router.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/lan/testing/lan_state_test_support.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/print_job_body.hpp"

namespace hub_core::lan::test {

inline constexpr std::string_view kitchen_device = "3e4f5a6b-7c8d-4e9f-8a0b-1c2d3e4f5a6b";
inline constexpr std::string_view kitchen_token = "token-of-the-kitchen";

// A real sealer that can be told to wait at its next seal until opened
// (the moment a job is inside the journal's lock) or to crash.
class GateSealer final : public platform::SecretSealer {
 public:
  explicit GateSealer(std::filesystem::path key) : inner_(std::move(key)) {}

  std::expected<platform::SealedBytes, std::string> protect(
      std::span<const std::uint8_t> data, std::span<const std::uint8_t> label) const override {
    if (crash_) throw std::runtime_error("sealer crashed");
    std::unique_lock lock(mutex_);
    if (closed_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !closed_; });
    }
    lock.unlock();
    return inner_.protect(data, label);
  }
  std::expected<platform::SealedBytes, std::string> unprotect(
      std::span<const std::uint8_t> data, std::span<const std::uint8_t> label) const override {
    return inner_.unprotect(data, label);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    entered_ = false;
  }
  void wait_entered() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  void crash() { crash_ = true; }

 private:
  platform::KeyFileSecretSealer inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
  mutable bool entered_ = false;
  std::atomic<bool> crash_ = false;
};

struct Sent {
  net::Response reply;
  bool body_read = false;
  std::string body() const { return reply.body; }
};

// One request to a device route, and how it must end.
struct RouteCase {
  std::string name;
  std::string device;
  net::Headers headers;
  std::string body;
  std::string reply;  // "{status} {body}"
  bool body_read;
};

class LanRoutesFixture : public LanStateFixture {
 protected:
  LanRoutesFixture() {
    auto journal = open_action_journal_with(dir_.path() / "lan.db", clock_, default_retention_ms, sealer_);
    if (!journal) throw std::runtime_error(journal.error().display());
    state_.journal = std::make_shared<ActionJournal>(std::move(*journal));
    state_.status.journal = state_.journal;
    state_.cloud->set_credential(hub_core::testing::paired_credential());
    const std::vector<AllowedDevice> devices = {
        {std::string(device_a), sha256_digest(token_a), AllowedDeviceKind::Till},
        {std::string(device_b), sha256_digest(token_b), AllowedDeviceKind::Till},
        {std::string(kitchen_device), sha256_digest(kitchen_token), AllowedDeviceKind::Kitchen},
    };
    auto synced = sync_allowed_devices(*state_.journal, devices);
    if (!synced) throw std::runtime_error(synced.error().display());
  }

  // The headers of a till's request: origin, token and the two till headers.
  static net::Headers till_headers(std::string_view token = token_a, std::string_view till = till_1,
                                   std::string_view version = "3") {
    net::Headers headers;
    headers.add("origin", lan_origin);
    headers.add("x-device-token", token);
    headers.add("x-pos-till-id", till);
    headers.add("x-pos-assignment-version", version);
    return headers;
  }

  // The router over the same stores with a hub that holds no credential.
  net::Handler unpaired_handler() {
    LanState unpaired = state_;
    auto link = cloud::new_cloud_link(
        "http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                  dir_.path() / "unpaired" / "credential.bin",
                                  std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key")));
    if (!link) throw std::runtime_error("cloud link");
    unpaired.cloud = std::move(*link);
    return lan_router(unpaired);
  }

  static net::Headers origin_only() {
    net::Headers headers;
    headers.add("origin", lan_origin);
    return headers;
  }

  Sent send_to(const net::Handler& handler, std::string method, std::string target, net::Headers headers,
               std::string body = {}) {
    auto request =
        net::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    auto read = std::make_shared<std::atomic<bool>>(false);
    request.body_reader = [inner = std::move(request.body_reader),
                           read](std::size_t limit) -> boost::asio::awaitable<net::BodyResult> {
      read->store(true);
      co_return co_await inner(limit);
    };
    auto reply = rig_.run([](net::Handler h, net::Request r) -> boost::asio::awaitable<net::Response> {
      co_return co_await h(r);
    }(handler, std::move(request)));
    return Sent{std::move(reply), read->load()};
  }

  Sent send(std::string method, std::string target, net::Headers headers, std::string body = {}) {
    return send_to(handler_, std::move(method), std::move(target), std::move(headers), std::move(body));
  }

  // Sends each case to `/lan/v1/devices/{device}{route}`.
  void expect_replies(std::string method, std::string_view route, std::span<const RouteCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto sent = send(method, "/lan/v1/devices/" + c.device + std::string(route), c.headers, c.body);
      EXPECT_EQ(std::to_string(sent.reply.status) + " " + sent.body(), c.reply);
      EXPECT_EQ(sent.body_read, c.body_read);
    }
  }

  static std::string actions_path(std::string_view device = device_a) {
    return "/lan/v1/devices/" + std::string(device) + "/actions";
  }

  std::shared_ptr<GateSealer> sealer_ = std::make_shared<GateSealer>(dir_.path() / "keys" / "seal.key");
  net::Handler handler_;

  void SetUp() override { handler_ = lan_router(state_); }
};

// {"message": code} as the device sees it.
inline std::string message_body(std::string_view code) {
  return R"({"message":")" + std::string(code) + R"("})";
}

// A batch of actions as a body text.
inline std::string batch_text(const std::vector<json::Value>& actions) {
  json::Object body;
  body.insert_or_assign("actions", json::Value(json::Array(actions.begin(), actions.end())));
  return json::json_value_to_text(json::Value(std::move(body)));
}

}  // namespace hub_core::lan::test
