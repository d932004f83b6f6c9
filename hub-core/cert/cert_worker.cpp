/*
 * Runs the certificate worker as a loop of passes on one Worker that keeps the failure count
 * between them. A pass goes from the credential through expiry, the other-Hub check, the issuance
 * decision, the key job and the cloud request, and enters a poll loop when the cloud answers
 * pending. Verified issuance goes through install, which tells the listener. Every step returns
 * Flow::Next to start a new pass or Flow::End to stop, and each wait takes its length from
 * backoff_delay over a config list. Status and certificate changes go through the shared
 * CertStatus and resolver.
 */
#include "hub-core/cert/cert_worker.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <utility>
#include <variant>

#include "hub-core/cert/cert_client.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::cert {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::cert::worker");
  return logger;
}

// Used by backoff_delay when a list is empty, so an empty list still yields a wait.
constexpr milliseconds kEmptyListDelay = seconds(600);

// Returned by every Worker step: Next starts a fresh pass, End stops run_cert_worker.
enum class Flow { Next, End };

asio::awaitable<void> sleep_for(milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Ends at the delay, a wake-up signal (true) or the shutdown watch (false).
asio::awaitable<bool> idle_wait(const CertWorkerContext& context, milliseconds delay) {
  // Without a wake signal the race has two arms: index 0 is the timer, index 1 the shutdown watch.
  if (!context.cert_worker_wake) {
    auto done = co_await (sleep_for(delay) || runtime::wait_for_shutdown(context.shutdown));
    co_return done.index() == 0;
  }
  auto done = co_await (sleep_for(delay) || context.cert_worker_wake->notified() ||
                        runtime::wait_for_shutdown(context.shutdown));
  // With one, index 0 is the timer, 1 the wake and 2 shutdown; both the timer and a wake mean go
  // on.
  co_return done.index() != 2;
}

// A wake-up signal does not shorten it.
asio::awaitable<bool> failure_wait(const CertWorkerContext& context, milliseconds delay) {
  auto done = co_await (sleep_for(delay) || runtime::wait_for_shutdown(context.shutdown));
  co_return done.index() == 0;
}

// A cloud call raced against the shutdown watch: none when the stop came first.
template <typename T>
asio::awaitable<std::optional<T>> unless_shutdown(const CertWorkerContext& context, asio::awaitable<T> call) {
  // The || operator yields a variant whose index names the arm that finished first, and the other
  // arm is cancelled.
  auto done = co_await (std::move(call) || runtime::wait_for_shutdown(context.shutdown));
  if (done.index() != 0) co_return std::nullopt;
  // The optional holds the call's own result, which may itself be an error.
  co_return std::move(std::get<0>(done));
}

// Holds the context by reference; run_cert_worker keeps the context in its own frame for the
// Worker's whole life. failures counts consecutive failed steps and picks the failure wait; idle
// and a successful install reset it.
struct Worker {
  CertWorkerContext& context;
  CertClient client;
  std::uint32_t failures = 0;

  asio::awaitable<Flow> after_failure() {
    // Example with the default list: the third failure in a row uses index 2, a 60 s wait.
    const bool go_on =
        co_await failure_wait(context, backoff_delay(context.config.failure_backoff, failures));
    co_return go_on ? Flow::Next : Flow::End;
  }

  asio::awaitable<Flow> idle() {
    // A pass that reaches idle has nothing to do, so the next failure starts the list from the
    // top.
    failures = 0;
    const bool go_on = co_await idle_wait(context, context.config.recheck_interval);
    co_return go_on ? Flow::Next : Flow::End;
  }

  asio::awaitable<Flow> install(const std::string& expected, const LanKeyPair& key,
                                const model::CertOutcome& issued, std::string_view failure_message) {
    // Verification uses the key that made the signing request, the expected host and the current
    // clock time.
    const std::int64_t now = context.config.clock->now_ms();
    std::optional<std::string_view> chain;
    if (issued.chain_pem) chain = *issued.chain_pem;
    // An absent certificate PEM is passed as an empty string.
    auto verified = verify_issued_certificate(issued.certificate_pem.value_or(""), chain, key, expected, now);
    std::expected<void, CertError> installed;
    if (verified) {
      installed = install_lan_certificate(context.cert_path, *context.resolver, *context.status, *verified);
    } else {
      installed = std::unexpected(std::move(verified.error()));
    }
    // Verification and install errors share one path: they are counted, logged with the caller's
    // message and recorded without force, so a certificate still in service only gets the error.
    if (!installed) {
      saturating_increment(failures);
      const std::string text = cert_error_code(installed.error());
      log().warn(failure_message, {logging::field("error", text)});
      note_cert_failure(context, expected, text, false);
      co_return co_await after_failure();
    }
    // The listener hears false only after the install succeeded.
    co_await notify_cert_listener(context, false);
    // A certificate that still needs issuance after install, such as one already inside the renew
    // window, counts as a failure, so the worker backs off instead of requesting again at once.
    if (cert_needs_issuance(context, expected)) {
      saturating_increment(failures);
      co_return co_await after_failure();
    }
    // The next pass finds nothing to do and idles.
    failures = 0;
    co_return Flow::Next;
  }

  asio::awaitable<Flow> pending(const cloud::Credential& requested_for, const std::string& expected,
                                const LanKeyPair& key) {
    // Pending keeps the stored expiry and error.
    context.status->set_cert_pending(expected);
    std::uint32_t poll_attempt = 0;
    for (;;) {
      // The attempt count is 1 for the first wait, so the first poll uses the list's first
      // element.
      saturating_increment(poll_attempt);
      // A wake signal shortens this wait too.
      const bool go_on =
          co_await idle_wait(context, backoff_delay(context.config.poll_backoff, poll_attempt));
      if (!go_on) co_return Flow::End;

      const auto credential = context.cloud_link->current_credential();
      // A removed credential or a different hub id abandons this request; the next pass requests
      // with the current credential.
      if (!credential || credential->hub_id != requested_for.hub_id) co_return Flow::Next;
      if (context.require_branch_assignment && !context.cloud_link->is_assigned_branch_hub())
        co_return Flow::Next;
      // A certificate that reaches its expiry during a long poll is taken out of service before
      // the next cloud call.
      co_await expire_installed_cert(context, expected);

      auto polled = co_await unless_shutdown(context, poll_certificate(client, *credential));
      if (!polled) co_return Flow::End;
      // A failed poll does not count in failures; only poll_attempt grows, so the next wait moves
      // along the poll list.
      if (!*polled) {
        const std::string text = cert_error_code(polled->error());
        log().debug("certificate poll failed; continuing backoff",
                    {logging::field("error", text), logging::field("poll_attempt", poll_attempt)});
        context.status->record_cert_error(text);
        continue;
      }
      const model::CertOutcome& outcome = **polled;
      switch (outcome.kind) {
        // Set again because a poll error or an expiry may have changed the stored kind.
        case model::CertOutcome::Kind::Pending: context.status->set_cert_pending(expected); continue;
        case model::CertOutcome::Kind::Issued:
          co_return co_await install(expected, key, outcome,
                                     "polled certificate failed verification; keeping old cert");
        case model::CertOutcome::Kind::Failed: {
          saturating_increment(failures);
          // A refusal without a code is recorded as HUB_CERT_ISSUANCE_FAILED; force makes the
          // status failed even while an old certificate still serves.
          const std::string code = outcome.error.value_or("HUB_CERT_ISSUANCE_FAILED");
          log().warn("cloud certificate issuance failed", {logging::field("code", code)});
          note_cert_failure(context, expected, code, true);
          co_return co_await after_failure();
        }
        case model::CertOutcome::Kind::None:
          // None leaves the status alone; it only counts and waits.
          saturating_increment(failures);
          co_return co_await after_failure();
      }
    }
  }

  asio::awaitable<Flow> pass() {
    // Checked first, so a stop that came during the last wait or step ends the worker before new
    // work.
    if (context.shutdown.borrow()) co_return Flow::End;

    const auto credential = context.cloud_link->current_credential();
    if (!credential) {
      // Even without a credential an expired certificate is removed; the stored host name stays.
      co_await expire_installed_cert(context, std::nullopt);
      co_return co_await idle();
    }
    const std::string expected = lan_hostname(credential->hub_id);
    // Set on every pass, so the status follows a re-pairing.
    context.status->set_cert_hostname(expected);

    // Only a certificate inside the hub domain for another name is cleared; one outside that
    // domain serves until its renew window.
    if (const auto installed = context.resolver->resolver_hostname();
        installed && *installed != expected && is_hub_domain_host(*installed)) {
      log().info("installed LAN certificate belongs to another Hub; clearing before re-issuance",
                 {logging::field("expected", expected)});
      context.resolver->clear_resolver_cert();
      // Reset also clears the old error and expiry.
      context.status->reset_cert_status(expected);
      // The listener must stop serving a certificate it no longer has.
      co_await notify_cert_listener(context, true);
    }
    co_await expire_installed_cert(context, expected);

    // An unassigned hub only expires certificates and never requests.
    if (context.require_branch_assignment && !context.cloud_link->is_assigned_branch_hub())
      co_return co_await idle();
    if (!cert_needs_issuance(context, expected)) co_return co_await idle();

    // The key and signing request come from the blocking pool; a stop waits for this job.
    auto prepared =
        co_await lan_key_and_csr_blocking(*context.pool, context.sealer, context.key_path, expected);
    if (!prepared) {
      saturating_increment(failures);
      const std::string text = cert_error_code(prepared.error());
      log().warn("failed to prepare Hub key/CSR", {logging::field("error", text)});
      note_cert_failure(context, expected, text, false);
      co_return co_await after_failure();
    }

    // The cloud request is raced against shutdown; a stop ends the worker without recording
    // anything.
    auto requested =
        co_await unless_shutdown(context, request_certificate(client, *credential, prepared->csr_pem));
    if (!requested) co_return Flow::End;
    // Each failed request counts toward the failure wait.
    if (!*requested) {
      saturating_increment(failures);
      const std::string text = cert_error_code(requested->error());
      log().debug("certificate request failed; backing off",
                  {logging::field("error", text), logging::field("failures", failures)});
      note_cert_failure(context, expected, text, false);
      co_return co_await after_failure();
    }
    // Only an immediate Issued answer installs now; every other kind goes to the poll loop.
    if ((*requested)->kind == model::CertOutcome::Kind::Issued) {
      co_return co_await install(expected, prepared->key, **requested,
                                 "issued certificate failed verification; keeping old cert");
    }
    // pending gets this pass's credential so it can notice a change of hub id.
    co_return co_await pending(*credential, expected, prepared->key);
  }
};

}  // namespace

CertWorkerConfig default_cert_worker_config() {
  CertWorkerConfig config;
  config.poll_backoff = {seconds(10),  seconds(20),  seconds(40), seconds(80),
                         seconds(160), seconds(320), seconds(600)};
  config.failure_backoff = {seconds(10), seconds(30), seconds(60), seconds(300), seconds(600)};
  config.recheck_interval = seconds(3600);
  config.renew_window = seconds(2'592'000);
  config.request_timeout = seconds(30);
  config.clock = system_clock();
  return config;
}

milliseconds backoff_delay(const std::vector<milliseconds>& list, std::uint32_t count) {
  if (list.empty()) return kEmptyListDelay;
  // Example: list {10, 30, 60} ms with count 4 gives index 3, past the end, so 60 ms; counts 0 and
  // 1 both give 10 ms.
  const std::size_t index = count == 0 ? 0 : count - 1;
  return index < list.size() ? list[index] : list.back();
}

void saturating_increment(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

std::expected<KeyAndCsr, CertError> prepare_key_and_csr(const platform::SecretSealer& sealer,
                                                        const std::filesystem::path& key_path,
                                                        const std::string& hostname) {
  // The error of either step is passed on unchanged.
  auto key = load_or_create_lan_key(sealer, key_path);
  if (!key) return std::unexpected(std::move(key.error()));
  auto csr = build_hub_csr(*key, hostname);
  if (!csr) return std::unexpected(std::move(csr.error()));
  return KeyAndCsr{std::move(*key), std::move(*csr)};
}

asio::awaitable<std::expected<KeyAndCsr, CertError>> lan_key_and_csr_blocking(
    runtime::BlockingPool& pool, std::shared_ptr<const platform::SecretSealer> sealer,
    std::filesystem::path key_path, std::string hostname) {
  // The job owns its inputs, moved in, while it runs on a pool thread.
  auto job = [sealer = std::move(sealer), key_path = std::move(key_path), hostname = std::move(hostname)] {
    return prepare_key_and_csr(*sealer, key_path, hostname);
  };
  // An empty join means the job ended without a value; the tests show a job that throws ending
  // here.
  auto joined = co_await pool.run(std::move(job));
  if (!joined) co_return std::unexpected(CertError::with_text(CertError::Kind::KeyStore, "KEY_TASK_FAILED"));
  co_return std::move(*joined);
}

asio::awaitable<void> expire_installed_cert(const CertWorkerContext& context,
                                            std::optional<std::string> hostname) {
  const std::int64_t now = context.config.clock->now_ms();
  const auto not_after = context.resolver->resolver_not_after();
  // Example: an expiry equal to now counts as expired; with 1 ms left nothing changes.
  if (!not_after || now < *not_after) co_return;
  // The resolver stops serving the certificate before the status and listener are told.
  context.resolver->clear_resolver_cert();
  context.status->update_cert_status(std::move(hostname), not_after,
                                     cert_error_code(CertError::of(CertError::Kind::Expired)));
  co_await notify_cert_listener(context, true);
}

bool cert_needs_issuance(const CertWorkerContext& context, const std::string& expected) {
  const auto installed = context.resolver->resolver_hostname();
  if (!installed) return true;
  // Same domain rule as in pass: a foreign name outside the hub domain does not force issuance.
  if (*installed != expected && is_hub_domain_host(*installed)) return true;
  const std::int64_t now = context.config.clock->now_ms();
  const auto not_after = context.resolver->resolver_not_after();
  if (!not_after) return true;
  // Example: 30 days left with a 30 day window gives true, since the comparison is <=;
  // saturating_sub keeps extreme expiries from wrapping.
  return saturating_sub(*not_after, now) <= context.config.renew_window.count();
}

void note_cert_failure(const CertWorkerContext& context, const std::string& hostname, std::string error,
                       bool force) {
  const std::int64_t now = context.config.clock->now_ms();
  const auto not_after = context.resolver->resolver_not_after();
  // At exactly the expiry the certificate is no longer in service.
  const bool in_service = not_after && now < *not_after;
  if (in_service && !force) {
    context.status->record_cert_error(std::move(error));
  } else {
    // The host name replaces the stored one, and the stored expiry stays.
    context.status->update_cert_status(hostname, std::nullopt, std::move(error));
  }
}

asio::awaitable<void> notify_cert_listener(const CertWorkerContext& context, bool expired) {
  // A missing hook pointer and an empty function both skip the call.
  if (!context.cert_change_hook || !*context.cert_change_hook) co_return;
  co_await (*context.cert_change_hook)(expired);
}

asio::awaitable<void> run_cert_worker(CertWorkerContext context) {
  // Built once from the link's origin, the configured timeout and the link client's config, and
  // shared by every pass.
  auto client = build_cert_client(context.cloud_link->origin(), context.config.request_timeout,
                                  context.cloud_link->client()->config());
  // A client that cannot be built ends the worker at once with an error log.
  if (!client) {
    log().error("certificate client could not be built; cert worker stopped",
                {logging::field("error", cert_error_code(client.error()))});
    co_return;
  }
  // The Worker refers to this coroutine's own copy of the context.
  Worker worker{context, std::move(*client)};
  for (;;) {
    const Flow flow = co_await worker.pass();
    if (flow == Flow::End) co_return;
  }
}

}  // namespace hub_core::cert
