// The hub status reply of the cloud poll: the body as read (`RawHubStatus`,
// its two lists kept as JSON values) and the reply once their entries are read
// (`HubStatus`), an unreadable entry logged and left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/cloud/branch_assignment.hpp"
#include "hub-core/json/record.hpp"
#include "hub-core/json/value.hpp"
#include "hub-core/model/cloud_replies.hpp"

namespace hub_core::cloud {

struct RawHubStatus {
  std::string hub_id;
  std::string status;
  std::int64_t revision = 0;
  std::vector<json::Value> kitchen_print_jobs;
  std::optional<std::vector<json::Value>> branch_devices;
  std::optional<BranchHubAssignment> branch_hub_assignment;
};

struct HubStatus {
  std::string hub_id;
  std::string status;
  std::int64_t revision = 0;
  std::vector<model::RawKitchenJob> kitchen_jobs;
  std::optional<std::vector<model::RawBranchDevice>> branch_devices;
  std::optional<BranchHubAssignment> branch_hub_assignment;
  std::size_t unreadable_devices = 0;  // `branchDevices` entries the reader refused
};

}  // namespace hub_core::cloud

namespace hub_core {

template <>
struct json::RecordTraits<cloud::RawHubStatus> {
  using R = cloud::RawHubStatus;
  static constexpr std::string_view name = "RawHubStatus";
  static constexpr auto fields = std::tuple{
      json::required("hubId", &R::hub_id),
      json::required("status", &R::status),
      json::defaulted("revision", &R::revision),
      json::defaulted("kitchenPrintJobs", &R::kitchen_print_jobs),
      json::optional("branchDevices", &R::branch_devices),
      json::optional("branchHubAssignment", &R::branch_hub_assignment),
  };
};

}  // namespace hub_core

namespace hub_core::cloud {

// The whole body: one JSON object (or array in key order) with white space
// around it and nothing else.
json::ReadResult<RawHubStatus> read_raw_hub_status(std::string_view body);

// Reads the entries of both lists in reply order; refused entries are logged
// at WARN under "hub_core::pairing" and left out, devices counted.
HubStatus parse_hub_status_lists(RawHubStatus raw);

}  // namespace hub_core::cloud
