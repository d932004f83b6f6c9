/*
 * Checks the assignment reader against both forms the record reader accepts: an object keyed by
 * field name, and an array in declared field order. It also checks the reader's error texts and
 * the persisted record's round trip through its compact written form.
 */
#include "hub-core/cloud/branch_assignment.hpp"

#include <gtest/gtest.h>

namespace hub_core::cloud {
namespace {

TEST(ReadBranchHubAssignment, ObjectAndArrayForms) {
  // Both optional members are none; each of the first three texts below must read to exactly this
  // value.
  const BranchHubAssignment none{"br-1", std::nullopt, std::nullopt, 4};
  // Missing optional keys, explicit nulls and an unknown key ("x") all read the same. The array
  // form needs every slot, nulls included. The last case pins the lowest i64 as accepted.
  const std::pair<std::string_view, BranchHubAssignment> cases[] = {
      {R"({"branchId":"br-1","assignmentRevision":4})", none},
      {R"({"branchId":"br-1","assignedHubId":null,"assignedHubName":null,"assignmentRevision":4,"x":1})",
       none},
      {R"(["br-1",null,null,4])", none},
      {R"(["br-1","hub-2","Back office",-9223372036854775808])", {"br-1", "hub-2", "Back office", INT64_MIN}},
  };
  for (const auto& [text, want] : cases) {
    auto got = read_branch_hub_assignment(text);
    // ASSERT ends the test before *got would dereference a failed result.
    ASSERT_TRUE(got) << text << ": " << got.error().text();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ReadBranchHubAssignment, Errors) {
  // Only a prefix is compared because the reader appends a position. The failures are a float for
  // an integer, one past INT64_MAX, a missing required key of either kind, a three-slot array and
  // a top-level null.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"branchId":"b","assignmentRevision":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"branchId":"b","assignmentRevision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"assignmentRevision":1})", "missing field `branchId`"},
      {R"({"branchId":"b"})", "missing field `assignmentRevision`"},
      {R"(["b",null,null])", "invalid length 3, expected struct BranchHubAssignment with 4 elements"},
      {"null", "invalid type: null, expected struct BranchHubAssignment"},
  };
  for (const auto& [text, message] : cases) {
    auto got = read_branch_hub_assignment(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().text().starts_with(message)) << text << ": " << got.error().text();
  }
}

TEST(PersistedAssignment, WritesCompactAndReadsBack) {
  // The hub name is left none so the test covers both the null in the written text and reading it
  // back as none.
  const PersistedAssignment persisted{
      "https://cloud.example.com", "biz", "br", {"br", "hub-1", std::nullopt, 7}};
  const std::string text = write_persisted_assignment_json(persisted);
  EXPECT_EQ(
      text,
      R"({"cloudOrigin":"https://cloud.example.com","businessId":"biz","branchId":"br",)"
      R"("assignment":{"branchId":"br","assignedHubId":"hub-1","assignedHubName":null,"assignmentRevision":7}})");
  auto back = read_persisted_assignment(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, persisted);

  // A required record member given as null is refused rather than read as an empty assignment.
  auto null_assignment =
      read_persisted_assignment(R"({"cloudOrigin":"o","businessId":"b","branchId":"r","assignment":null})");
  ASSERT_FALSE(null_assignment);
  EXPECT_TRUE(
      null_assignment.error().text().starts_with("invalid type: null, expected struct BranchHubAssignment"))
      << null_assignment.error().text();
  // The array form of the outer record with three of its four slots is also refused.
  EXPECT_FALSE(read_persisted_assignment(R"(["o","b","r"])"));
}

}  // namespace
}  // namespace hub_core::cloud
