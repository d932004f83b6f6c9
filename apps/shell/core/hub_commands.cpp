#include "apps/shell/core/hub_commands.hpp"

#include <fmt/format.h>

#include "apps/shell/core/hub_client.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/util/text.hpp"

namespace tavro_hub {

namespace json = hub_core::json;

namespace {

constexpr std::size_t kMaxPairingCodeBytes = 64;
constexpr std::size_t kMaxJobIdBytes = 128;

HubRequest request_to(HubController& hub, std::string origin, std::string method, std::string path,
                      std::chrono::milliseconds timeout, const json::Value* body = nullptr) {
  HubRequest request;
  request.timeout = timeout;
  request.addr = hub.listen();
  request.origin = std::move(origin);
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = body;
  return request;
}

json::Value one_member(std::string key, std::string value) {
  json::Object object;
  object.insert_or_assign(std::move(key), json::Value(std::move(value)));
  return json::Value(std::move(object));
}

CommandAnswer answer_object(const HubReply& reply) {
  if (!reply) return std::unexpected(reply.error());
  return json::json_value_to_text(*reply);
}

// The reply's array member `key`, its first `limit` elements; an absent or
// other-typed member is an empty array.
CommandAnswer answer_array_member(const HubReply& reply, std::string_view key, std::size_t limit) {
  if (!reply) return std::unexpected(reply.error());
  json::Array out;
  const json::Value* member = reply->is_object() ? reply->as_object().find(key) : nullptr;
  if (member != nullptr && member->is_array()) {
    for (const json::Value& element : member->as_array()) {
      if (out.size() == limit) break;
      out.push_back(element);
    }
  }
  return json::json_value_to_text(json::Value(std::move(out)));
}

}  // namespace

std::optional<std::string> checked_pairing_code(std::string_view code) {
  const std::string_view trimmed = hub_core::trim_white_space(code);
  if (trimmed.empty() || trimmed.size() > kMaxPairingCodeBytes) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> checked_job_id(std::string_view id) {
  const std::string_view trimmed = hub_core::trim_white_space(id);
  if (trimmed.empty() || trimmed.size() > kMaxJobIdBytes) return std::nullopt;
  for (const char c : trimmed) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return std::nullopt;
  }
  return std::string(trimmed);
}

boost::asio::awaitable<CommandAnswer> hub_status(HubController& hub, HubCommandTimeouts timeouts) {
  const HubStatus status = co_await hub.status();
  HubStatusView view;
  view.state = std::string(hub_state_name(status.kind));
  view.addr = fmt::format("{}:{}", hub.listen().address().to_string(), hub.listen().port());
  view.detail = status.failed_detail;
  view.owns_loopback = status.kind == HubStateKind::Running;
  if (status.kind == HubStateKind::Running || status.kind == HubStateKind::PortInUse) {
    std::string origin = co_await hub.current_hub_origin();
    auto request = request_to(hub, std::move(origin), "GET", "/health", timeouts.status);
    HubReply reply = co_await call_hub_api(std::move(request));
    if (reply) view.health = std::move(*reply);
  }
  co_return json::to_json_text(view);
}

boost::asio::awaitable<CommandAnswer> hub_pair(HubController& hub, std::string code,
                                               HubCommandTimeouts timeouts) {
  auto trimmed = checked_pairing_code(code);
  if (!trimmed) co_return std::unexpected(std::string("PAIRING_CODE_REQUIRED"));
  // The code is a secret: it goes only to a hub core of this process, never to
  // another program that may hold the port.
  const HubStatus status = co_await hub.status();
  if (status.kind != HubStateKind::Running) co_return std::unexpected(std::string("HUB_UNREACHABLE"));
  const json::Value body = one_member("code", std::move(*trimmed));
  std::string origin = co_await hub.current_hub_origin();
  auto request = request_to(hub, std::move(origin), "POST", "/pair", timeouts.pair, &body);
  co_return answer_object(co_await call_hub_api(std::move(request)));
}

boost::asio::awaitable<CommandAnswer> hub_print_jobs(HubController& hub, HubCommandTimeouts timeouts) {
  std::string origin = co_await hub.current_hub_origin();
  const std::string path = fmt::format("/print-jobs?limit={}&fields=summary", kPrintJobsLimit);
  auto request = request_to(hub, std::move(origin), "GET", path, timeouts.print_jobs);
  HubReply reply = co_await call_hub_api(std::move(request));
  co_return answer_array_member(reply, "jobs", kPrintJobsLimit);
}

boost::asio::awaitable<CommandAnswer> hub_discover_printers(HubController& hub, HubCommandTimeouts timeouts) {
  std::string origin = co_await hub.current_hub_origin();
  auto request = request_to(hub, std::move(origin), "GET", "/printers/discover", timeouts.discover);
  HubReply reply = co_await call_hub_api(std::move(request));
  co_return answer_array_member(reply, "printers", std::numeric_limits<std::size_t>::max());
}

boost::asio::awaitable<CommandAnswer> hub_resolve_unknown(HubController& hub, std::string job_id,
                                                          bool printed, HubCommandTimeouts timeouts) {
  auto id = checked_job_id(job_id);
  if (!id) co_return std::unexpected(std::string("INVALID_JOB_ID"));
  const json::Value body = one_member("outcome", printed ? "printed" : "failed");
  std::string origin = co_await hub.current_hub_origin();
  const std::string path = fmt::format("/print-jobs/{}/resolve-unknown", *id);
  auto request = request_to(hub, std::move(origin), "POST", path, timeouts.resolve, &body);
  co_return answer_object(co_await call_hub_api(std::move(request)));
}

boost::asio::awaitable<CommandAnswer> firewall_status_command(hub_core::runtime::BlockingPool& pool,
                                                              ProcessRunner& reader) {
  auto job = [&reader] { return check_firewall_rule(reader, kLanPort); };
  auto status = co_await pool.run(std::move(job));
  if (!status) co_return std::unexpected(std::string("FIREWALL_FAILED"));
  co_return serialize_firewall_status(*status);
}

boost::asio::awaitable<CommandAnswer> firewall_allow_command(HubController& hub,
                                                             hub_core::runtime::BlockingPool& pool,
                                                             ProcessRunner& reader,
                                                             ElevatedRunner& elevated) {
  const HubStatus status = co_await hub.status();
  const bool assigned = status.kind == HubStateKind::Running && status.cloud != nullptr &&
                        status.cloud->is_assigned_branch_hub();
  if (!assigned) co_return std::unexpected(std::string("NOT_ASSIGNED_BRANCH_HUB"));
  auto job = [&reader, &elevated] { return add_firewall_rule(reader, elevated, kLanPort); };
  auto added = co_await pool.run(std::move(job));
  if (!added) co_return std::unexpected(std::string("FIREWALL_FAILED"));
  if (!*added) co_return std::unexpected(std::move(added->error()));
  co_return serialize_firewall_status(**added);
}

}  // namespace tavro_hub
