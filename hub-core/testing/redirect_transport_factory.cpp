#include "hub-core/testing/redirect_transport_factory.hpp"

namespace hub_core::testing {

void RedirectTransportFactory::redirect(std::string device_address, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  ports_.insert_or_assign(std::move(device_address), port);
}

std::expected<std::shared_ptr<const print::PrinterTransport>, print::TransportError>
RedirectTransportFactory::create(const model::PrinterSummary& printer) const {
  std::uint16_t port = 0;
  if (printer.transport == model::PrinterTransportKind::NetworkTcp) {
    std::lock_guard lock(mutex_);
    if (auto found = ports_.find(printer.device_address); found != ports_.end()) port = found->second;
  }
  if (port == 0) {
    return std::unexpected(
        print::TransportError{print::TransportErrorKind::NotSent, "PRINTER_ADDRESS_NOT_ALLOWED"});
  }
  return std::make_shared<print::TcpTransport>(print::PrinterAddress{"127.0.0.1", port},
                                               print::AddressPolicy::LoopbackOnly, connect_timeout_,
                                               write_timeout_);
}

}  // namespace hub_core::testing
