// A transport factory for end-to-end tests and benchmarks whose printers carry
// LAN-looking addresses (as the web application would send them): each known
// `deviceAddress` is sent to a loopback port instead, under the loopback-only
// policy. An address without a redirect, and every spooler printer, is refused
// as not sent before any name is resolved, so nothing leaves the machine.
// Redirects may be added while jobs run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "hub-core/print/transport.hpp"

namespace hub_core::testing {

class RedirectTransportFactory final : public print::TransportFactory {
 public:
  explicit RedirectTransportFactory(
      std::chrono::milliseconds connect_timeout = print::TcpTransport::kConnectTimeout,
      std::chrono::milliseconds write_timeout = print::TcpTransport::kWriteTimeout)
      : connect_timeout_(connect_timeout), write_timeout_(write_timeout) {}

  // Jobs for a printer whose `deviceAddress` is exactly `device_address` go to 127.0.0.1:`port`.
  void redirect(std::string device_address, std::uint16_t port);

  std::expected<std::shared_ptr<const print::PrinterTransport>, print::TransportError> create(
      const model::PrinterSummary& printer) const override;

 private:
  std::chrono::milliseconds connect_timeout_;
  std::chrono::milliseconds write_timeout_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint16_t, std::less<>> ports_;
};

}  // namespace hub_core::testing
