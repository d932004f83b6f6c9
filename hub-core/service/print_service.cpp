/*
 * Carries each print job from its journal insert to a final status, and runs the journal steps
 * behind the list, cancel and resolve endpoints. run_print_job decides the drawer flag and inserts
 * the job, and it stops there for queue-only jobs or duplicates. Otherwise it renders under the
 * render lock, waits for the printer's async lock and sends while holding it. Each journal call,
 * render and send runs on the blocking pool through on_pool, in lambdas that capture the service
 * handle and copies of their inputs. A failing printer becomes a job outcome in the journal, while
 * journal, render and task errors come back as ServiceError.
 */
#include "hub-core/service/print_service.hpp"

#include <utility>

#include "hub-core/runtime/task.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::service {

namespace {

using journal::InsertOutcome;
using journal::JournalError;
using journal::PrintJobRecord;
using model::PrintJobKind;

template <typename T>
using ServiceResult = std::expected<T, ServiceError>;

// Runs a blocking step on the service's pool; a step that ended without a
// result is `TaskFailed`. The step owns copies of everything it touches.
template <typename T, typename Step>
boost::asio::awaitable<ServiceResult<T>> on_pool(PrintService& service, Step step) {
  auto pending = service.pool().run(std::move(step));
  auto joined = co_await std::move(pending);
  if (!joined) co_return std::unexpected(ServiceError::task_failed());
  // A step that did finish hands back its own ServiceResult, so journal and render errors pass
  // through unchanged.
  co_return std::move(*joined);
}

template <typename T>
ServiceResult<T> from_journal(std::expected<T, JournalError> result) {
  // Wrapping as ServiceError::journal keeps the journal kind, which service_error_to_api reads to
  // choose 404 or 409.
  if (!result) return std::unexpected(ServiceError::journal(std::move(result.error())));
  return std::move(*result);
}

// For example, a duplicate receipt stops and is answered with its stored record, while a duplicate
// kitchen ticket whose stored job is still Queued returns false and is printed under that job.
bool stops_before_printing(PrintJobKind kind, const InsertOutcome& outcome, const SubmissionFlags& flags) {
  if (flags.queue_only) return true;
  // A kitchen ticket whose stored job never got past the queue is printed
  // under that job: the cloud sends a ticket again until it is acknowledged.
  if (kind == PrintJobKind::Kitchen) {
    return outcome.duplicate && outcome.job.status != model::PrintJobStatus::Queued;
  }
  return outcome.duplicate;
}

}  // namespace

PrintService::PrintService(journal::PrintJournal journal,
                           std::shared_ptr<const print::TransportFactory> transports,
                           std::unique_ptr<JobRenderer> renderer, runtime::BlockingPool& pool)
    : journal_(std::move(journal)),
      transports_(std::move(transports)),
      renderer_(std::move(renderer)),
      pool_(pool) {}

std::expected<RenderedJob, ServiceError> PrintService::render_job(const model::PrintJobRequest& request,
                                                                  const model::PrinterSummary& printer,
                                                                  const journal::PrintJobRecord& stored,
                                                                  const SubmissionFlags& flags) {
  // A plain mutex: a render that ended by an exception leaves it free, and
  // the next render uses the renderer in whatever state that one left it.
  std::lock_guard lock(render_lock_);
  auto rendered = renderer_->render(request, printer, stored, flags);
  if (rendered) return std::move(*rendered);
  // The failure is recorded while the render lock is still held; an exception from the renderer
  // skips this and leaves the job queued.
  auto marked = journal_.finish_print_job(stored.id, journal::JobOutcome::Failed,
                                          std::string(render_error_code(rendered.error())));
  if (!marked) return std::unexpected(ServiceError::journal(std::move(marked.error())));
  return std::unexpected(ServiceError::render(std::move(rendered.error())));
}

std::expected<PrintServiceHandle, JournalError> open_print_service(
    const std::filesystem::path& path, std::shared_ptr<const print::TransportFactory> transports,
    std::unique_ptr<JobRenderer> renderer, runtime::BlockingPool& pool) {
  // Uses the system clock and the default retention, unlike the tests, which pass their own clock.
  auto journal = journal::recover_print_journal(path, system_clock(), default_retention_ms);
  if (!journal) return std::unexpected(std::move(journal.error()));
  return new_print_service(std::move(*journal), std::move(transports), std::move(renderer), pool);
}

PrintServiceHandle new_print_service(journal::PrintJournal journal,
                                     std::shared_ptr<const print::TransportFactory> transports,
                                     std::unique_ptr<JobRenderer> renderer, runtime::BlockingPool& pool) {
  return std::make_shared<PrintService>(std::move(journal), std::move(transports), std::move(renderer), pool);
}

bool decide_open_cash_drawer(const model::PrintJobRequest& request, const model::PrinterSummary& printer,
                             const SubmissionFlags& flags) {
  // The vetoes come before the grants: a receipt with a positive cash movement on a drawer printer
  // returns true, but the same receipt flagged as a retry returns false.
  if (!printer.has_cash_drawer) return false;
  if (request.job_kind == PrintJobKind::ReprintCopy) return false;
  if (request.is_training == true) return false;
  if (flags.is_retry || flags.is_reconnect_replay) return false;
  if (request.job_kind == PrintJobKind::DrawerOpen) return true;
  if (request.job_kind != PrintJobKind::Receipt) return false;
  // An absent, zero or negative cash movement does not open the drawer.
  return request.cash_movement_piastres.has_value() && *request.cash_movement_piastres > 0;
}

std::expected<PrintJobRecord, JournalError> send_rendered_job(PrintService& service,
                                                              const model::PrinterSummary& printer,
                                                              const std::string& job_id,
                                                              const print::PrintBytes& bytes) {
  auto& journal = service.journal();
  auto transport = service.transports().create(printer);
  // A transport that cannot be created fails the job with its message and never marks it
  // dispatching.
  if (!transport)
    return journal.finish_print_job(job_id, journal::JobOutcome::Failed, transport.error().message);

  // A job cancelled while it waited for its printer stops here, unsent.
  if (auto marked = journal.mark_job_dispatching(job_id); !marked) return std::unexpected(marked.error());

  // Held in an optional so it can be assigned inside the try block.
  std::optional<print::SendResult> sent;
  try {
    sent = (*transport)->send(bytes);
  } catch (...) {
    // Bytes may have left before the fault: the paper is in doubt.
    return journal.finish_print_job(job_id, journal::JobOutcome::UnknownOutcome, "PRINT_TASK_PANICKED");
  }
  if (*sent) return journal.finish_print_job(job_id, journal::JobOutcome::Printed, std::nullopt);
  // NotSent means nothing reached the printer, so the job failed; every other transport error kind
  // leaves the paper in doubt.
  const auto outcome = sent->error().kind == print::TransportErrorKind::NotSent
                           ? journal::JobOutcome::Failed
                           : journal::JobOutcome::UnknownOutcome;
  return journal.finish_print_job(job_id, outcome, sent->error().message);
}

boost::asio::awaitable<std::expected<InsertOutcome, ServiceError>> run_print_job(
    PrintServiceHandle service, model::PrintJobRequest request, model::PrinterSummary printer,
    SubmissionFlags flags) {
  // Decided once, before the insert, from the request, printer and flags.
  const bool open_cash_drawer = decide_open_cash_drawer(request, printer, flags);

  auto insert = [service, request, printer, open_cash_drawer]() -> ServiceResult<InsertOutcome> {
    return from_journal(service->journal().insert_print_job(request, printer, open_cash_drawer));
  };
  auto inserted_step = on_pool<InsertOutcome>(*service, std::move(insert));
  auto inserted = co_await std::move(inserted_step);
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  // The stored record comes back as is, with its duplicate flag.
  if (stops_before_printing(request.job_kind, *inserted, flags)) co_return std::move(*inserted);
  PrintJobRecord stored = std::move(inserted->job);

  // From the insert on only the stored flag counts: the journal clears it for
  // an action whose drawer was already kicked.
  if (request.job_kind == PrintJobKind::DrawerOpen && !stored.open_cash_drawer) {
    // A drawer-open job whose stored flag was cleared is finished as failed with
    // DRAWER_PULSE_SUPPRESSED instead of being sent.
    auto suppress = [service, id = stored.id]() {
      return from_journal(
          service->journal().finish_print_job(id, journal::JobOutcome::Failed, "DRAWER_PULSE_SUPPRESSED"));
    };
    auto suppressed_step = on_pool<PrintJobRecord>(*service, std::move(suppress));
    auto suppressed = co_await std::move(suppressed_step);
    if (!suppressed) co_return std::unexpected(std::move(suppressed.error()));
    co_return InsertOutcome{std::move(*suppressed), false};
  }

  // Rendering happens before the printer lock is taken, so one job never holds the render lock and
  // a printer lock together.
  auto render = [service, request, printer, stored, flags]() {
    return service->render_job(request, printer, stored, flags);
  };
  auto rendered_step = on_pool<RenderedJob>(*service, std::move(render));
  auto rendered = co_await std::move(rendered_step);
  if (!rendered) co_return std::unexpected(std::move(rendered.error()));

  // Waiting here holds no thread; the job stays queued until its turn.
  auto lock = service->printer_lock(printer.id);
  auto pending_guard = lock->lock();
  runtime::AsyncMutexGuard guard = co_await std::move(pending_guard);
  // The rendered bytes move into the send step, and the step receives only the id, not the whole
  // record.
  auto send = [service, printer, id = stored.id, bytes = std::move(rendered->bytes)]() {
    return from_journal(send_rendered_job(*service, printer, id, bytes));
  };
  auto finished_step = on_pool<PrintJobRecord>(*service, std::move(send));
  auto finished = co_await std::move(finished_step);
  // Lets the next job for this printer go as soon as the send step returns, whatever its result.
  guard.release();
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  co_return InsertOutcome{std::move(*finished), false};
}

boost::asio::awaitable<std::expected<InsertOutcome, ServiceError>> submit_print_job(
    boost::asio::any_io_executor executor, PrintServiceHandle service, model::PrintJobRequest request,
    model::PrinterSummary printer, SubmissionFlags flags) {
  auto job = run_print_job(std::move(service), std::move(request), std::move(printer), flags);
  auto task = runtime::spawn_task(std::move(executor), std::move(job));
  auto pending = task.join();
  auto joined = co_await std::move(pending);
  // An empty join means the job task died, which is reported as TaskFailed.
  if (!joined) co_return std::unexpected(ServiceError::task_failed());
  co_return std::move(*joined);
}

boost::asio::awaitable<std::expected<std::vector<PrintJobRecord>, ServiceError>> list_jobs(
    PrintServiceHandle service, std::uint64_t limit, std::optional<model::PrintJobStatus> status) {
  // The journal decides the order, the limit and the status filter.
  auto step = [service, limit, status]() {
    return from_journal(service->journal().list_print_jobs(limit, status));
  };
  auto pending = on_pool<std::vector<PrintJobRecord>>(*service, std::move(step));
  auto listed = co_await std::move(pending);
  co_return listed;
}

boost::asio::awaitable<std::expected<PrintJobRecord, ServiceError>> cancel_job(PrintServiceHandle service,
                                                                               std::string job_id) {
  // The journal decides whether cancelling is allowed; a job past the queue gives NotCancellable,
  // answered 409 by the API.
  auto step = [service, id = std::move(job_id)]() {
    return from_journal(service->journal().cancel_print_job(id));
  };
  auto pending = on_pool<PrintJobRecord>(*service, std::move(step));
  auto changed = co_await std::move(pending);
  co_return changed;
}

boost::asio::awaitable<std::expected<PrintJobRecord, ServiceError>> resolve_unknown(
    PrintServiceHandle service, std::string job_id, journal::ResolvedOutcome outcome) {
  // A job whose outcome is not in doubt gives the journal's UnknownOutcome kind.
  auto step = [service, id = std::move(job_id), outcome]() {
    return from_journal(service->journal().resolve_unknown_job(id, outcome));
  };
  auto pending = on_pool<PrintJobRecord>(*service, std::move(step));
  auto changed = co_await std::move(pending);
  co_return changed;
}

}  // namespace hub_core::service
