// A transport factory for tests and benchmarks that print for real, but only to loopback: "network_tcp"
// printers get TCP transports under the loopback-only policy (so a printer address outside 127.0.0.0/8
// and ::1 is refused before any packet), "windows_spooler" printers go to the spooler given.
#pragma once

#include <chrono>
#include <memory>

#include "hub-core/print/transport.hpp"

namespace hub_core::testing {

class LoopbackTransportFactory final : public print::TransportFactory {
 public:
  explicit LoopbackTransportFactory(
      std::shared_ptr<const platform::Spooler> spooler,
      std::chrono::milliseconds connect_timeout = print::TcpTransport::kConnectTimeout,
      std::chrono::milliseconds write_timeout = print::TcpTransport::kWriteTimeout);

  std::expected<std::shared_ptr<const print::PrinterTransport>, print::TransportError> create(
      const model::PrinterSummary& printer) const override;

 private:
  std::shared_ptr<const platform::Spooler> spooler_;
  std::chrono::milliseconds connect_timeout_;
  std::chrono::milliseconds write_timeout_;
};

}  // namespace hub_core::testing
