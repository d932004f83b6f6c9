// The spooler layer on CUPS: a raw job on a named queue, and the queue list of `cupsGetDests2`.
//
// Each call opens its own connection to the scheduler, so nothing is shared between threads but the
// server name. CUPS keeps its last error per thread, which is why every status is read right after the
// call that set it.
#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hub-core/platform/spooler.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::platform {
namespace {

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::platform::spooler");
  return logger;
}

std::int32_t error_number_of(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND: return kErrorInvalidPrinterName;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED: return kErrorAccessDenied;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE: return kRpcServerUnavailable;
    default: return kErrorGenFailure;
  }
}

bool ipp_ok(ipp_status_t status) {
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

void log_cups_failure(std::string_view step) {
  log().debug("cups call failed",
              {logging::field("step", step), logging::field("status", static_cast<int>(cupsLastError())),
               logging::field("detail", cupsLastErrorString())});
}

// Whether a connection's time limit ran out; its address is handed to CUPS, so it never moves.
struct TimeLimit {
  bool expired = false;
};

int give_up(http_t* http, void* limit) {
  static_cast<TimeLimit*>(limit)->expired = true;
  // One CUPS call may send several requests, reconnecting after a failed one; once the scheduler has
  // been silent for the whole limit, the rest of the call gives up at once instead of waiting again.
  httpSetTimeout(http, 0.01, give_up, limit);
  return 0;
}

// One connection to the scheduler; every wait on it (connect, each read or write) ends after `limit`,
// and after the first wait that ran out, every later one at once.
class Connection {
 public:
  Connection(const std::string& server, std::chrono::milliseconds limit)
      : limit_(std::make_unique<TimeLimit>()) {
    const char* host = server.empty() ? cupsServer() : server.c_str();
    const int limit_ms = static_cast<int>(std::clamp<std::int64_t>(limit.count(), 1, INT32_MAX));
    http_ = httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, limit_ms, nullptr);
    if (http_ != nullptr) httpSetTimeout(http_, limit_ms / 1000.0, give_up, limit_.get());
  }
  ~Connection() {
    if (http_ != nullptr) httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept
      : limit_(std::move(other.limit_)), http_(std::exchange(other.http_, nullptr)) {}

  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }
  // A scheduler that stopped answering: reported as not reachable, never as the call's own failure.
  bool timed_out() const { return limit_->expired; }

 private:
  std::unique_ptr<TimeLimit> limit_;
  http_t* http_ = nullptr;
};

// A device URI may carry the credentials of a network share; they are not ours to pass on.
std::string without_userinfo(std::string uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return uri;
  const auto authority = scheme_end + 3;
  const auto path = uri.find('/', authority);
  const auto at = uri.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at == std::string::npos || at < authority) return uri;
  uri.erase(authority, at + 1 - authority);
  return uri;
}

std::optional<std::string> option_text(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

class CupsOpenPrinter final : public OpenPrinter {
 public:
  CupsOpenPrinter(std::string server, std::chrono::milliseconds limit, Connection connection,
                  std::string queue)
      : server_(std::move(server)),
        limit_(limit),
        connection_(std::move(connection)),
        queue_(std::move(queue)) {}

  ~CupsOpenPrinter() override {
    if (job_id_ > 0 && !finished_) cancel_job();
  }

  bool start_document(const RawDocumentInfo& info) override {
    if (job_id_ > 0) return false;
    document_name_ = info.document_name;
    format_ = info.data_type == "RAW" ? CUPS_FORMAT_RAW : CUPS_FORMAT_AUTO;
    job_id_ = cupsCreateJob(connection_.get(), queue_.c_str(), document_name_.c_str(), 0, nullptr);
    if (job_id_ <= 0) {
      job_id_ = 0;
      log_cups_failure("create job");
      return false;
    }
    return true;
  }

  bool start_page() override {
    if (job_id_ == 0 || streaming_) return false;
    const http_status_t status =
        cupsStartDocument(connection_.get(), queue_.c_str(), job_id_, document_name_.c_str(), format_, 1);
    if (status != HTTP_STATUS_CONTINUE) {
      failed_ = true;
      log_cups_failure("start document");
      return false;
    }
    streaming_ = true;
    return true;
  }

  WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    if (!streaming_ || failed_) return {};
    const http_status_t status =
        cupsWriteRequestData(connection_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (status != HTTP_STATUS_CONTINUE) {
      failed_ = true;
      log_cups_failure("write request data");
      return {};
    }
    return {true, static_cast<std::uint32_t>(bytes.size())};
  }

  bool end_page() override { return streaming_ && !failed_; }

  bool end_document() override {
    if (job_id_ == 0 || finished_) return false;
    if (!streaming_ || failed_) {
      cancel_job();
      return false;
    }
    const ipp_status_t status = cupsFinishDocument(connection_.get(), queue_.c_str());
    if (!ipp_ok(status)) {
      log_cups_failure("finish document");
      cancel_job();
      return false;
    }
    finished_ = true;
    return true;
  }

 private:
  // The job's own connection may sit in the middle of a broken request, so the cancel goes on a fresh one.
  void cancel_job() {
    finished_ = true;
    Connection connection(server_, limit_);
    if (!connection || !ipp_ok(cupsCancelJob2(connection.get(), queue_.c_str(), job_id_, 0))) {
      log_cups_failure("cancel job");
    }
  }

  std::string server_;
  std::chrono::milliseconds limit_;
  Connection connection_;
  std::string queue_;
  std::string document_name_;
  const char* format_ = CUPS_FORMAT_RAW;
  int job_id_ = 0;
  bool streaming_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

// The queue's name as the scheduler spells it, asked on `connection` alone. cupsGetNamedDest asks the
// same, but for a queue it does not find it goes on to browse the network, over the thread's default
// connection: that one has no time limit and need not lead to `server`.
std::expected<std::string, SpoolerError> queue_named(const Connection& connection, const std::string& name) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK) {
    return std::unexpected(SpoolerError{kErrorInvalidPrinterName});
  }
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = cupsDoRequest(connection.get(), request, "/");  // frees the request
  const ipp_status_t status = cupsLastError();
  std::optional<std::string> queue;
  if (response != nullptr && ipp_ok(status)) {
    const char* spelled = ippGetString(ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
    queue = spelled != nullptr ? std::string(spelled) : name;
  }
  ippDelete(response);
  if (queue) return *std::move(queue);
  log_cups_failure("get printer attributes");
  if (connection.timed_out()) return std::unexpected(SpoolerError{kRpcServerUnavailable});
  return std::unexpected(SpoolerError{error_number_of(status)});
}

class CupsSpooler final : public Spooler {
 public:
  CupsSpooler(std::string server, std::chrono::milliseconds limit)
      : server_(std::move(server)), limit_(limit) {}

  std::expected<std::vector<SpooledPrinter>, SpoolerError> enum_printers() const override {
    Connection connection(server_, limit_);
    if (!connection) return std::unexpected(SpoolerError{kRpcServerUnavailable});
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(connection.get(), &dests);
    if (count <= 0) {
      const ipp_status_t status = cupsLastError();
      if (dests != nullptr) cupsFreeDests(count, dests);
      if (connection.timed_out()) {
        log_cups_failure("get dests");
        return std::unexpected(SpoolerError{kRpcServerUnavailable});
      }
      // A scheduler without queues answers "not found".
      if (ipp_ok(status) || status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<SpooledPrinter>{};
      log_cups_failure("get dests");
      return std::unexpected(SpoolerError{error_number_of(status)});
    }
    std::vector<SpooledPrinter> printers;
    printers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const cups_dest_t& dest = dests[i];
      // Instances are saved option sets of a queue, not printers of their own.
      if (dest.instance != nullptr) continue;
      SpooledPrinter printer;
      if (dest.name != nullptr) printer.name = dest.name;
      printer.driver_name = option_text(dest, "printer-make-and-model");
      if (auto uri = option_text(dest, "device-uri")) printer.port_name = without_userinfo(std::move(*uri));
      printers.push_back(std::move(printer));
    }
    cupsFreeDests(count, dests);
    return printers;
  }

  std::expected<std::unique_ptr<OpenPrinter>, SpoolerError> open_printer(
      const std::string& name) const override {
    // CUPS reads an empty name as "the default printer"; a name with a NUL would be cut short.
    if (name.empty() || name.find('\0') != std::string::npos) {
      return std::unexpected(SpoolerError{kErrorInvalidPrinterName});
    }
    Connection connection(server_, limit_);
    if (!connection) return std::unexpected(SpoolerError{kRpcServerUnavailable});
    auto queue = queue_named(connection, name);
    if (!queue) return std::unexpected(queue.error());
    return std::make_unique<CupsOpenPrinter>(server_, limit_, std::move(connection), std::move(*queue));
  }

 private:
  std::string server_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<const Spooler> make_cups_spooler(std::string server, std::chrono::milliseconds limit) {
  return std::make_shared<CupsSpooler>(std::move(server), limit);
}

}  // namespace hub_core::platform
