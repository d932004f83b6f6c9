// The system print spooler as the hub sees it: the list of installed printers and raw documents sent to
// one named printer, in the call order of a Windows spooler (open, start document, start page, write, end
// page, end document, close).
//
// Every call blocks and belongs on the blocking pool. A `Spooler` may be shared between threads; an
// `OpenPrinter` belongs to the one thread that sends a document through it. Failures are reported as
// Windows error numbers (the layer on Linux maps CUPS failures onto the closest ones) so that the texts
// stored for a job or shown by discovery read the same on every platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hub_core::platform {

// The error numbers this layer reports.
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorNotEnoughMemory = 8;
inline constexpr std::int32_t kErrorGenFailure = 31;
inline constexpr std::int32_t kRpcServerUnavailable = 1722;  // the spooler is not running or not reachable
inline constexpr std::int32_t kErrorInvalidPrinterName = 1801;

struct SpoolerError {
  std::int32_t last_error = 0;
  bool operator==(const SpoolerError&) const = default;
};

// The signed HRESULT that Windows derives from an error number: positive numbers get the Win32 facility
// and the failure bit, zero and negative numbers stay as they are (1801 gives -2147023095).
std::int32_t hresult_from_win32(std::int32_t last_error);

// One entry of the installed list as the spooler gives it; a text the spooler did not supply is absent.
struct SpooledPrinter {
  std::optional<std::string> name;
  std::optional<std::string> driver_name;
  std::optional<std::string> port_name;
};

struct RawDocumentInfo {
  std::string document_name;
  std::string data_type;
};

struct WriteOutcome {
  bool ok = false;
  std::uint32_t written = 0;
};

// One printer opened for one document. Destroying it closes the printer; a document that was started and
// not ended successfully is abandoned, never printed later.
class OpenPrinter {
 public:
  virtual ~OpenPrinter() = default;
  virtual bool start_document(const RawDocumentInfo& info) = 0;
  virtual bool start_page() = 0;
  virtual WriteOutcome write(std::span<const std::uint8_t> bytes) = 0;
  virtual bool end_page() = 0;
  virtual bool end_document() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // Local printers and printer connections, in the spooler's order.
  virtual std::expected<std::vector<SpooledPrinter>, SpoolerError> enum_printers() const = 0;
  // Opens the printer of exactly this name (no trimming, no default printer for an empty name).
  virtual std::expected<std::unique_ptr<OpenPrinter>, SpoolerError> open_printer(
      const std::string& name) const = 0;
};

// How long one wait on the scheduler may take (a connect, a reply, a write) before the call gives up
// with `kRpcServerUnavailable`: a scheduler that never answers must not hold a pool thread for minutes.
inline constexpr std::chrono::milliseconds kSpoolerTimeLimit{10'000};

// The CUPS scheduler. `server` is a host name or the path of a local socket; empty means the scheduler
// the user's CUPS configuration names.
std::shared_ptr<const Spooler> make_cups_spooler(std::string server = {},
                                                 std::chrono::milliseconds limit = kSpoolerTimeLimit);

}  // namespace hub_core::platform
