// Printer transports: deliver one rendered job's bytes to one printer, as a raw TCP stream to a network
// printer or as a raw document through the system print spooler.
//
// The print service makes one transport per job through its `TransportFactory` and calls `send` once, on
// the blocking pool, holding that printer's lock. Transports are immutable and may be shared between
// threads; each `send` opens and closes its own socket or printer. A failed `send` says whether paper may
// have come out, which decides between a failed job and one of unknown outcome. `send` never retries.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/model/printer.hpp"
#include "hub-core/platform/spooler.hpp"

namespace hub_core::print {

enum class TransportErrorKind {
  NotSent = 0,    // failed before any byte could reach the printer
  MaybeSent = 1,  // bytes were or may have been handed over: paper may have come out
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::NotSent;
  // An UPPER_SNAKE code with an optional detail after a colon ("PRINTER_CONNECT_FAILED:Connection refused");
  // the journal stores it as the job's error.
  std::string message;

  bool operator==(const TransportError&) const = default;
};

using SendResult = std::expected<void, TransportError>;

struct PrinterAddress {
  std::string host;  // as written: trimmed, letter case kept, IPv6 brackets removed
  std::uint16_t port = 9100;

  bool operator==(const PrinterAddress&) const = default;
};

enum class AddressPolicy {
  PrivateLan = 0,    // every address the system prints to: private ranges only
  Unrestricted = 1,  // no range check
  LoopbackOnly = 2,  // for tests: nothing but loopback, so a test can never reach a real network
};

std::string_view address_policy_name(AddressPolicy policy);  // "PrivateLan", "Unrestricted", "LoopbackOnly"

// 10/8, 172.16/12, 192.168/16, fc00::/7, and IPv4-mapped IPv6 of an allowed IPv4 address.
bool is_private_lan_address(const boost::asio::ip::address& address);

// Whether `policy` lets a connection go to `address`.
bool address_allowed(const boost::asio::ip::address& address, AddressPolicy policy);

// Parses a network printer's `deviceAddress`: "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6
// address; the port defaults to 9100. Failures are NotSent "INVALID_PRINTER_ADDRESS" or
// "PRINTER_ADDRESS_NOT_ALLOWED".
// The rule every send goes by, whatever the submission's looser text screen
// (server::printer_host_allowed) let into the journal before.
std::expected<PrinterAddress, TransportError> parse_printer_address(std::string_view text,
                                                                    AddressPolicy policy);

// The value of 1 to 5 ASCII digits that the caller has already checked.
std::uint32_t parse_port(std::string_view digits);

class PrinterTransport {
 public:
  virtual ~PrinterTransport() = default;
  // Writes the whole block; blocks the calling thread until done or failed.
  virtual SendResult send(std::span<const std::uint8_t> bytes) const = 0;
};

class TcpTransport final : public PrinterTransport {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{3000};
  static constexpr std::chrono::milliseconds kWriteTimeout{6000};

  TcpTransport(PrinterAddress address, AddressPolicy policy,
               std::chrono::milliseconds connect_timeout = kConnectTimeout,
               std::chrono::milliseconds write_timeout = kWriteTimeout);

  const PrinterAddress& address() const { return address_; }
  AddressPolicy policy() const { return policy_; }
  std::chrono::milliseconds connect_timeout() const { return connect_timeout_; }
  std::chrono::milliseconds write_timeout() const { return write_timeout_; }

  SendResult send(std::span<const std::uint8_t> bytes) const override;

  // For tests only: the type and its fields in declaration order.
  std::string TEST_debug_text() const;

 private:
  PrinterAddress address_;
  AddressPolicy policy_;
  std::chrono::milliseconds connect_timeout_;
  std::chrono::milliseconds write_timeout_;
};

// Resolves the transport's host with the system resolver, then `send_to_endpoints`.
SendResult tcp_send(const TcpTransport& transport, std::span<const std::uint8_t> bytes);

// The spooler transport keeps the wire name of its transport kind, "windows_spooler", on every platform.
class WindowsSpoolerTransport final : public PrinterTransport {
 public:
  WindowsSpoolerTransport(std::string printer_name, std::shared_ptr<const platform::Spooler> spooler);

  const std::string& printer_name() const { return printer_name_; }
  const platform::Spooler& spooler() const { return *spooler_; }

  SendResult send(std::span<const std::uint8_t> bytes) const override;

  // For tests only: the type and its fields.
  std::string TEST_debug_text() const;

 private:
  std::string printer_name_;  // exactly the printer's deviceAddress, not trimmed
  std::shared_ptr<const platform::Spooler> spooler_;
};

// `write_raw_to_spooler` with the transport's printer name.
SendResult spooler_send(const WindowsSpoolerTransport& transport, std::span<const std::uint8_t> bytes);

// One raw document named "TavroPOS" of data type "RAW", written in one call.
SendResult write_raw_to_spooler(const platform::Spooler& spooler, const std::string& printer_name,
                                std::span<const std::uint8_t> bytes);

class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  // Reads the printer's `transport` and `deviceAddress`; a refused address is a NotSent error.
  virtual std::expected<std::shared_ptr<const PrinterTransport>, TransportError> create(
      const model::PrinterSummary& printer) const = 0;
};

// The one factory of the system: TCP transports under `PrivateLan` with the standard time-outs, spooler
// transports on `spooler`.
class SystemTransportFactory final : public TransportFactory {
 public:
  explicit SystemTransportFactory(std::shared_ptr<const platform::Spooler> spooler);

  std::expected<std::shared_ptr<const PrinterTransport>, TransportError> create(
      const model::PrinterSummary& printer) const override;

  // For tests only: the type (it has no fields to show).
  std::string TEST_debug_text() const { return "SystemTransportFactory"; }

 private:
  std::shared_ptr<const platform::Spooler> spooler_;
};

// The factory the hub core runs with: spooler transports on the system's CUPS scheduler.
std::shared_ptr<const TransportFactory> system_transport_factory();

// What `SystemTransportFactory::create` does.
std::expected<std::shared_ptr<const PrinterTransport>, TransportError> create_transport(
    const model::PrinterSummary& printer, std::shared_ptr<const platform::Spooler> spooler);

}  // namespace hub_core::print
