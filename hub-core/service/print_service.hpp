// The print service: the one object every print job of the hub passes
// through, from its arrival to its final status.
//
// One service per running hub core, shared by the local API, the kitchen
// poller and every job in flight; it lives until its last holder lets go.
// It owns the journal, the transport factory, the one renderer behind the
// render lock and one FIFO async lock per printer id. The service only
// decides, waits and holds locks: every journal call, render and printer send
// runs on the blocking pool. Locks are never nested but for the journal's own
// mutex, always taken last; one job never holds the render lock and a printer
// lock together. The service writes no log events.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/journal/print_journal.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"
#include "hub-core/print/transport.hpp"
#include "hub-core/runtime/async_mutex.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/service/job_renderer.hpp"
#include "hub-core/service/service_error.hpp"

namespace hub_core::service {

class PrintService {
 public:
  PrintService(journal::PrintJournal journal, std::shared_ptr<const print::TransportFactory> transports,
               std::unique_ptr<JobRenderer> renderer, runtime::BlockingPool& pool);
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  // Blocking: call from the pool only.
  journal::PrintJournal& journal() { return journal_; }
  const print::TransportFactory& transports() const { return *transports_; }
  runtime::BlockingPool& pool() { return pool_; }

  // The printer's lock, made on first use and kept for the life of the
  // service. Does not wait for the lock itself.
  std::shared_ptr<runtime::AsyncMutex> printer_lock(std::string_view printer_id) {
    return printer_locks_.lock_for(printer_id);
  }

  // Blocking. Renders under the render lock; a render error marks the job
  // failed with its text before the lock is let go, and comes back as
  // `Render` (or as `Journal` when that mark failed).
  std::expected<RenderedJob, ServiceError> render_job(const model::PrintJobRequest& request,
                                                      const model::PrinterSummary& printer,
                                                      const journal::PrintJobRecord& stored,
                                                      const SubmissionFlags& flags);

 private:
  journal::PrintJournal journal_;
  std::shared_ptr<const print::TransportFactory> transports_;
  std::mutex render_lock_;
  std::unique_ptr<JobRenderer> renderer_;
  runtime::KeyedLocks printer_locks_;
  runtime::BlockingPool& pool_;
};

using PrintServiceHandle = std::shared_ptr<PrintService>;

// Blocking. Opens (and if need be repairs) hub.db at `path` with the system
// clock and builds the service.
std::expected<PrintServiceHandle, journal::JournalError> open_print_service(
    const std::filesystem::path& path, std::shared_ptr<const print::TransportFactory> transports,
    std::unique_ptr<JobRenderer> renderer, runtime::BlockingPool& pool);

PrintServiceHandle new_print_service(journal::PrintJournal journal,
                                     std::shared_ptr<const print::TransportFactory> transports,
                                     std::unique_ptr<JobRenderer> renderer, runtime::BlockingPool& pool);

// Whether a new job may open the cash drawer: a printer with a drawer, no
// reprint, no training, retry or replay, and a drawer opening or a receipt
// that moved cash in.
bool decide_open_cash_drawer(const model::PrintJobRequest& request, const model::PrinterSummary& printer,
                             const SubmissionFlags& flags);

// One job from insert to outcome: the stored job (new, or the duplicate that
// was already stored) with its duplicate flag, or the error. A printer that
// fails is no error: the job's record with status `failed` or
// `unknown_outcome` is the answer. Run it as a task of its own
// (`submit_print_job`) so a caller that goes away does not stop a job half way.
boost::asio::awaitable<std::expected<journal::InsertOutcome, ServiceError>> run_print_job(
    PrintServiceHandle service, model::PrintJobRequest request, model::PrinterSummary printer,
    SubmissionFlags flags);

// Spawns `run_print_job` on `executor` and waits for it; a job task that died
// gives `TaskFailed`. Cancelling this wait leaves the job running.
boost::asio::awaitable<std::expected<journal::InsertOutcome, ServiceError>> submit_print_job(
    boost::asio::any_io_executor executor, PrintServiceHandle service, model::PrintJobRequest request,
    model::PrinterSummary printer, SubmissionFlags flags);

// Blocking, with the printer's lock held by the caller: creates the
// transport, marks the job dispatching, sends, and records the outcome.
std::expected<journal::PrintJobRecord, journal::JournalError> send_rendered_job(
    PrintService& service, const model::PrinterSummary& printer, const std::string& job_id,
    const print::PrintBytes& bytes);

// The journal steps of the list, cancel and resolve endpoints, on the pool.
boost::asio::awaitable<std::expected<std::vector<journal::PrintJobRecord>, ServiceError>> list_jobs(
    PrintServiceHandle service, std::uint64_t limit, std::optional<model::PrintJobStatus> status);
boost::asio::awaitable<std::expected<journal::PrintJobRecord, ServiceError>> cancel_job(
    PrintServiceHandle service, std::string job_id);
boost::asio::awaitable<std::expected<journal::PrintJobRecord, ServiceError>> resolve_unknown(
    PrintServiceHandle service, std::string job_id, journal::ResolvedOutcome outcome);

}  // namespace hub_core::service
