// A scripted stand-in for the system print spooler: it answers each step as told and records every call,
// so tests can check both the outcome and the exact call order.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/platform/spooler.hpp"

namespace hub_core::testing {

struct FakeSpoolerScript {
  std::expected<std::vector<platform::SpooledPrinter>, platform::SpoolerError> printers =
      std::vector<platform::SpooledPrinter>{};
  std::optional<std::int32_t> open_error;  // the error number `open_printer` fails with
  bool start_document_ok = true;
  bool start_page_ok = true;
  bool write_ok = true;
  std::optional<std::uint32_t> write_accepts;  // at most this many bytes are taken
  bool end_page_ok = true;
  bool end_document_ok = true;
};

class FakeSpooler final : public platform::Spooler {
 public:
  explicit FakeSpooler(FakeSpoolerScript script = {}) : script_(std::move(script)) {}

  std::expected<std::vector<platform::SpooledPrinter>, platform::SpoolerError> enum_printers() const override;
  std::expected<std::unique_ptr<platform::OpenPrinter>, platform::SpoolerError> open_printer(
      const std::string& name) const override;

  // "open:NAME", "start_document:NAME/TYPE", "start_page", "write:N", "end_page", "end_document", "close".
  std::vector<std::string> calls() const;
  std::string written() const;
  void record(std::string call, std::string_view bytes = {}) const;
  const FakeSpoolerScript& script() const { return script_; }

 private:
  FakeSpoolerScript script_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::string written_;
};

}  // namespace hub_core::testing
