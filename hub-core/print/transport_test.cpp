/*
 * Checks, mostly by table, how printer addresses are parsed and judged against each address
 * policy, how transports describe themselves, and how a raw spooler write maps each scripted
 * `FakeSpooler` failure to an error code, a `NotSent` or `MaybeSent` kind and an exact sequence of
 * spooler calls. Errors are compared as whole `TransportError` values, so kind and message must
 * both match. The closing factory test ties these together: the printer's transport kind picks TCP
 * under the PrivateLan policy, or the spooler with the name exactly as stored.
 */
#include "hub-core/print/transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <string>

#include "hub-core/testing/fake_spooler.hpp"

namespace hub_core::print {
namespace {

namespace ip = boost::asio::ip;

// One parse-table row; a non-empty `host` means the parse must succeed with exactly that host and
// port.
struct AddressCase {
  std::string text;
  std::string host;  // empty: the parse must fail with `error`
  std::uint16_t port = 0;
  std::string error;
};

TEST(ParsePrinterAddress, PrivateLanTable) {
  // 196 letters plus ".lan" make 200 bytes, the longest accepted; the row adding one byte is
  // refused, and the 196-letter label itself passes.
  const std::string longest = std::string(196, 'a') + ".lan";  // 200 bytes
  // Rows cover the default port 9100, ASCII and Unicode space trimmed at both ends, host letter
  // case kept, bracketed or bare IPv6 with brackets dropped, and ports 1 to 65535 in plain decimal
  // with no sign or leading zero; under PrivateLan they also refuse loopback, link-local,
  // unspecified, multicast and non-private addresses, IPv4-mapped loopback and the localhost
  // names, while a name merely beginning with "localhost" passes.
  const std::vector<AddressCase> cases = {
      {"192.168.1.50", "192.168.1.50", 9100, ""},
      {"192.168.1.50:9101", "192.168.1.50", 9101, ""},
      {"  192.168.1.50:9101 \t", "192.168.1.50", 9101, ""},
      {"\u00a0\u3000192.168.1.50\u2003", "192.168.1.50", 9100, ""},
      {"printer-01.local", "printer-01.local", 9100, ""},
      {"Printer-01.LOCAL:9200", "Printer-01.LOCAL", 9200, ""},
      {"printer.", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"-printer", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"my_printer", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"print\u00e9r", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"[fd00::10]:9100", "fd00::10", 9100, ""},
      {"[fd00::10]", "fd00::10", 9100, ""},
      {"fd00::10", "fd00::10", 9100, ""},
      {"[fd00::10]9100", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"[fd00::10", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"[]:9100", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"192.168.1.50:0", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"192.168.1.50:09100", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"192.168.1.50:65536", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"192.168.1.50:123456", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"192.168.1.50:", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"192.168.1.50:+91", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"192.168.1.50:65535", "192.168.1.50", 65535, ""},
      {":9100", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"   ", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"127.0.0.1", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"::1", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"[::1]:9100", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"169.254.1.1", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"203.0.113.5", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"172.32.0.1", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"172.15.255.255", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"fe80::1", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"0.0.0.0", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"224.0.0.251", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"2001:db8::1", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"::ffff:127.0.0.1", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"172.31.255.254", "172.31.255.254", 9100, ""},
      {"10.0.0.1", "10.0.0.1", 9100, ""},
      {"::ffff:192.168.0.9", "::ffff:192.168.0.9", 9100, ""},
      {"fc00::1", "fc00::1", 9100, ""},
      {"localhost", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"LocalHost:9100", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"localhost.localdomain", "", 0, "PRINTER_ADDRESS_NOT_ALLOWED"},
      {"localhostess", "localhostess", 9100, ""},
      {"printer..local", "", 0, "INVALID_PRINTER_ADDRESS"},
      {longest, longest, 9100, ""},
      {longest + "x", "", 0, "INVALID_PRINTER_ADDRESS"},
      // A control character inside the address, never only the part before it.
      {std::string("10.213.9.1\0 junk", 16), "", 0, "INVALID_PRINTER_ADDRESS"},
      {std::string("10.213.9.1\0", 11), "", 0, "INVALID_PRINTER_ADDRESS"},
      {"10.213.9.1\r\nx", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"10.213.9.1\n:9100", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"10.213.9.1\t:9100", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"[fd00::10\x01]:9100", "", 0, "INVALID_PRINTER_ADDRESS"},
      {"printer\x7f.local", "", 0, "INVALID_PRINTER_ADDRESS"},
  };
  // Each row is traced by its input text so a failing row names itself; failed parses must also
  // carry kind `NotSent`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_printer_address(c.text, AddressPolicy::PrivateLan);
    if (c.host.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), (TransportError{TransportErrorKind::NotSent, c.error}));
    } else {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
      EXPECT_EQ(*parsed, (PrinterAddress{c.host, c.port}));
    }
  }
}

TEST(ParsePrinterAddress, OtherPoliciesJudgeOnlyTheirRange) {
  // Unrestricted skips the range check but not the syntax check, so "my_printer" still fails;
  // LoopbackOnly takes loopback literals and the localhost name and refuses a LAN address with the
  // policy error, not a syntax one.
  EXPECT_TRUE(parse_printer_address("127.0.0.1:9100", AddressPolicy::Unrestricted).has_value());
  EXPECT_TRUE(parse_printer_address("203.0.113.5", AddressPolicy::Unrestricted).has_value());
  EXPECT_TRUE(parse_printer_address("localhost", AddressPolicy::Unrestricted).has_value());
  EXPECT_FALSE(parse_printer_address("my_printer", AddressPolicy::Unrestricted).has_value());

  EXPECT_TRUE(parse_printer_address("127.0.0.1:9100", AddressPolicy::LoopbackOnly).has_value());
  EXPECT_TRUE(parse_printer_address("[::1]:9100", AddressPolicy::LoopbackOnly).has_value());
  EXPECT_TRUE(parse_printer_address("localhost", AddressPolicy::LoopbackOnly).has_value());
  EXPECT_EQ(parse_printer_address("192.168.1.50", AddressPolicy::LoopbackOnly).error().message,
            "PRINTER_ADDRESS_NOT_ALLOWED");
}

TEST(AddressPolicy, RangesOfEachPolicy) {
  struct Case {
    const char* address;
    bool private_lan;
    bool loopback_only;
  };
  const Case cases[] = {
      {"10.255.255.255", true, false},   {"172.16.0.0", true, false},      {"172.31.0.1", true, false},
      {"172.32.0.1", false, false},      {"192.168.0.1", true, false},     {"192.169.0.1", false, false},
      {"127.0.0.1", false, true},        {"127.9.9.9", false, true},       {"::1", false, true},
      {"::ffff:127.0.0.1", false, true}, {"::ffff:10.1.2.3", true, false}, {"fd12::1", true, false},
      {"fe80::1", false, false},         {"8.8.8.8", false, false},        {"::", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto address = ip::make_address(c.address);
    EXPECT_EQ(address_allowed(address, AddressPolicy::PrivateLan), c.private_lan);
    EXPECT_EQ(address_allowed(address, AddressPolicy::LoopbackOnly), c.loopback_only);
    EXPECT_TRUE(address_allowed(address, AddressPolicy::Unrestricted));
  }
}

TEST(TransportDescription, NamesTypeAndFieldsInOrder) {
  // Two-argument construction takes the default time-outs, which print as 3s and 6s, while 250 ms
  // and 1500 ms print in milliseconds.
  const TcpTransport tcp({"192.168.1.50", 9100}, AddressPolicy::PrivateLan);
  EXPECT_EQ(
      tcp.TEST_debug_text(),
      "TcpTransport { address: PrinterAddress { host: \"192.168.1.50\", port: 9100 }, policy: PrivateLan, "
      "connect_timeout: 3s, write_timeout: 6s }");
  const TcpTransport quick({"127.0.0.1", 1}, AddressPolicy::Unrestricted, std::chrono::milliseconds(250),
                           std::chrono::milliseconds(1500));
  EXPECT_THAT(quick.TEST_debug_text(), ::testing::HasSubstr("policy: Unrestricted, connect_timeout: 250ms, "
                                                            "write_timeout: 1500ms"));
  // The name keeps its surrounding spaces and is quoted, with inner quotes escaped by a backslash.
  const WindowsSpoolerTransport spooler(" Kitchen \"2\" ", std::make_shared<testing::FakeSpooler>());
  EXPECT_EQ(spooler.TEST_debug_text(), "WindowsSpoolerTransport { printer_name: \" Kitchen \\\"2\\\" \" }");
}

TEST(HresultFromWin32, SignedDecimalForms) {
  // Zero maps to zero and an already negative value comes back unchanged; the other results are
  // the signed numbers that appear in `OPEN_PRINTER_FAILED` messages below.
  EXPECT_EQ(platform::hresult_from_win32(1801), -2147023095);
  EXPECT_EQ(platform::hresult_from_win32(1722), -2147023174);
  EXPECT_EQ(platform::hresult_from_win32(0), 0);
  EXPECT_EQ(platform::hresult_from_win32(-2147024891), -2147024891);
}

// Five bytes, so a full write records "write:5" and failure counts end in "/5".
const std::vector<std::uint8_t> kBlock = {0x1B, 0x40, 'h', 'i', 0x0A};

// `calls` is the exact order of spooler operations the fake records; `kind` is compared only when
// `error` is set.
struct SpoolerCase {
  const char* name;
  testing::FakeSpoolerScript script;
  std::string error;  // empty: success
  TransportErrorKind kind = TransportErrorKind::NotSent;
  std::vector<std::string> calls;
};

TEST(WriteRawToSpooler, OutcomeTable) {
  // The seven calls of a successful job; failing rows that still expect all seven show that the
  // later steps and the close run after a write or end-page failure.
  const std::vector<std::string> all = {
      "open:Kitchen", "start_document:TavroPOS/RAW", "start_page", "write:5", "end_page", "end_document",
      "close"};
  std::vector<SpoolerCase> cases;
  {
    // A default script lets every step succeed.
    const testing::FakeSpoolerScript s;
    cases.push_back({"success", s, "", TransportErrorKind::NotSent, all});
  }
  {
    testing::FakeSpoolerScript s;
    // An open failure stops before any document call, and its number is the open error through
    // `hresult_from_win32`; `s` is reused, only `open_error` changing between rows.
    s.open_error = platform::kErrorInvalidPrinterName;
    cases.push_back({"unknown printer",
                     s,
                     "OPEN_PRINTER_FAILED:-2147023095",
                     TransportErrorKind::NotSent,
                     {"open:Kitchen"}});
    s.open_error = platform::kRpcServerUnavailable;
    cases.push_back({"spooler not running",
                     s,
                     "OPEN_PRINTER_FAILED:-2147023174",
                     TransportErrorKind::NotSent,
                     {"open:Kitchen"}});
    // Even an open failure reporting 0 keeps the `OPEN_PRINTER_FAILED` code, with 0 as its number.
    s.open_error = 0;
    cases.push_back({"failure without a number",
                     s,
                     "OPEN_PRINTER_FAILED:0",
                     TransportErrorKind::NotSent,
                     {"open:Kitchen"}});
  }
  {
    testing::FakeSpoolerScript s;
    // A failed document start skips `end_document` but still closes the printer.
    s.start_document_ok = false;
    cases.push_back({"start document",
                     s,
                     "START_DOC_FAILED",
                     TransportErrorKind::NotSent,
                     {"open:Kitchen", "start_document:TavroPOS/RAW", "close"}});
  }
  {
    testing::FakeSpoolerScript s;
    // Once a document has started, a failed page start ends it before the close, with no
    // `end_page`.
    s.start_page_ok = false;
    cases.push_back({"start page ends the document first",
                     s,
                     "START_PAGE_FAILED",
                     TransportErrorKind::NotSent,
                     {"open:Kitchen", "start_document:TavroPOS/RAW", "start_page", "end_document", "close"}});
  }
  {
    testing::FakeSpoolerScript s;
    // With the write, its byte count and the document end all failing, the result names the write
    // as accepted/total bytes and is `MaybeSent` once the write was attempted.
    s.write_ok = false;
    s.write_accepts = 0;
    s.end_document_ok = false;  // the write failure is what the caller hears about
    cases.push_back({"write fails", s, "WRITE_PRINTER_FAILED:0/5", TransportErrorKind::MaybeSent, all});
  }
  {
    testing::FakeSpoolerScript s;
    // A write that reports success but takes only 3 of 5 bytes still fails, with the count in the
    // message.
    s.write_accepts = 3;
    cases.push_back({"short write", s, "WRITE_PRINTER_FAILED:3/5", TransportErrorKind::MaybeSent, all});
  }
  {
    testing::FakeSpoolerScript s;
    // An end-page failure reports the same `END_DOC_FAILED` code as an end-document failure; both
    // follow the written data, hence `MaybeSent`.
    s.end_page_ok = false;
    cases.push_back({"end page", s, "END_DOC_FAILED", TransportErrorKind::MaybeSent, all});
  }
  {
    testing::FakeSpoolerScript s;
    s.end_document_ok = false;
    cases.push_back({"end document", s, "END_DOC_FAILED", TransportErrorKind::MaybeSent, all});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per row, so recorded calls and written bytes never carry over between rows.
    const auto spooler = std::make_shared<testing::FakeSpooler>(c.script);
    const WindowsSpoolerTransport transport("Kitchen", spooler);
    const SendResult result = transport.send(kBlock);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(spooler->written(), std::string(kBlock.begin(), kBlock.end()));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), (TransportError{c.kind, c.error}));
    }
    EXPECT_EQ(spooler->calls(), c.calls);
  }
}

TEST(WriteRawToSpooler, PrinterNameIsNotTrimmed) {
  const auto spooler = std::make_shared<testing::FakeSpooler>();
  // Leading and trailing spaces of the name reach the spooler's open unchanged.
  ASSERT_TRUE(WindowsSpoolerTransport("  Bar printer ", spooler).send(kBlock).has_value());
  EXPECT_EQ(spooler->calls().front(), "open:  Bar printer ");
}

TEST(WriteRawToSpooler, BlockBeyondThirtyTwoBitsIsRefusedBeforeOpening) {
  // Reserved address space only: the block is never read.
  const std::size_t size = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  void* region = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const auto spooler = std::make_shared<testing::FakeSpooler>();
  const auto result =
      write_raw_to_spooler(*spooler, "Kitchen", std::span(static_cast<const std::uint8_t*>(region), size));
  // Unmapped before the assertions so a failing `ASSERT` cannot return with the 4 GiB region still
  // mapped.
  munmap(region, size);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (TransportError{TransportErrorKind::NotSent, "PAYLOAD_TOO_LARGE"}));
  // No call at all, not even the open, shows the size check runs first.
  EXPECT_TRUE(spooler->calls().empty());
}

// The minimal summary the factory reads: an id, the transport kind and the device address.
model::PrinterSummary printer_with(model::PrinterTransportKind transport, std::string device_address) {
  model::PrinterSummary printer;
  printer.id = "printer-1";
  printer.transport = transport;
  printer.device_address = std::move(device_address);
  return printer;
}

TEST(SystemTransportFactory, MakesTheTransportThePrinterNames) {
  const auto spooler = std::make_shared<testing::FakeSpooler>();
  const SystemTransportFactory factory(spooler);
  EXPECT_EQ(factory.TEST_debug_text(), "SystemTransportFactory");

  // Spaces around a TCP address are trimmed, and the transport gets the PrivateLan policy with
  // default time-outs, as its debug text shows.
  const auto tcp =
      factory.create(printer_with(model::PrinterTransportKind::NetworkTcp, " 192.168.1.50:9101 "));
  ASSERT_TRUE(tcp.has_value());
  const auto* made_tcp = dynamic_cast<const TcpTransport*>(tcp->get());
  ASSERT_NE(made_tcp, nullptr);
  EXPECT_EQ(
      made_tcp->TEST_debug_text(),
      "TcpTransport { address: PrinterAddress { host: \"192.168.1.50\", port: 9101 }, policy: PrivateLan, "
      "connect_timeout: 3s, write_timeout: 6s }");

  // Loopback, the localhost name and a public address are each refused at creation with the policy
  // error.
  for (const char* refused : {"127.0.0.1:9100", "localhost", "8.8.8.8"}) {
    const auto result = factory.create(printer_with(model::PrinterTransportKind::NetworkTcp, refused));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (TransportError{TransportErrorKind::NotSent, "PRINTER_ADDRESS_NOT_ALLOWED"}));
  }
  // An underscore makes the address a syntax error, not a policy refusal.
  const auto invalid = factory.create(printer_with(model::PrinterTransportKind::NetworkTcp, "printer_1"));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), (TransportError{TransportErrorKind::NotSent, "INVALID_PRINTER_ADDRESS"}));

  // A spooler name is taken as it stands, even one that would not parse as an address.
  const auto spooled = factory.create(printer_with(model::PrinterTransportKind::WindowsSpooler, " Bar: 1 "));
  ASSERT_TRUE(spooled.has_value());
  const auto* made_spooler = dynamic_cast<const WindowsSpoolerTransport*>(spooled->get());
  ASSERT_NE(made_spooler, nullptr);
  EXPECT_EQ(made_spooler->TEST_debug_text(), "WindowsSpoolerTransport { printer_name: \" Bar: 1 \" }");
  // The spooler transport opens the name exactly as stored, leading space included.
  ASSERT_TRUE((*spooled)->send(kBlock).has_value());
  EXPECT_EQ(spooler->calls().front(), "open: Bar: 1 ");
}

}  // namespace
}  // namespace hub_core::print
