#include "hub-core/print/transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "hub-core/util/text.hpp"

namespace hub_core::print {
namespace {

constexpr std::size_t kMaxAddressBytes = 200;
constexpr std::uint16_t kDefaultPort = 9100;

TransportError not_sent(std::string message) {
  return {TransportErrorKind::NotSent, std::move(message)};
}
TransportError maybe_sent(std::string message) {
  return {TransportErrorKind::MaybeSent, std::move(message)};
}

std::unexpected<TransportError> invalid_address() {
  return std::unexpected(not_sent("INVALID_PRINTER_ADDRESS"));
}
std::unexpected<TransportError> address_not_allowed() {
  return std::unexpected(not_sent("PRINTER_ADDRESS_NOT_ALLOWED"));
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool valid_port_text(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return parse_port(text) <= std::numeric_limits<std::uint16_t>::max();
}

bool is_localhost_name(std::string_view host) {
  const std::string lower = ascii_lower(host);
  return lower == "localhost" || lower.starts_with("localhost.");
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

bool is_loopback_address(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

}  // namespace

std::string_view address_policy_name(AddressPolicy policy) {
  switch (policy) {
    case AddressPolicy::PrivateLan: return "PrivateLan";
    case AddressPolicy::Unrestricted: return "Unrestricted";
    case AddressPolicy::LoopbackOnly: return "LoopbackOnly";
  }
  return "PrivateLan";
}

bool is_private_lan_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
  }
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return is_private_lan_address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  }
  return (v6.to_bytes()[0] & 0xFE) == 0xFC;
}

bool address_allowed(const boost::asio::ip::address& address, AddressPolicy policy) {
  switch (policy) {
    case AddressPolicy::PrivateLan: return is_private_lan_address(address);
    case AddressPolicy::Unrestricted: return true;
    case AddressPolicy::LoopbackOnly: return is_loopback_address(address);
  }
  return false;
}

std::uint32_t parse_port(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

std::expected<PrinterAddress, TransportError> parse_printer_address(std::string_view text,
                                                                    AddressPolicy policy) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxAddressBytes) return invalid_address();
  if (trimmed.find("..") != std::string_view::npos) return invalid_address();
  // The resolver reads a C string: "10.0.0.5\0junk" would print to 10.0.0.5.
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return c < 0x20 || c == 0x7F; }))
    return invalid_address();

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (trimmed.front() == '[') {
    const auto close = trimmed.find(']');
    if (close == std::string_view::npos) return invalid_address();
    host = trimmed.substr(1, close - 1);
    if (close + 1 < trimmed.size()) {
      if (trimmed[close + 1] != ':') return invalid_address();
      port_text = trimmed.substr(close + 2);
      has_port = true;
    }
  } else {
    const auto colons = std::count(trimmed.begin(), trimmed.end(), ':');
    if (colons == 1) {
      const auto colon = trimmed.find(':');
      host = trimmed.substr(0, colon);
      port_text = trimmed.substr(colon + 1);
      has_port = true;
    } else {
      host = trimmed;  // no port, or an IPv6 address without brackets
    }
  }

  std::uint16_t port = kDefaultPort;
  if (has_port) {
    if (!valid_port_text(port_text)) return invalid_address();
    port = static_cast<std::uint16_t>(parse_port(port_text));
  }
  if (host.empty()) return invalid_address();

  boost::system::error_code ec;
  const auto literal = boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) {
    if (policy != AddressPolicy::Unrestricted && !address_allowed(literal, policy))
      return address_not_allowed();
  } else {
    if (!is_ascii_alnum(host.front()) || !is_ascii_alnum(host.back())) return invalid_address();
    for (char c : host) {
      if (!is_ascii_alnum(c) && c != '-' && c != '.') return invalid_address();
    }
    if (policy == AddressPolicy::PrivateLan && is_localhost_name(host)) return address_not_allowed();
  }
  return PrinterAddress{std::string(host), port};
}

TcpTransport::TcpTransport(PrinterAddress address, AddressPolicy policy,
                           std::chrono::milliseconds connect_timeout, std::chrono::milliseconds write_timeout)
    : address_(std::move(address)),
      policy_(policy),
      connect_timeout_(connect_timeout),
      write_timeout_(write_timeout) {}

std::string TcpTransport::TEST_debug_text() const {
  return fmt::format(
      "TcpTransport {{ address: PrinterAddress {{ host: {:?}, port: {} }}, policy: {}, connect_timeout: {}, "
      "write_timeout: {} }}",
      address_.host, address_.port, address_policy_name(policy_), duration_text(connect_timeout_),
      duration_text(write_timeout_));
}

SendResult TcpTransport::send(std::span<const std::uint8_t> bytes) const {
  return tcp_send(*this, bytes);
}

WindowsSpoolerTransport::WindowsSpoolerTransport(std::string printer_name,
                                                 std::shared_ptr<const platform::Spooler> spooler)
    : printer_name_(std::move(printer_name)), spooler_(std::move(spooler)) {}

std::string WindowsSpoolerTransport::TEST_debug_text() const {
  return fmt::format("WindowsSpoolerTransport {{ printer_name: {:?} }}", printer_name_);
}

SendResult WindowsSpoolerTransport::send(std::span<const std::uint8_t> bytes) const {
  return spooler_send(*this, bytes);
}

SendResult spooler_send(const WindowsSpoolerTransport& transport, std::span<const std::uint8_t> bytes) {
  return write_raw_to_spooler(transport.spooler(), transport.printer_name(), bytes);
}

SendResult write_raw_to_spooler(const platform::Spooler& spooler, const std::string& printer_name,
                                std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(not_sent("PAYLOAD_TOO_LARGE"));
  }
  auto opened = spooler.open_printer(printer_name);
  if (!opened) {
    return std::unexpected(not_sent(
        fmt::format("OPEN_PRINTER_FAILED:{}", platform::hresult_from_win32(opened.error().last_error))));
  }
  // The printer closes when `printer` goes out of scope, on every path below.
  const std::unique_ptr<platform::OpenPrinter> printer = std::move(*opened);
  if (!printer->start_document({"TavroPOS", "RAW"})) return std::unexpected(not_sent("START_DOC_FAILED"));
  if (!printer->start_page()) {
    printer->end_document();
    return std::unexpected(not_sent("START_PAGE_FAILED"));
  }
  const platform::WriteOutcome wrote = printer->write(bytes);
  const bool page_ended = printer->end_page();
  const bool document_ended = printer->end_document();
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (!wrote.ok || wrote.written != length) {
    return std::unexpected(maybe_sent(fmt::format("WRITE_PRINTER_FAILED:{}/{}", wrote.written, length)));
  }
  if (!page_ended || !document_ended) return std::unexpected(maybe_sent("END_DOC_FAILED"));
  return {};
}

SystemTransportFactory::SystemTransportFactory(std::shared_ptr<const platform::Spooler> spooler)
    : spooler_(std::move(spooler)) {}

std::expected<std::shared_ptr<const PrinterTransport>, TransportError> SystemTransportFactory::create(
    const model::PrinterSummary& printer) const {
  return create_transport(printer, spooler_);
}

std::shared_ptr<const TransportFactory> system_transport_factory() {
  return std::make_shared<SystemTransportFactory>(platform::make_cups_spooler());
}

std::expected<std::shared_ptr<const PrinterTransport>, TransportError> create_transport(
    const model::PrinterSummary& printer, std::shared_ptr<const platform::Spooler> spooler) {
  if (printer.transport == model::PrinterTransportKind::NetworkTcp) {
    auto address = parse_printer_address(printer.device_address, AddressPolicy::PrivateLan);
    if (!address) return std::unexpected(std::move(address.error()));
    return std::make_shared<TcpTransport>(std::move(*address), AddressPolicy::PrivateLan);
  }
  return std::make_shared<WindowsSpoolerTransport>(printer.device_address, std::move(spooler));
}

}  // namespace hub_core::print
