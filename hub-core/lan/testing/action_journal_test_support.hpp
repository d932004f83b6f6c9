// Shared by the action journal's tests: a journal on a temp folder with a
// manual clock and a sealer whose key lives there too, valid actions to vary,
// and a second connection for looking at raw rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hub-core/cloud/secret.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::lan::test {

inline constexpr std::int64_t start_ms = 1'718'000'000'000;
inline constexpr std::string_view device_a = "0f8e2a64-5b1c-4d3e-9a7f-6c2b1d0e4f35";
inline constexpr std::string_view device_b = "7c1d9e20-3a4b-4c5d-8e6f-a1b2c3d4e5f6";
inline constexpr std::string_view till_1 = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
inline constexpr std::string_view till_2 = "9d8c7b6a-5f4e-4d3c-9b2a-1f0e9d8c7b6a";
inline constexpr std::string_view token_a = "token-of-device-a";
inline constexpr std::string_view token_b = "token-of-device-b";

// Records a test failure when the result holds an error, then calls value(). On an error that call
// throws std::bad_expected_access, which ends the test. For void it returns nothing.
template <typename T>
T expect_ok(std::expected<T, ActionJournalError> result) {
  EXPECT_TRUE(result.has_value()) << result.error().display();
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// Fills the last group of a UUID-shaped id with n padded to 12 digits, so 7 gives
// "00000000-0000-4000-8000-000000000007". The 40-byte buffer holds the 36 characters and the
// terminator.
inline std::string action_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Hashes "fingerprint n", so the same n always gives the same fingerprint and different n give
// different ones.
inline std::string fingerprint_of(int n) {
  std::string text = sha256_digest("fingerprint " + std::to_string(n));
  return text;
}

// A valid posted object; tests change what they need.
inline json::Value action_object(int n, std::int64_t sequence, std::string_view device = device_a,
                                 std::string_view till = till_1, std::int64_t version = 3) {
  json::Object object;
  object.insert_or_assign("id", json::Value(action_id(n)));
  object.insert_or_assign("deviceId", json::Value(device));
  object.insert_or_assign("tillId", json::Value(till));
  object.insert_or_assign("assignmentVersion", json::Value(version));
  object.insert_or_assign("sequence", json::Value(sequence));
  object.insert_or_assign("type", json::Value("sale.create"));
  object.insert_or_assign("schemaVersion", json::Value(1));
  object.insert_or_assign("staffId", json::Value(nullptr));
  object.insert_or_assign("catalogVersion", json::Value(4));
  object.insert_or_assign("settingsVersion", json::Value(0));
  object.insert_or_assign("predecessorIds", json::Value(json::Array{}));
  json::Object payload;
  payload.insert_or_assign("totalPiastres", json::Value(12500));
  payload.insert_or_assign("note", json::Value("\u0634\u0627\u064a"));
  object.insert_or_assign("payload", json::Value(std::move(payload)));
  object.insert_or_assign("fingerprint", json::Value(fingerprint_of(n)));
  object.insert_or_assign("deviceTime", json::Value("2024-05-01T10:00:00.000Z"));
  object.insert_or_assign("businessDate", json::Value("2024-05-01"));
  return json::Value(std::move(object));
}

// The record of `action_object`, with its body set as given.
inline QueuedAction queued(json::Value body) {
  const json::Object& object = body.as_object();
  QueuedAction action;
  action.id = object.find("id")->as_string();
  action.action_type = object.find("type")->as_string();
  action.till_id = object.find("tillId")->as_string();
  action.fingerprint = object.find("fingerprint")->as_string();
  action.sequence = static_cast<std::int64_t>(object.find("sequence")->as_u64());
  action.assignment_version = static_cast<std::int64_t>(object.find("assignmentVersion")->as_u64());
  action.body = std::move(body);
  return action;
}

inline QueuedAction queued(int n, std::int64_t sequence, std::string_view device = device_a,
                           std::string_view till = till_1) {
  return queued(action_object(n, sequence, device, till));
}

// A sealer that crashes: an operation that ends abnormally under the journal's lock.
class ThrowingSealer final : public platform::SecretSealer {
 public:
  std::expected<platform::SealedBytes, std::string> protect(std::span<const std::uint8_t>,
                                                            std::span<const std::uint8_t>) const override {
    throw std::runtime_error("sealer crashed");
  }
  std::expected<platform::SealedBytes, std::string> unprotect(std::span<const std::uint8_t>,
                                                              std::span<const std::uint8_t>) const override {
    throw std::runtime_error("sealer crashed");
  }
};

class ActionJournalTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order, so dir_ exists before sealer_ builds its key path
  // inside it. journal_ is declared after both, so it is destroyed first.
  testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(start_ms);
  std::shared_ptr<platform::KeyFileSecretSealer> sealer_ =
      std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "keys" / "seal.key");
  std::optional<ActionJournal> journal_;

  std::filesystem::path db_path() const { return dir_.path() / "data" / "lan.db"; }

  // Opens the journal lazily on first use, so a test can instead call open() itself, for example
  // with a different sealer.
  ActionJournal& journal() {
    if (!journal_) journal_.emplace(open());
    return *journal_;
  }

  // A null sealer means the fixture's key-file sealer. If opening fails, the failure is recorded
  // and value() then throws.
  ActionJournal open(std::shared_ptr<const platform::SecretSealer> sealer = nullptr) {
    auto opened = open_action_journal_with(db_path(), clock_, default_retention_ms,
                                           sealer ? std::move(sealer) : sealer_);
    if (!opened) ADD_FAILURE() << opened.error().display();
    return std::move(opened.value());
  }

  // Device A as a till with token A, device B as a till with token B.
  void allow_both() {
    // Only SHA-256 digests of the tokens are stored, while append() later sends the plain tokens.
    const std::vector<AllowedDevice> devices = {
        {std::string(device_a), sha256_digest(token_a), AllowedDeviceKind::Till},
        {std::string(device_b), sha256_digest(token_b), AllowedDeviceKind::Till},
    };
    expect_ok(sync_allowed_devices(journal(), devices));
  }

  // Defaults to device A with its own token, which matches what allow_both() registers.
  AppendOutcome append(std::vector<QueuedAction> actions, std::string_view device = device_a,
                       std::string_view token = token_a) {
    return expect_ok(append_actions(journal(), device, token, actions));
  }

  // A second connection on the same file.
  store::Connection raw() { return store::open_store(db_path()).value(); }

  // Opens a fresh connection on each call, expects at least one row, and returns the first column
  // of the first row.
  std::int64_t query_int(const std::string& sql) {
    auto connection = raw();
    auto statement = connection.prepare(sql).value();
    EXPECT_TRUE(statement.step().value()) << sql;
    return statement.read_int64(0).value();
  }

  // Runs the script on its own fresh connection and records a failure with the SQL if it errors.
  void exec(const std::string& sql) { EXPECT_TRUE(raw().execute_script(sql).has_value()) << sql; }
};

}  // namespace hub_core::lan::test
