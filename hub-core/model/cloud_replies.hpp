// What the cloud sends back, read from parsed JSON values only: the entries
// of the hub-status reply's lists and the two certificate replies. Reading
// checks kinds and presence; the cloud link judges the values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/model/kitchen.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::model {

struct RawBranchDevice {
  std::string device_id;
  std::string kind;
  std::string credential_hash;  // hex SHA-256 of the device token

  bool operator==(const RawBranchDevice&) const = default;
};

// A kitchen ticket the cloud wants printed, and the printer for it.
struct RawKitchenJob {
  KitchenTicket ticket;
  PrinterSummary printer;
};

struct RawPostReply {
  std::string status;
  std::optional<std::string> request_id;
  std::optional<std::string> hostname;
  std::optional<std::string> certificate_pem;
  std::optional<std::string> chain_pem;
  std::optional<std::string> not_after;

  bool operator==(const RawPostReply&) const = default;
};

struct RawGetReply {
  std::string status;
  std::optional<std::string> hostname;
  std::optional<std::string> certificate_pem;
  std::optional<std::string> chain_pem;
  std::optional<std::string> not_after;
  std::optional<std::string> error;

  bool operator==(const RawGetReply&) const = default;
};

}  // namespace hub_core::model

template <>
struct hub_core::json::RecordTraits<hub_core::model::RawBranchDevice> {
  using R = hub_core::model::RawBranchDevice;
  static constexpr std::string_view name = "RawBranchDevice";
  static constexpr auto fields = std::tuple{
      json::required("deviceId", &R::device_id),
      json::required("kind", &R::kind),
      json::required("credentialHash", &R::credential_hash),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::RawKitchenJob> {
  using R = hub_core::model::RawKitchenJob;
  static constexpr std::string_view name = "RawKitchenJob";
  static constexpr auto fields = std::tuple{
      json::required("ticket", &R::ticket),
      json::required("printer", &R::printer),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::RawPostReply> {
  using R = hub_core::model::RawPostReply;
  static constexpr std::string_view name = "RawPostReply";
  static constexpr auto fields = std::tuple{
      json::required("status", &R::status),
      json::optional("requestId", &R::request_id),  // of a pending request
      json::optional("hostname", &R::hostname),
      json::optional("certificatePem", &R::certificate_pem),
      json::optional("chainPem", &R::chain_pem),
      json::optional("notAfter", &R::not_after),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::RawGetReply> {
  using R = hub_core::model::RawGetReply;
  static constexpr std::string_view name = "RawGetReply";
  static constexpr auto fields = std::tuple{
      json::required("status", &R::status),
      json::optional("hostname", &R::hostname),
      json::optional("certificatePem", &R::certificate_pem),
      json::optional("chainPem", &R::chain_pem),
      json::optional("notAfter", &R::not_after),
      json::optional("error", &R::error),
  };
};

namespace hub_core::model {

json::ReadResult<RawBranchDevice> raw_branch_device_from_value(json::Value value);
json::ReadResult<RawKitchenJob> raw_kitchen_job_from_value(json::Value value);
json::ReadResult<RawPostReply> raw_post_reply_from_value(json::Value value);
json::ReadResult<RawGetReply> raw_get_reply_from_value(json::Value value);
std::size_t raw_post_reply_field_index(std::string_view key);
std::size_t raw_get_reply_field_index(std::string_view key);

// The readable entries of a hub-status `branchDevices` list, in list order;
// each unreadable one is logged at WARN and counted.
struct BranchDeviceList {
  std::vector<RawBranchDevice> devices;
  std::size_t skipped = 0;
};
BranchDeviceList read_branch_device_list(std::vector<json::Value> entries, const logging::Logger& log);

// The readable entries of a hub-status `kitchenPrintJobs` list, in list
// order; each unreadable one is logged at WARN and dropped.
std::vector<RawKitchenJob> read_kitchen_job_list(std::vector<json::Value> entries,
                                                 const logging::Logger& log);

// Whether an entry may enter the device allowlist: kind exactly "till" or
// "kitchen", a device id, and a 64-byte token hash.
bool branch_device_allowed(const RawBranchDevice& device);

// Not blank: something is left once Unicode white space is trimmed.
bool not_blank(std::string_view text);

// A certificate reply judged by its status, exact texts only.
struct CertOutcome {
  enum class Kind { Issued, Pending, Failed, None };
  Kind kind = Kind::None;
  std::optional<std::string> request_id;
  std::optional<std::string> hostname;
  std::optional<std::string> certificate_pem;
  std::optional<std::string> chain_pem;
  std::optional<std::string> not_after;
  std::optional<std::string> error;

  bool operator==(const CertOutcome&) const = default;
};
inline constexpr std::string_view kCloudResponseInvalid = "CLOUD_RESPONSE_INVALID";
// The reader's own text is dropped: an unreadable reply is only "CLOUD_RESPONSE_INVALID".
std::optional<CertOutcome> judge_post_reply(json::Value body);
std::optional<CertOutcome> judge_get_reply(json::Value body);

}  // namespace hub_core::model
