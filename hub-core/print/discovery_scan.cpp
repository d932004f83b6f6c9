/*
 * Runs a discovery request: the spooler listing and the adapter listing go to the blocking pool
 * through run_blocking, while the LAN probes run on a strand of the caller's executor.
 * scan_lan_printers turns adapters into subnets and subnets into candidate hosts, then hands them
 * to probe_candidates. probe_candidates starts up to `permits` probe_worker coroutines that share
 * one ScanState. Each worker claims the next candidate and races its probe against a timer. The
 * last worker to finish cancels the state's timer, which wakes run_probes. discover_printers
 * awaits the installed listing and the LAN scan together and merges their results.
 */
#include "hub-core/print/discovery_scan.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>

namespace hub_core::print {
namespace {

namespace asio = boost::asio;
using asio::ip::address_v4;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Errors arrive as a tuple element instead of an exception, so a refused connect or a cancelled
// timer is a plain value.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class TcpPortProber final : public PortProber {
 public:
  asio::awaitable<bool> probe(address_v4 host, std::uint16_t port) const override {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint endpoint(host, port);
    // A refused or unreachable host, or a cancellation, sets ec, and the probe yields false. The
    // socket closes when the coroutine ends, so nothing is ever sent.
    const auto [ec] = co_await socket.async_connect(endpoint, use_tuple);
    co_return !ec;
  }
};

template <typename Job>
asio::awaitable<std::invoke_result_t<Job>> call_job(Job job) {
  // Wraps a plain callable in an awaitable so that co_spawn can run it on the pool's executor.
  co_return job();
}

// Runs `job` on the blocking pool; empty when it ended without a result. Once started, the job runs to its
// end even if the caller goes away. Values reach awaited calls named and moved (runtime/blocking_pool.hpp).
template <typename Job>
asio::awaitable<std::optional<std::invoke_result_t<Job>>> run_blocking(asio::any_io_executor pool, Job job) {
  try {
    co_return co_await asio::co_spawn(pool, call_job(std::move(job)), asio::use_awaitable);
  } catch (...) {
    co_return std::nullopt;
  }
}

struct ListInstalledJob {
  // Shared ownership keeps the spooler alive for as long as the job runs on the pool.
  std::shared_ptr<const platform::Spooler> spooler;
  std::expected<std::vector<LocalPrinter>, DiscoveryError> operator()() const {
    return enum_installed_printers(*spooler);
  }
};

struct ScanHostsJob {
  std::shared_ptr<const platform::AdapterSource> adapters;
  std::vector<ScanSubnet> operator()() const { return lan_scan_hosts(*adapters); }
};

// Shared by the workers of one scan; touched only on the scan's strand.
struct ScanState {
  ScanState(asio::any_io_executor strand, std::vector<address_v4> hosts, std::shared_ptr<const PortProber> p,
            LanScanConfig c)
      : candidates(std::move(hosts)), prober(std::move(p)), config(c), all_done(strand) {}

  std::vector<address_v4> candidates;
  std::shared_ptr<const PortProber> prober;
  LanScanConfig config;
  // Set by run_probes after construction; each per-probe limit is clipped to it.
  Clock::time_point deadline;
  // Index of the next unclaimed candidate; it only grows, so each candidate is claimed at most
  // once.
  std::size_t next = 0;
  // Number of workers that have not yet ended; the worker that brings it to zero signals all_done.
  std::size_t running = 0;
  std::vector<address_v4> found;
  asio::steady_timer all_done;
};

// One permit of the scan: takes the next candidate until none is left or the deadline has passed, so that
// a candidate waits for a permit exactly as long as the candidates before it keep the permits busy.
asio::awaitable<void> probe_worker(std::shared_ptr<ScanState> scan) {
  asio::steady_timer limit(co_await asio::this_coro::executor);
  // A worker stops taking candidates once the deadline has passed, so later candidates are never
  // probed.
  while (scan->next < scan->candidates.size() && Clock::now() < scan->deadline) {
    const address_v4 host = scan->candidates[scan->next++];
    // With a 400 ms timeout and a 3000 ms deadline, a probe started at 2800 ms gets a limit of
    // 3000 ms, not 3200 ms.
    limit.expires_at(std::min(Clock::now() + scan->config.probe_timeout, scan->deadline));
    try {
      const auto outcome =
          co_await (scan->prober->probe(host, scan->config.port) || limit.async_wait(use_tuple));
      if (outcome.index() == 0 && std::get<0>(outcome)) scan->found.push_back(host);
    } catch (...) {
      // A probe that ends abnormally finds nothing.
    }
  }
  // All workers run on the strand, so the decrement needs no lock. Cancelling all_done wakes
  // run_probes with operation_aborted, which use_tuple absorbs.
  if (--scan->running == 0) scan->all_done.cancel();
}

asio::awaitable<std::vector<address_v4>> run_probes(std::vector<address_v4> candidates,
                                                    std::shared_ptr<const PortProber> prober,
                                                    LanScanConfig config) {
  const auto strand = co_await asio::this_coro::executor;
  auto scan = std::make_shared<ScanState>(strand, std::move(candidates), std::move(prober), config);
  // A permit count of 0 is treated as 1. With fewer candidates than permits, each candidate gets
  // its own worker: 3 candidates and 256 permits give 3 workers.
  const std::size_t workers = std::min(std::max<std::size_t>(config.permits, 1), scan->candidates.size());
  // running is set to the full count before any worker is spawned, so it can reach zero only when
  // the last worker ends.
  scan->running = workers;
  scan->deadline = Clock::now() + config.deadline;
  for (std::size_t i = 0; i < workers; ++i) asio::co_spawn(strand, probe_worker(scan), asio::detached);
  if (scan->running > 0) {
    // The timer never expires by time; only the last worker's cancel ends this wait.
    scan->all_done.expires_at(Clock::time_point::max());
    co_await scan->all_done.async_wait(use_tuple);
  }
  // Hosts are listed in the order their probes succeeded, not in candidate order.
  co_return std::move(scan->found);
}

asio::awaitable<std::expected<std::vector<LocalPrinter>, DiscoveryFailure>> list_installed(
    asio::any_io_executor pool, std::shared_ptr<const platform::Spooler> spooler) {
  ListInstalledJob job{std::move(spooler)};
  auto listed = co_await run_blocking(std::move(pool), std::move(job));
  // Three outcomes are possible: the job threw (DiscoveryTaskFailed), the spooler reported an
  // error (that DiscoveryError), or the job returned printers.
  if (!listed) co_return std::unexpected(DiscoveryFailure{DiscoveryTaskFailed{}});
  if (!*listed) co_return std::unexpected(DiscoveryFailure{std::move(listed->error())});
  co_return std::move(**listed);
}

}  // namespace

std::shared_ptr<const PortProber> tcp_port_prober() {
  return std::make_shared<TcpPortProber>();
}

asio::awaitable<std::vector<address_v4>> probe_candidates(std::vector<address_v4> candidates,
                                                          std::shared_ptr<const PortProber> prober,
                                                          LanScanConfig config) {
  // An empty candidate list returns at once, before any strand or worker is created.
  if (candidates.empty()) co_return std::vector<address_v4>{};
  // A fresh strand serializes every access to ScanState, even when the caller's io_context runs on
  // several threads.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_probes(std::move(candidates), std::move(prober), config),
                                    asio::use_awaitable);
}

asio::awaitable<std::vector<LocalPrinter>> scan_lan_printers(
    asio::any_io_executor blocking_pool, std::shared_ptr<const platform::AdapterSource> adapters,
    std::shared_ptr<const PortProber> prober, LanScanConfig config) {
  ScanHostsJob job{std::move(adapters)};
  auto subnets = co_await run_blocking(blocking_pool, std::move(job));
  // An adapter job that threw leaves subnets empty, so the scan probes nothing.
  auto candidates = candidate_hosts(subnets.value_or(std::vector<ScanSubnet>{}));
  if (candidates.empty()) co_return std::vector<LocalPrinter>{};
  auto found = co_await probe_candidates(std::move(candidates), std::move(prober), config);
  co_return lan_printers_from(std::move(found), config.port);
}

DiscoverySources system_discovery_sources() {
  // The empty braces give the default LanScanConfig: port 9100, 400 ms per probe, 256 permits and
  // a 3000 ms deadline.
  return {platform::make_cups_spooler(), platform::make_linux_adapter_source(), tcp_port_prober(), {}};
}

asio::awaitable<std::expected<std::vector<LocalPrinter>, DiscoveryFailure>> discover_printers(
    asio::any_io_executor blocking_pool, DiscoverySources sources) {
  auto installed_half = list_installed(blocking_pool, std::move(sources.spooler));
  auto lan_half =
      scan_lan_printers(blocking_pool, std::move(sources.adapters), std::move(sources.prober), sources.scan);
  // Both halves run concurrently, and neither returns failure by throwing, so the request waits
  // for both to finish.
  auto [installed, lan] = co_await (std::move(installed_half) && std::move(lan_half));
  // A failed listing fails the request even though the scan has already completed; its LAN
  // printers are discarded.
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return merge_discovered_printers(std::move(*installed), std::move(lan));
}

}  // namespace hub_core::print
