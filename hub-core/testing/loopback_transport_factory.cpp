/*
 * Builds the transport for one printer: network TCP printers get a TCP transport whose address
 * must pass the loopback-only policy, and every other kind gets a spooler transport sharing the
 * given spooler.
 */
#include "hub-core/testing/loopback_transport_factory.hpp"

namespace hub_core::testing {

LoopbackTransportFactory::LoopbackTransportFactory(std::shared_ptr<const platform::Spooler> spooler,
                                                   std::chrono::milliseconds connect_timeout,
                                                   std::chrono::milliseconds write_timeout)
    : spooler_(std::move(spooler)), connect_timeout_(connect_timeout), write_timeout_(write_timeout) {}

std::expected<std::shared_ptr<const print::PrinterTransport>, print::TransportError>
LoopbackTransportFactory::create(const model::PrinterSummary& printer) const {
  if (printer.transport == model::PrinterTransportKind::NetworkTcp) {
    // An address outside loopback fails here, and its parse error is returned before any transport
    // or socket exists; the transport also receives the same policy.
    auto address = print::parse_printer_address(printer.device_address, print::AddressPolicy::LoopbackOnly);
    if (!address) return std::unexpected(std::move(address.error()));
    return std::make_shared<print::TcpTransport>(std::move(*address), print::AddressPolicy::LoopbackOnly,
                                                 connect_timeout_, write_timeout_);
  }
  return std::make_shared<print::WindowsSpoolerTransport>(printer.device_address, spooler_);
}

}  // namespace hub_core::testing
