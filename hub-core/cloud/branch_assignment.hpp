// The branch hub assignment: which hub of a branch serves the branch's tills
// on the LAN, as the cloud names it in every hub-status reply, and the record
// of `branch-assignment.json` that lets a restarted hub know it before the
// first poll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "hub-core/json/record.hpp"

namespace hub_core::cloud {

struct BranchHubAssignment {
  std::string branch_id;
  std::optional<std::string> assigned_hub_id;  // none: the branch has no assigned hub
  std::optional<std::string> assigned_hub_name;
  std::int64_t assignment_revision = 0;

  bool operator==(const BranchHubAssignment&) const = default;
};

// The content of `branch-assignment.json`: the assignment and what it was
// learned under.
struct PersistedAssignment {
  std::string cloud_origin;
  std::string business_id;
  std::string branch_id;
  BranchHubAssignment assignment;

  bool operator==(const PersistedAssignment&) const = default;
};

}  // namespace hub_core::cloud

namespace hub_core {

template <>
struct json::RecordTraits<cloud::BranchHubAssignment> {
  using R = cloud::BranchHubAssignment;
  static constexpr std::string_view name = "BranchHubAssignment";
  static constexpr auto fields = std::tuple{
      json::required("branchId", &R::branch_id),
      json::optional("assignedHubId", &R::assigned_hub_id),
      json::optional("assignedHubName", &R::assigned_hub_name),
      json::required("assignmentRevision", &R::assignment_revision),
  };
};

template <>
struct json::RecordTraits<cloud::PersistedAssignment> {
  using R = cloud::PersistedAssignment;
  static constexpr std::string_view name = "PersistedAssignment";
  static constexpr auto fields = std::tuple{
      json::required("cloudOrigin", &R::cloud_origin),
      json::required("businessId", &R::business_id),
      json::required("branchId", &R::branch_id),
      json::required("assignment", &R::assignment),
  };
};

}  // namespace hub_core

namespace hub_core::cloud {

// Readers from JSON text; errors are the JSON reader's texts with position.
json::ReadResult<BranchHubAssignment> read_branch_hub_assignment(std::string_view text);
json::ReadResult<PersistedAssignment> read_persisted_assignment(std::string_view text);

// One assignment at a reader's position (the hub-status reply's member).
json::ReadResult<BranchHubAssignment> branch_hub_assignment_from_json(json::TextReader& reader);
json::ReadResult<BranchHubAssignment> branch_hub_assignment_from_value(json::Value value);

// Compact JSON in declared key order, a none written as null.
std::string write_persisted_assignment_json(const PersistedAssignment& persisted);

}  // namespace hub_core::cloud
