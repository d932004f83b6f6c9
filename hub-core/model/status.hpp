// Status records of the hub's services as the health, live-view and action
// status replies carry them. Each becomes a JSON value whose keys come out
// sorted; every key is always written, a none as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/model/enums.hpp"
#include "hub-core/model/live.hpp"

namespace hub_core::model {

// The LAN certificate as one health reply sees it.
struct CertStatus {
  std::optional<std::string> hostname;
  // Required in the field table, so it is written even at its default None, which renders as
  // "none".
  CertStatusKind status = CertStatusKind::None;
  std::optional<std::string> not_after;
  std::optional<std::string> last_error;

  // Defaulted equality compares every member in declaration order, the optional ones included.
  bool operator==(const CertStatus&) const = default;
};

// Four counters, all required, written under camelCase keys; the full 64-bit range is kept, so
// UINT64_MAX renders as 18446744073709551615.
struct ActionCounts {
  std::uint64_t on_hub = 0;
  std::uint64_t relayed = 0;
  std::uint64_t refused = 0;
  std::uint64_t conflict = 0;

  bool operator==(const ActionCounts&) const = default;
};

// Brace initialisation follows member order, so LiveCounts{4, 3} means tills_reporting 4 and
// fresh_count 3; reordering these members changes the meaning of every such initialiser.
struct LiveCounts {
  std::uint64_t tills_reporting = 0;
  std::uint64_t fresh_count = 0;

  bool operator==(const LiveCounts&) const = default;
};

struct AdvertisingStatus {
  bool advertising = false;
  std::optional<std::string> advertised_ipv4;
  // A 16-bit port, written as a plain number such as 43211 when set.
  std::optional<std::uint16_t> advertised_port;
  std::optional<std::string> last_error;

  bool operator==(const AdvertisingStatus&) const = default;
};

// The relay's progress as the health replies show it.
struct RelayStatus {
  std::optional<std::string> last_contact_at;
  std::optional<std::string> last_settled_at;
  std::optional<std::string> last_error;
  // Required, so it is written as a number even at zero; its whole 32-bit range up to 4294967295
  // survives.
  std::uint32_t consecutive_failures = 0;

  bool operator==(const RelayStatus&) const = default;
};

struct BranchLiveView {
  std::string generated_at;  // format_utc_ms of the clock's time
  // Each till is laid out by LiveTillView's own record table and nested as an object in this
  // array; no tills gives [].
  std::vector<LiveTillView> tills;

  bool operator==(const BranchLiveView&) const = default;
};

// One LAN action as the action journal holds it.
struct ActionStatus {
  std::string id;
  ActionState status = ActionState::OnHub;
  std::optional<std::string> error_code;
  // Any JSON value, held as parsed; on output its object keys are sorted at every depth, like the
  // record's own keys.
  std::optional<json::Value> outcome;

  bool operator==(const ActionStatus&) const = default;
};

}  // namespace hub_core::model

// Field table that json::to_value walks for CertStatus; the name is the one that read errors quote
// after "struct".
template <>
struct hub_core::json::RecordTraits<hub_core::model::CertStatus> {
  using R = hub_core::model::CertStatus;
  static constexpr std::string_view name = "CertStatus";
  // Each entry pairs a wire key with a member; required entries bind plain members and optional
  // ones bind std::optional members. Renaming a key changes the JSON text this record produces.
  static constexpr auto fields = std::tuple{
      json::optional("hostname", &R::hostname),
      json::required("status", &R::status),
      json::optional("notAfter", &R::not_after),
      json::optional("lastError", &R::last_error),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::ActionCounts> {
  using R = hub_core::model::ActionCounts;
  static constexpr std::string_view name = "ActionCounts";
  // All four counters are required, so a zero count is still written.
  static constexpr auto fields = std::tuple{
      json::required("onHub", &R::on_hub),
      json::required("relayed", &R::relayed),
      json::required("refused", &R::refused),
      json::required("conflict", &R::conflict),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::LiveCounts> {
  using R = hub_core::model::LiveCounts;
  static constexpr std::string_view name = "LiveCounts";
  static constexpr auto fields = std::tuple{
      json::required("tillsReporting", &R::tills_reporting),
      json::required("freshCount", &R::fresh_count),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::AdvertisingStatus> {
  using R = hub_core::model::AdvertisingStatus;
  static constexpr std::string_view name = "AdvertisingStatus";
  static constexpr auto fields = std::tuple{
      json::required("advertising", &R::advertising),
      json::optional("advertisedIpv4", &R::advertised_ipv4),
      json::optional("advertisedPort", &R::advertised_port),
      json::optional("lastError", &R::last_error),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::RelayStatus> {
  using R = hub_core::model::RelayStatus;
  static constexpr std::string_view name = "RelayStatus";
  // Declared order differs from output order: to_value sorts the keys, so consecutiveFailures
  // comes out first.
  static constexpr auto fields = std::tuple{
      json::optional("lastContactAt", &R::last_contact_at),
      json::optional("lastSettledAt", &R::last_settled_at),
      json::optional("lastError", &R::last_error),
      json::required("consecutiveFailures", &R::consecutive_failures),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::BranchLiveView> {
  using R = hub_core::model::BranchLiveView;
  static constexpr std::string_view name = "BranchLiveView";
  static constexpr auto fields = std::tuple{
      json::required("generatedAt", &R::generated_at),
      json::required("tills", &R::tills),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::ActionStatus> {
  using R = hub_core::model::ActionStatus;
  static constexpr std::string_view name = "ActionStatus";
  // id and status are required; status renders as the ActionState wire text, such as "on_hub" or
  // "refused".
  static constexpr auto fields = std::tuple{
      json::required("id", &R::id),
      json::required("status", &R::status),
      json::optional("errorCode", &R::error_code),
      json::optional("outcome", &R::outcome),
  };
};

namespace hub_core::model {

// Two spellings of one conversion; both give the same value.
json::Value serialize_cert_status(const CertStatus& status);
json::Value cert_status_to_value(CertStatus status);
// The same text that appears as the status key of a serialized CertStatus, for example "expiring"
// for Expiring.
std::string_view cert_status_kind_text(CertStatusKind kind);
// None becomes the JSON null.
json::Value action_counts_to_value(const std::optional<ActionCounts>& counts);
// Same null rule as action_counts_to_value.
json::Value live_counts_to_value(const std::optional<LiveCounts>& counts);
json::Value advertising_status_to_value(const AdvertisingStatus& status);
json::Value relay_status_to_value(const RelayStatus& status);
json::Value branch_live_view_to_value(const BranchLiveView& view);
json::Value action_status_to_value(const ActionStatus& status);
// A JSON array holding one object per action, in the vector's order.
json::Value action_status_list_to_value(const std::vector<ActionStatus>& list);

}  // namespace hub_core::model
