/*
 * Runs the hub's kitchen poll against the cloud. run_kitchen_poller repeats run_kitchen_cycle and
 * waits between cycles for exponential_backoff_delay, a wake or shutdown. Each cycle calls
 * fetch_hub_status, records the outcome on the CloudLink, applies the branch assignment and hands
 * branch devices to the optional LAN step. It then submits each kitchen ticket to the print
 * service and calls acknowledge_kitchen_job for those that reached a final status. Every cloud
 * call reads the credential from the link just before sending, so a pairing takes effect on the
 * next request.
 */
#include "hub-core/cloud/kitchen_poll.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "hub-core/json/writer.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/net/percent_coding.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::cloud {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

namespace {

// A function-local static, so the logger is built once on first use; every line logged in this
// file goes under "hub_core::kitchen".
const logging::Logger& log() {
  static const logging::Logger logger("hub_core::kitchen");
  return logger;
}

// The hub id is encoded as one path segment, so "Hub 1" becomes "/api/pos/hubs/Hub%201".
std::string hub_path(const Credential& credential) {
  return "/api/pos/hubs/" + net::encode_path_segment(credential.hub_id);
}

// The business id is form-encoded, so "Biz&1" becomes "?businessId=Biz%261" and its '&' cannot
// split the query.
std::string business_query(const Credential& credential) {
  return "?businessId=" + net::encode_form_component(credential.business_id);
}

bool success_status(unsigned status) {
  return status >= 200 && status <= 299;
}

// Only Queued and Dispatching are treated as unfinished. Any other status counts as final,
// including a failed print, and is acknowledged.
bool final_status(model::PrintJobStatus status) {
  return status != model::PrintJobStatus::Queued && status != model::PrintJobStatus::Dispatching;
}

// The ticket id serves as both the job id and the action id, so the same ticket sent on a later
// cycle maps to the same job. The tests show it is not printed twice.
model::PrintJobRequest kitchen_request(const model::KitchenTicket& ticket,
                                       const model::PrinterSummary& printer) {
  model::PrintJobRequest request;
  request.id = ticket.id;
  request.action_id = ticket.id;
  request.printer_id = printer.id;
  request.job_kind = model::PrintJobKind::Kitchen;
  request.kitchen_ticket = ticket;
  return request;
}

}  // namespace

// Worked example with base 3s and max 60s: 4 failures give 3000 << 4 = 48000 ms; 5 failures give
// 96000 ms, which is capped to 60000. Zero failures or a non-positive base return base unchanged.
milliseconds exponential_backoff_delay(milliseconds base, milliseconds max, std::uint32_t failures) {
  if (failures == 0 || base.count() <= 0) return base;
  // The exponent stops at 16, so any failure count above 16 waits as long as 16 does (1 ms base
  // gives 65536 ms).
  const auto shift = std::min<std::uint32_t>(failures, 16);
  // If base exceeds the largest rep shifted right by `shift`, then base << shift would overflow,
  // so the cap is returned instead.
  if (base.count() > (std::numeric_limits<milliseconds::rep>::max() >> shift)) return max;
  const milliseconds product{base.count() << shift};
  return product > max ? max : product;
}

asio::awaitable<std::expected<HubStatus, CloudError>> fetch_hub_status(const CloudLink& link) {
  const auto credential = link.current_credential();
  // Without a credential, no request is sent.
  if (!credential) co_return std::unexpected(CloudError::not_paired());
  net::HttpRequest request;
  request.method = "GET";
  request.url = link.cloud_url(hub_path(*credential) + "/status" + business_query(*credential));
  request.headers = {{"x-hub-token", credential->hub_token}};
  request.timeout = kPollCallLimit;
  auto reply = co_await link.client()->send(std::move(request));
  // The checks run in a fixed order. No reply maps to unreachable. A non-2xx status reports its
  // code, even if the body also broke. Only after that does a body that did not arrive whole count
  // as invalid; the tests show this for a body past the client's limit.
  if (!reply) co_return std::unexpected(CloudError::unreachable());
  if (!success_status(reply->status))
    co_return std::unexpected(CloudError::status_failed(static_cast<std::uint16_t>(reply->status)));
  if (reply->body_error) co_return std::unexpected(CloudError::response_invalid());
  auto raw = read_raw_hub_status(reply->body);
  if (!raw) co_return std::unexpected(CloudError::response_invalid());
  co_return parse_hub_status_lists(std::move(*raw));
}

asio::awaitable<std::expected<void, CloudError>> acknowledge_kitchen_job(const CloudLink& link,
                                                                         const model::RawKitchenJob& job) {
  const auto credential = link.current_credential();
  if (!credential) co_return std::unexpected(CloudError::not_paired());
  // The body is built by hand, for example {"actionId":"t-printed","expectedRevision":4}: the
  // ticket id and its revision as the cloud sent them.
  std::string body = "{\"actionId\":";
  json::write_json_string(body, job.ticket.id);
  body += ",\"expectedRevision\":";
  json::write_i64(body, job.ticket.revision);
  body += '}';
  net::HttpRequest request;
  request.method = "POST";
  request.url =
      link.cloud_url(hub_path(*credential) + "/kitchen-jobs/" + net::encode_path_segment(job.ticket.id) +
                     "/acknowledge" + business_query(*credential));
  // Unlike the status GET, this POST carries origin and content-type headers.
  request.headers = {{"x-hub-token", credential->hub_token},
                     {"origin", link.origin()},
                     {"content-type", "application/json"}};
  request.body = std::move(body);
  request.timeout = kPollCallLimit;
  auto reply = co_await link.client()->send(std::move(request));
  if (!reply) co_return std::unexpected(CloudError::unreachable());
  // Only the status matters; any 2xx counts as acknowledged.
  if (!success_status(reply->status))
    co_return std::unexpected(CloudError::kitchen_ack_failed(static_cast<std::uint16_t>(reply->status)));
  co_return std::expected<void, CloudError>{};
}

asio::awaitable<std::expected<void, CloudError>> run_kitchen_cycle(const KitchenPoller& poller) {
  CloudLink& link = *poller.link;
  // An unpaired hub counts as a successful cycle that sends nothing, so the poller does not back
  // off while it waits for a pairing.
  if (!link.current_credential()) co_return std::expected<void, CloudError>{};

  auto status = co_await fetch_hub_status(link);
  // The contact note is recorded before the early return, so a failed status call shows up as the
  // link's last error.
  link.note_cloud_contact(status ? std::nullopt : std::optional<CloudError>(status.error()));
  if (!status) co_return std::unexpected(std::move(status.error()));

  if (status->branch_hub_assignment) link.apply_assignment(*status->branch_hub_assignment);

  // The LAN step runs only when the reply carried a branchDevices list (an empty list included)
  // and a step was given. An absent or null list leaves the allowlist as it is.
  if (status->branch_devices && poller.branch_devices)
    co_await poller.branch_devices(std::move(*status->branch_devices), status->unreadable_devices);

  const auto executor = co_await asio::this_coro::executor;
  std::optional<CloudError> first_error;
  // Jobs run one at a time in reply order. Each print is awaited before its acknowledgement and
  // before the next job starts.
  for (const auto& job : status->kitchen_jobs) {
    auto request = kitchen_request(job.ticket, job.printer);
    const service::SubmissionFlags flags{};
    auto printed = co_await service::submit_print_job(executor, poller.print_service, std::move(request),
                                                      job.printer, flags);
    // A submission the service refuses, such as a label job on a receipt printer, is logged and
    // skipped. It is neither acknowledged nor counted as a cycle failure.
    if (!printed) {
      log().warn("kitchen ticket was not printed",
                 {logging::field("ticket", job.ticket.id),
                  logging::field("error", service::service_error_code(printed.error()))});
      continue;
    }
    if (!final_status(printed->job.status)) continue;
    auto acknowledged = co_await acknowledge_kitchen_job(link, job);
    // Every acknowledgement updates the contact note, so the last call of the cycle decides the
    // link's last error. A later successful ack clears an earlier failure.
    link.note_cloud_contact(acknowledged ? std::nullopt : std::optional<CloudError>(acknowledged.error()));
    if (!acknowledged) {
      log().warn("kitchen acknowledge failed",
                 {logging::field("ticket", job.ticket.id),
                  logging::field("error", fmt_cloud_error(acknowledged.error()))});
      // Only the first failure is kept as the cycle's error, and the remaining jobs are still
      // printed and acknowledged.
      if (!first_error) first_error = std::move(acknowledged.error());
    }
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return std::expected<void, CloudError>{};
}

asio::awaitable<void> run_kitchen_poller(KitchenPoller poller) {
  const auto executor = co_await asio::this_coro::executor;
  std::uint32_t failures = 0;
  for (;;) {
    const auto cycle = co_await run_kitchen_cycle(poller);
    if (cycle) {
      failures = 0;
    } else {
      // The count saturates rather than wrapping to 0, which would reset the wait to the base.
      if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
      log().debug(
          "kitchen poll failed; backing off",
          {logging::field("error", fmt_cloud_error(cycle.error())), logging::field("failures", failures)});
    }

    // The wait is taken from the count this cycle left. With no failures it is base_interval, and
    // it never exceeds max_interval.
    asio::steady_timer timer(executor,
                             exponential_backoff_delay(poller.base_interval, poller.max_interval, failures));
    // The wait races three things: index 0 is the timer, 1 a wake and 2 shutdown. Shutdown is only
    // seen here, so a cycle already running finishes before the poller returns.
    auto woken = co_await (timer.async_wait(asio::use_awaitable) || poller.wake->notified() ||
                           runtime::wait_for_shutdown(poller.shutdown));
    // A wake also restarts the backoff, so a failure in the cycle it starts waits only twice the
    // base.
    if (woken.index() == 1) failures = 0;
    if (woken.index() == 2) co_return;
  }
}

}  // namespace hub_core::cloud
