/*
 * Turns parsed JSON values from the cloud into typed replies through the record traits. The device
 * and kitchen-job list readers skip entries they cannot read, logging each one, and only the
 * device reader counts its skips. branch_device_allowed then filters device entries. The two
 * certificate judges map a reply's exact status text to a CertOutcome, or to nullopt when the
 * status is unknown or a needed field is absent or blank.
 */
#include "hub-core/model/cloud_replies.hpp"

#include "hub-core/util/text.hpp"

namespace hub_core::model {

json::ReadResult<RawBranchDevice> raw_branch_device_from_value(json::Value value) {
  return json::from_value<RawBranchDevice>(std::move(value));
}
json::ReadResult<RawKitchenJob> raw_kitchen_job_from_value(json::Value value) {
  return json::from_value<RawKitchenJob>(std::move(value));
}
json::ReadResult<RawPostReply> raw_post_reply_from_value(json::Value value) {
  return json::from_value<RawPostReply>(std::move(value));
}
json::ReadResult<RawGetReply> raw_get_reply_from_value(json::Value value) {
  return json::from_value<RawGetReply>(std::move(value));
}
std::size_t raw_post_reply_field_index(std::string_view key) {
  return json::field_index<RawPostReply>(key);
}
std::size_t raw_get_reply_field_index(std::string_view key) {
  return json::field_index<RawGetReply>(key);
}

// An unreadable entry never fails the list. It is logged, counted in `skipped` and left out, and
// the order of the rest is kept.
BranchDeviceList read_branch_device_list(std::vector<json::Value> entries, const logging::Logger& log) {
  BranchDeviceList out;
  out.devices.reserve(entries.size());
  for (auto& entry : entries) {
    auto device = raw_branch_device_from_value(std::move(entry));
    if (!device) {
      ++out.skipped;
      log.warn("skipping a branch device entry the Hub cannot read",
               {logging::field("error", device.error().text())});
      continue;
    }
    out.devices.push_back(std::move(*device));
  }
  return out;
}

std::vector<RawKitchenJob> read_kitchen_job_list(std::vector<json::Value> entries,
                                                 const logging::Logger& log) {
  std::vector<RawKitchenJob> out;
  out.reserve(entries.size());
  // Unlike the device list, dropped jobs are not counted.
  for (auto& entry : entries) {
    auto job = raw_kitchen_job_from_value(std::move(entry));
    if (!job) {
      log.warn("skipping a kitchen print job the Hub cannot read",
               {logging::field("error", job.error().text())});
      continue;
    }
    out.push_back(std::move(*job));
  }
  return out;
}

bool branch_device_allowed(const RawBranchDevice& device) {
  // The comparisons are exact, so "Till" is refused. The hash is checked by length only, so any 64
  // characters pass without a hex check.
  return (device.kind == "till" || device.kind == "kitchen") && !device.device_id.empty() &&
         device.credential_hash.size() == 64;
}

bool not_blank(std::string_view text) {
  return !trim_white_space(text).empty();
}

namespace {

// The text must be present with something left after trimming, so an absent value, "" and "  " all
// fail.
bool usable(const std::optional<std::string>& text) {
  return text && not_blank(*text);
}

}  // namespace

// A POST reply becomes Issued only with status "issued" and a usable certificate. It becomes
// Pending only with status "pending" and a usable request id. For example, "issued" with a blank
// certificatePem gives nullopt.
std::optional<CertOutcome> judge_post_reply(json::Value body) {
  auto reply = raw_post_reply_from_value(std::move(body));
  if (!reply) return std::nullopt;
  CertOutcome out;
  if (reply->status == "issued" && usable(reply->certificate_pem)) {
    out.kind = CertOutcome::Kind::Issued;
    out.certificate_pem = std::move(reply->certificate_pem);
    out.hostname = std::move(reply->hostname);
    out.chain_pem = std::move(reply->chain_pem);
    out.not_after = std::move(reply->not_after);
    return out;
  }
  if (reply->status == "pending" && usable(reply->request_id)) {
    out.kind = CertOutcome::Kind::Pending;
    out.request_id = std::move(reply->request_id);
    return out;
  }
  return std::nullopt;
}

// Unlike the POST reply, the hostname is kept for every kind and "pending" needs no request id.
// "failed" takes the error as given, even when it is absent.
std::optional<CertOutcome> judge_get_reply(json::Value body) {
  auto reply = raw_get_reply_from_value(std::move(body));
  if (!reply) return std::nullopt;
  CertOutcome out;
  out.hostname = std::move(reply->hostname);
  if (reply->status == "pending") {
    out.kind = CertOutcome::Kind::Pending;
  } else if (reply->status == "issued" && usable(reply->certificate_pem)) {
    out.kind = CertOutcome::Kind::Issued;
    out.certificate_pem = std::move(reply->certificate_pem);
    out.chain_pem = std::move(reply->chain_pem);
    out.not_after = std::move(reply->not_after);
  } else if (reply->status == "failed") {
    out.kind = CertOutcome::Kind::Failed;
    out.error = std::move(reply->error);
  } else if (reply->status == "none") {
    out.kind = CertOutcome::Kind::None;
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace hub_core::model
