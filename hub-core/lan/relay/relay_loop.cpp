#include "hub-core/lan/relay/relay_loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <utility>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/relay/relay_batch.hpp"
#include "hub-core/lan/store/store_jobs.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using model::ActionState;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::relay");
  return logger;
}

constexpr std::string_view kNoProgress = "RELAY_NO_PROGRESS";

RelayError relay_error(StoreJobError<ActionJournalError> error) {
  if (auto* journal = std::get_if<ActionJournalError>(&error)) return RelayError(std::move(*journal));
  return RelayError(RelayTaskFailed{});
}

void count(RelayPassSummary& summary, ActionState state) {
  switch (state) {
    case ActionState::Relayed: ++summary.relayed; break;
    case ActionState::Refused: ++summary.refused; break;
    case ActionState::Conflict: ++summary.conflict; break;
    case ActionState::OnHub: break;
  }
}

std::uint32_t one_more(std::uint32_t failures) {
  return failures < std::numeric_limits<std::uint32_t>::max() ? failures + 1 : failures;
}

// True when the stop came first.
asio::awaitable<bool> idle_wait(const RelayTask& task) {
  asio::steady_timer timer(co_await asio::this_coro::executor, task.interval);
  auto woken = co_await (timer.async_wait(asio::use_awaitable) || task.wake->notified() ||
                         runtime::wait_for_shutdown(task.shutdown));
  enum Operand : std::size_t { ByTimer, ByWake, ByStop };  // the race's operands, in order
  co_return woken.index() == ByStop;
}

// The wake-up is left alone here: a signal given meanwhile stays stored for
// the next idle wait.
asio::awaitable<bool> backoff_wait(const RelayTask& task, std::uint32_t failures) {
  asio::steady_timer timer(co_await asio::this_coro::executor, relay_backoff_delay(task.backoff, failures));
  auto woken = co_await (timer.async_wait(asio::use_awaitable) || runtime::wait_for_shutdown(task.shutdown));
  enum Operand : std::size_t { ByTimer, ByStop };
  co_return woken.index() == ByStop;
}

}  // namespace

asio::awaitable<std::expected<RelayPassSummary, RelayError>> run_relay_pass(const RelayTask& task) {
  RelayPassSummary summary;
  if (!task.cloud->current_credential()) co_return summary;

  auto loaded =
      co_await load_relay_batches_blocking(*task.pool, task.journal, task.device_limit, task.action_limit);
  if (!loaded) co_return std::unexpected(relay_error(std::move(loaded.error())));
  const std::vector<RelayBatch> batches = std::move(*loaded);
  if (batches.empty()) co_return summary;

  json::Array objects;
  objects.reserve(batches.size());
  for (const auto& batch : batches) {
    summary.sent += batch.ids.size();
    objects.push_back(build_relay_batch(batch));
  }
  auto reply = co_await cloud::send_relay_batches(*task.cloud, std::move(objects), task.request_timeout);
  if (!reply) co_return std::unexpected(RelayError(std::move(reply.error())));

  std::vector<RelayOutcome> outcomes = parse_relay_results(*reply, batches);
  for (const auto& outcome : outcomes) count(summary, outcome.state);

  auto written = co_await record_relay_outcomes_blocking(*task.pool, task.journal, std::move(outcomes));
  if (!written) co_return std::unexpected(relay_error(std::move(written.error())));
  co_return summary;
}

asio::awaitable<void> run_relay_loop(RelayTask task) {
  std::uint32_t failures = 0;
  for (;;) {
    auto pass = co_await run_relay_pass(task);
    if (!pass) {
      failures = one_more(failures);
      log().debug("relay pass failed; backing off", {logging::field("error", relay_error_text(pass.error())),
                                                     logging::field("failures", failures)});
      record_relay_error(*task.status, pass.error());
    } else if (pass->sent == 0) {
      failures = 0;
      const bool stopped = co_await idle_wait(task);
      if (stopped) co_return;
      continue;
    } else if (pass->settled() == 0) {
      failures = one_more(failures);
      record_relay_contact(*task.status, *task.clock, false);
      record_relay_failure(*task.status, std::string(kNoProgress));
    } else {
      failures = 0;
      record_relay_contact(*task.status, *task.clock, true);
      if (task.shutdown.borrow()) co_return;
      // One turn for the rest of the runtime between passes of a backlog.
      const auto executor = co_await asio::this_coro::executor;
      co_await asio::post(executor, asio::use_awaitable);
      continue;
    }
    const bool stopped = co_await backoff_wait(task, failures);
    if (stopped) co_return;
  }
}

}  // namespace hub_core::lan
