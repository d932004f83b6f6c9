#include "hub-core/print/transport_tcp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "hub-core/testing/fake_spooler.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/testing/loopback_transport_factory.hpp"

namespace hub_core::print {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPrinter;
namespace ip = boost::asio::ip;

// A fixed seed gives the same bytes for a given size on every run; the cast keeps only the low 8
// bits of each 32-bit draw.
std::vector<std::uint8_t> random_block(std::size_t size) {
  std::vector<std::uint8_t> block(size);
  std::mt19937 random(7);
  for (auto& b : block) b = static_cast<std::uint8_t>(random());
  return block;
}

// Defaults are 3 s to connect and 6 s per write; tests that want a time-out to fire pass 300 ms
// for that phase so they finish quickly.
TcpTransport loopback_transport(const std::string& address, std::chrono::milliseconds connect = 3s,
                                std::chrono::milliseconds write = 6s) {
  auto parsed = parse_printer_address(address, AddressPolicy::LoopbackOnly);
  EXPECT_TRUE(parsed.has_value());
  return TcpTransport(*parsed, AddressPolicy::LoopbackOnly, connect, write);
}

// Built directly, with no name resolution, so the list reaching `send_to_endpoints` is in exactly
// the test's order.
ip::tcp::endpoint loopback_endpoint(std::uint16_t port) {
  return {ip::make_address("127.0.0.1"), port};
}

TEST(TcpSend, DeliversTheExactBytesOverOneConnection) {
  LoopbackPrinter printer;
  const auto block = random_block(300'000);
  // The printer must see a single connection carrying all 300,000 bytes in order, not a block
  // spread over several.
  const auto result = loopback_transport(printer.address()).send(block);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(printer.wait_for_finished(1, 5s));
  EXPECT_EQ(printer.connections(), 1u);
  EXPECT_EQ(printer.received().at(0), std::string(block.begin(), block.end()));
}

TEST(TcpSend, EmptyBlockStillConnectsAndEndsCleanly) {
  LoopbackPrinter printer;
  // An empty block is not short-circuited: a connection is still opened and closed, and the
  // printer records one empty job.
  ASSERT_TRUE(loopback_transport(printer.address()).send({}).has_value());
  ASSERT_TRUE(printer.wait_for_finished(1, 5s));
  EXPECT_EQ(printer.received().at(0), "");
}

TEST(TcpSend, RefusedConnectionIsNotSent) {
  const auto port = testing::unused_loopback_port();
  // Nothing listens on the port, so the connect is refused; the kind is `NotSent` and the message
  // is the code plus the system's reason.
  const auto result = loopback_transport("127.0.0.1:" + std::to_string(port)).send(random_block(10));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TransportErrorKind::NotSent);
  EXPECT_EQ(result.error().message, "PRINTER_CONNECT_FAILED:Connection refused");
}

TEST(TcpSend, SilentPrinterTimesOutTheConnect) {
  LoopbackPrinter printer(LoopbackPrinter::Mode::Silent);
  const auto started = std::chrono::steady_clock::now();
  // The silent printer leaves the connect pending, so only the 300 ms connect time-out ends it;
  // the elapsed-time check shows the wait was not cut short.
  const auto result = loopback_transport(printer.address(), 300ms).send(random_block(10));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (TransportError{TransportErrorKind::NotSent, "PRINTER_CONNECT_TIMEOUT"}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(TcpSend, PrinterThatStopsReadingTimesOutTheWriteAsMaybeSent) {
  LoopbackPrinter printer(LoopbackPrinter::Mode::NoReader);
  // A peer that never reads cannot buffer all of 64 MiB, so a write stalls until the 300 ms write
  // time-out; earlier bytes may already have reached it, hence `MaybeSent`.
  const auto result = loopback_transport(printer.address(), 3s, 300ms).send(random_block(64u << 20));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (TransportError{TransportErrorKind::MaybeSent, "PRINTER_WRITE_TIMEOUT"}));
}

TEST(TcpSend, PrinterThatReadsSlowlyButSteadilyGetsAJobManyTimesItsSendBuffer) {
  LoopbackPrinter printer(LoopbackPrinter::Mode::Trickles);
  // 768 KiB is twelve 64 KiB steps; the 2 s write time-out bounds each socket write, not the whole
  // job, so steady 0.4 s steps pass although the total nears 5 s.
  const auto block = random_block(768 * 1024);
  // Each 64 KiB step takes 0.4 s at this printer's pace; the whole job takes 5 s.
  const auto result = loopback_transport(printer.address(), 3s, 2s).send(block);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(printer.wait_for_finished(1, 30s));
  EXPECT_EQ(printer.received().at(0), std::string(block.begin(), block.end()));
}

TEST(TcpSend, ResetDuringTheWriteIsMaybeSentAndTheProcessSurvives) {
  LoopbackPrinter printer(LoopbackPrinter::Mode::Resets);
  // A reset mid-write must come back as an ordinary `MaybeSent` result with the system's reason
  // after the prefix; reaching the assertions shows the process kept running.
  const auto result = loopback_transport(printer.address()).send(random_block(64u << 20));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TransportErrorKind::MaybeSent);
  EXPECT_TRUE(result.error().message.starts_with("PRINTER_WRITE_FAILED:")) << result.error().message;
}

TEST(SendToEndpoints, LastAttemptNamesTheFailure) {
  const auto refused = testing::unused_loopback_port();
  LoopbackPrinter silent(LoopbackPrinter::Mode::Silent);
  const auto transport = loopback_transport(silent.address(), 300ms);
  const auto block = random_block(10);

  // Refused first and silent last yields the time-out, while the swapped list below yields the
  // refusal, so the message follows the last endpoint tried.
  const auto timeout_last =
      send_to_endpoints(transport, {loopback_endpoint(refused), loopback_endpoint(silent.port())}, block);
  ASSERT_FALSE(timeout_last.has_value());
  EXPECT_EQ(timeout_last.error().message, "PRINTER_CONNECT_TIMEOUT");

  const auto refused_last =
      send_to_endpoints(transport, {loopback_endpoint(silent.port()), loopback_endpoint(refused)}, block);
  ASSERT_FALSE(refused_last.has_value());
  EXPECT_EQ(refused_last.error().message, "PRINTER_CONNECT_FAILED:Connection refused");
}

TEST(SendToEndpoints, FallsThroughToTheFirstThatConnects) {
  const auto refused = testing::unused_loopback_port();
  LoopbackPrinter printer;
  const auto block = random_block(1000);
  // The refused endpoint forces a fall-through; the printer must then hold exactly one job equal
  // to the block.
  const auto result =
      send_to_endpoints(loopback_transport(printer.address()),
                        {loopback_endpoint(refused), loopback_endpoint(printer.port())}, block);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(printer.wait_for_finished(1, 5s));
  EXPECT_EQ(printer.received(), std::vector<std::string>{std::string(block.begin(), block.end())});
}

TEST(SendToEndpoints, OneRefusedAddressStopsTheSendBeforeAnyConnect) {
  LoopbackPrinter printer;
  const auto loopback = loopback_endpoint(printer.port());
  // Never contacted: the policy check runs over the whole list first.
  const ip::tcp::endpoint documentation_address(ip::make_address("203.0.113.5"), 9100);
  // Both orders are tried so the refusal cannot depend on where the non-loopback address sits;
  // `connections()` staying 0 afterwards shows neither list connected.
  for (const auto& endpoints :
       {std::vector{loopback, documentation_address}, std::vector{documentation_address, loopback}}) {
    const auto result = send_to_endpoints(loopback_transport(printer.address()), endpoints, random_block(10));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (TransportError{TransportErrorKind::NotSent, "PRINTER_ADDRESS_NOT_ALLOWED"}));
  }
  // A PrivateLan transport refuses its own loopback host at send, and an empty endpoint list is
  // reported as unresolvable rather than as a policy refusal.
  const TcpTransport private_lan({"127.0.0.1", printer.port()}, AddressPolicy::PrivateLan);
  EXPECT_EQ(private_lan.send(random_block(10)).error().message, "PRINTER_ADDRESS_NOT_ALLOWED");
  EXPECT_EQ(send_to_endpoints(private_lan, {}, random_block(10)).error().message, "PRINTER_UNRESOLVABLE");
  EXPECT_EQ(printer.connections(), 0u);
}

TEST(LoopbackTransportFactory, PrintsToLoopbackAndRefusesEverythingElse) {
  LoopbackPrinter printer;
  // The factory turns a `NetworkTcp` summary into a working transport for a loopback printer, and
  // refuses a private-LAN address at creation rather than at send.
  const testing::LoopbackTransportFactory factory(std::make_shared<testing::FakeSpooler>());
  model::PrinterSummary summary;
  summary.transport = model::PrinterTransportKind::NetworkTcp;
  summary.device_address = printer.address();
  const auto transport = factory.create(summary);
  ASSERT_TRUE(transport.has_value());
  const auto block = random_block(100);
  ASSERT_TRUE((*transport)->send(block).has_value());
  ASSERT_TRUE(printer.wait_for_finished(1, 5s));
  EXPECT_EQ(printer.received().at(0), std::string(block.begin(), block.end()));

  summary.device_address = "192.168.1.50:9100";
  EXPECT_EQ(factory.create(summary).error().message, "PRINTER_ADDRESS_NOT_ALLOWED");
}

}  // namespace
}  // namespace hub_core::print
