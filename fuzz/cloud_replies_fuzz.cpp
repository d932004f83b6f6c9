// What the cloud sends back: the pairing reply (a credential), the two
// certificate replies, and the hub-status reply's assignment and lists. A
// credential that reads must write back to text that reads to the same one;
// a hub-status reply that reads keeps or counts every entry of its lists.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/cloud/branch_assignment.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/cloud/hub_status.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/model/cloud_replies.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

std::vector<json::Value> list_member(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_array() ? v->as_array() : std::vector<json::Value>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const logging::Logger log("fuzz::cloud_replies");

  if (auto credential = cloud::read_credential(text)) {
    auto again = cloud::read_credential(cloud::write_credential_json(*credential));
    check(again && *again == *credential);
  }
  (void)cloud::read_branch_hub_assignment(text);
  (void)cloud::read_persisted_assignment(text);
  if (auto raw = cloud::read_raw_hub_status(text)) {
    const std::size_t jobs_sent = raw->kitchen_print_jobs.size();
    const std::optional<std::size_t> devices_sent =
        raw->branch_devices ? std::optional(raw->branch_devices->size()) : std::nullopt;
    const auto status = cloud::parse_hub_status_lists(std::move(*raw));
    check(status.kitchen_jobs.size() <= jobs_sent);
    check(status.branch_devices.has_value() == devices_sent.has_value());
    if (devices_sent) check(status.branch_devices->size() + status.unreadable_devices == *devices_sent);
  }

  auto value = json::parse_json(text);
  if (!value) return 0;
  (void)model::judge_post_reply(*value);
  (void)model::judge_get_reply(*value);
  if (value->is_object()) {
    const json::Object& status = value->as_object();
    auto devices = model::read_branch_device_list(list_member(status, "branchDevices"), log);
    for (const auto& device : devices.devices) (void)model::branch_device_allowed(device);
    (void)model::read_kitchen_job_list(list_member(status, "kitchenPrintJobs"), log);
    if (const json::Value* assignment = status.find("branchHubAssignment"))
      (void)cloud::branch_hub_assignment_from_value(*assignment);
  }
  return 0;
}
