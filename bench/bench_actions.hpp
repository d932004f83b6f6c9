// LAN actions as the benchmarks post them: ids in the UUID shape, devices
// with their tokens, and a three-line sale of about 700 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "hub-core/json/value.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/store/queued_action.hpp"

namespace hub_core::bench {

using lan::QueuedAction;
using lan::sha256_digest;

inline std::string uuid(std::int64_t n, int family) {
  char text[64];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012lld", family, static_cast<long long>(n));
  return text;
}

inline std::string device_id(int n) {
  return uuid(n, 0xdee);
}

inline std::string device_token(int n) {
  return "bench-token-" + std::to_string(n);
}

// The till every benchmark action is rung up on.
inline std::string action_till_id() {
  return uuid(1, 0x7111);
}

// A sale of three lines, about 700 bytes as compact text.
inline json::Value action_body(const std::string& id, const std::string& device, std::int64_t sequence) {
  json::Object object;
  object.insert_or_assign("id", json::Value(id));
  object.insert_or_assign("deviceId", json::Value(device));
  object.insert_or_assign("tillId", json::Value(action_till_id()));
  object.insert_or_assign("assignmentVersion", json::Value(3));
  object.insert_or_assign("sequence", json::Value(sequence));
  object.insert_or_assign("type", json::Value("sale.create"));
  object.insert_or_assign("schemaVersion", json::Value(1));
  object.insert_or_assign("staffId", json::Value(uuid(5, 0x57af)));
  object.insert_or_assign("catalogVersion", json::Value(41));
  object.insert_or_assign("settingsVersion", json::Value(7));
  object.insert_or_assign("predecessorIds", json::Value(json::Array{}));
  json::Array lines;
  for (int i = 0; i < 3; ++i) {
    json::Object line;
    line.insert_or_assign("productId", json::Value(uuid(i, 0x9a0d)));
    line.insert_or_assign("name",
                          json::Value("\u0634\u0627\u064a \u0628\u0627\u0644\u0646\u0639\u0646\u0627\u0639"));
    line.insert_or_assign("quantity", json::Value(2));
    line.insert_or_assign("unitPiastres", json::Value(1250));
    lines.emplace_back(std::move(line));
  }
  json::Object payload;
  payload.insert_or_assign("lines", json::Value(std::move(lines)));
  payload.insert_or_assign("totalPiastres", json::Value(7500));
  object.insert_or_assign("payload", json::Value(std::move(payload)));
  object.insert_or_assign("fingerprint", json::Value(sha256_digest(id)));
  object.insert_or_assign("deviceTime", json::Value("2025-10-09T10:00:00.000Z"));
  object.insert_or_assign("businessDate", json::Value("2025-10-09"));
  return json::Value(std::move(object));
}

inline QueuedAction queued(std::int64_t n, const std::string& device, std::int64_t sequence) {
  QueuedAction action;
  action.id = uuid(n, 0xac7);
  action.action_type = "sale.create";
  action.till_id = action_till_id();
  action.fingerprint = sha256_digest(action.id);
  action.sequence = sequence;
  action.assignment_version = 3;
  action.body = action_body(action.id, device, sequence);
  return action;
}

}  // namespace hub_core::bench
