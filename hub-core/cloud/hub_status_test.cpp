/*
 * Tests the two-step reading of the cloud's hub status reply. read_raw_hub_status parses the body,
 * checks the required and typed members, and refuses anything malformed, but it keeps list entries
 * as raw values. parse_hub_status_lists then reads each kitchen job and branch device entry. It
 * drops an unreadable entry with a log line, and it counts only the dropped devices.
 */
#include "hub-core/cloud/hub_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "hub-core/util/logging.hpp"

namespace hub_core::cloud {
namespace {

// A branch device entry that has all three members the list step needs; the lists test splices it
// into a reply body.
constexpr std::string_view kDevice = R"({"deviceId":"d1","kind":"till","credentialHash":"ab"})";

TEST(ReadRawHubStatus, DefaultsAndOptionalMembers) {
  // The surrounding spaces and the unknown "extra" member, with its nested array and null, show
  // that whitespace and unknown members are accepted.
  const auto minimal = read_raw_hub_status(R"( {"hubId":"h","status":"active","extra":[1,{"x":null}]} )");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->hub_id, "h");
  EXPECT_EQ(minimal->status, "active");
  // When they are absent, revision reads as 0, kitchenPrintJobs reads as empty, and the two
  // optional members read as not present.
  EXPECT_EQ(minimal->revision, 0);
  EXPECT_TRUE(minimal->kitchen_print_jobs.empty());
  EXPECT_FALSE(minimal->branch_devices);
  EXPECT_FALSE(minimal->branch_hub_assignment);

  // An explicit null for these two members reads the same as absent. For revision and
  // kitchenPrintJobs, a null is refused instead (see RefusedBodies).
  const auto nulls =
      read_raw_hub_status(R"({"hubId":"h","status":"s","branchDevices":null,"branchHubAssignment":null})");
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_FALSE(nulls->branch_devices);
  EXPECT_FALSE(nulls->branch_hub_assignment);

  // The raw step does not judge kitchenPrintJobs entries, so both 1 and "x" are kept and size is
  // 2.
  const auto full = read_raw_hub_status(
      R"({"hubId":"h","status":"s","revision":7,"kitchenPrintJobs":[1,"x"],"branchDevices":[],)"
      R"("branchHubAssignment":{"branchId":"b","assignedHubId":"h","assignmentRevision":3}})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->revision, 7);
  EXPECT_EQ(full->kitchen_print_jobs.size(), 2u);
  ASSERT_TRUE(full->branch_devices);
  // An empty branchDevices array reads as present but empty, which is different from absent.
  EXPECT_TRUE(full->branch_devices->empty());
  ASSERT_TRUE(full->branch_hub_assignment);
  EXPECT_EQ(full->branch_hub_assignment->assignment_revision, 3);

  // A top-level array is also accepted and read by position; here its third element gives the
  // revision.
  const auto array = read_raw_hub_status(R"(["h","s",2,[],null,null])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->revision, 2);
}

TEST(ReadRawHubStatus, RefusedBodies) {
  // Each body must be refused. A null where a member has a default is refused, and so is a
  // repeated member or any text after the first value.
  const std::string_view cases[] = {
      "",
      "not json",
      "null",
      R"({"hubId":"h"})",                               // no status
      R"({"status":"s"})",                              // no hub id
      R"({"hubId":"h","status":null})",                 //
      R"({"hubId":"h","status":"s","revision":null})",  // null is not the default
      R"({"hubId":"h","status":"s","kitchenPrintJobs":null})",
      R"({"hubId":"h","status":"s","revision":1.5})",
      R"({"hubId":"h","status":"s","status":"t"})",  // duplicate
      R"({"hubId":"h","status":"s","branchDevices":{}})",
      R"({"hubId":"h","status":"s","branchHubAssignment":{"branchId":"b"}})",
      R"({"hubId":"h","status":"s"} {})",  // trailing value
      R"({"hubId":"h","status":"s")",
  };
  for (const auto body : cases) EXPECT_FALSE(read_raw_hub_status(body)) << body;
}

TEST(ParseHubStatusLists, UnreadableEntriesAreLoggedAndCounted) {
  logging::LogCapture capture;
  // The devices are d1 (readable), d2 (missing kind and credentialHash), 7 (not an object) and d3
  // (readable). The single kitchen job has a null ticket.
  auto raw = read_raw_hub_status(
      std::string(R"({"hubId":"h","status":"s","kitchenPrintJobs":[{"ticket":null}],)") +
      R"("branchDevices":[)" + std::string(kDevice) +
      R"(,{"deviceId":"d2"},7,{"deviceId":"d3","kind":"kitchen","credentialHash":"cd"}]})");
  ASSERT_TRUE(raw) << raw.error().text();
  const auto status = parse_hub_status_lists(std::move(*raw));
  // The unreadable kitchen job is dropped and logged, but it is not counted anywhere.
  EXPECT_TRUE(status.kitchen_jobs.empty());
  ASSERT_TRUE(status.branch_devices);
  ASSERT_EQ(status.branch_devices->size(), 2u);
  EXPECT_EQ((*status.branch_devices)[0].device_id, "d1");
  EXPECT_EQ((*status.branch_devices)[1].device_id, "d3");
  // d2 and 7 are counted. The readable devices keep their reply order, d1 then d3.
  EXPECT_EQ(status.unreadable_devices, 2u);
  EXPECT_EQ(capture.find("hub_core::pairing", "skipping a kitchen print job the Hub cannot read").size(), 1u);
  EXPECT_EQ(capture.find("hub_core::pairing", "skipping a branch device entry the Hub cannot read").size(),
            2u);

  auto absent = read_raw_hub_status(R"({"hubId":"h","status":"s"})");
  ASSERT_TRUE(absent);
  // An absent branchDevices stays absent through the lists step, with a count of zero.
  const auto without = parse_hub_status_lists(std::move(*absent));
  EXPECT_FALSE(without.branch_devices);
  EXPECT_EQ(without.unreadable_devices, 0u);
}

}  // namespace
}  // namespace hub_core::cloud
