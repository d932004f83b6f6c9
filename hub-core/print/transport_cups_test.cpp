// The spooler transport and the installed listing on a real CUPS scheduler of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "hub-core/print/discovery.hpp"
#include "hub-core/print/transport.hpp"
#include "hub-core/testing/cups_scheduler.hpp"
#include "hub-core/testing/loopback_printer.hpp"

namespace hub_core::print {
namespace {

using namespace std::chrono_literals;

TEST(CupsSpooler, NoSchedulerAnsweringReadsAsAStoppedSpooler) {
  testing::TempDir folder;
  const auto spooler = platform::make_cups_spooler((folder.path() / "no-scheduler.sock").string());

  const auto listed = enum_installed_printers(*spooler);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(discovery_error_code(listed.error()), "ENUM_PRINTERS_FAILED:-2147023174");

  const std::vector<std::uint8_t> block = {0x1B, 0x40};
  const auto sent = WindowsSpoolerTransport("Kitchen", spooler).send(block);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), (TransportError{TransportErrorKind::NotSent, "OPEN_PRINTER_FAILED:-2147023174"}));
}

TEST(CupsSpooler, SchedulerThatNeverAnswersReadsAsUnavailableWithinTheLimit) {
  testing::LoopbackPrinter silent(testing::LoopbackPrinter::Mode::NoReader);  // accepts, never answers
  std::optional<std::string> listed_code;
  std::optional<TransportError> send_error;
  std::chrono::steady_clock::duration took{};
  // CUPS keeps its server per thread and reads CUPS_SERVER on a thread's first call.
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(silent.port())).c_str(), 1);
  std::thread caller([&] {
    const auto spooler = platform::make_cups_spooler({}, 300ms);
    const auto started = std::chrono::steady_clock::now();
    const auto listed = enum_installed_printers(*spooler);
    if (!listed) listed_code = discovery_error_code(listed.error());
    const std::vector<std::uint8_t> block = {0x1B, 0x40};
    const auto sent = WindowsSpoolerTransport("Kitchen", spooler).send(block);
    if (!sent) send_error = sent.error();
    took = std::chrono::steady_clock::now() - started;
  });
  caller.join();
  ::unsetenv("CUPS_SERVER");
  EXPECT_EQ(listed_code, "ENUM_PRINTERS_FAILED:-2147023174");
  EXPECT_EQ(send_error, (TransportError{TransportErrorKind::NotSent, "OPEN_PRINTER_FAILED:-2147023174"}));
  EXPECT_LT(took, 60s) << "each call waited for a reply that never comes";
}

TEST(CupsSpooler, SchedulerWithoutQueuesListsNothing) {
  testing::CupsScheduler scheduler;
  if (!scheduler.start("", 9)) GTEST_SKIP() << "no CUPS scheduler: " << scheduler.failure();
  const auto listed = enum_installed_printers(*platform::make_cups_spooler(scheduler.socket_path()));
  ASSERT_TRUE(listed.has_value()) << discovery_error_code(listed.error());
  EXPECT_TRUE(listed->empty());
}

class CupsRawQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!scheduler_.start("tavroq", printer_.port()))
      GTEST_SKIP() << "no CUPS scheduler: " << scheduler_.failure();
    spooler_ = platform::make_cups_spooler(scheduler_.socket_path());
  }

  testing::LoopbackPrinter printer_;
  testing::CupsScheduler scheduler_;
  std::shared_ptr<const platform::Spooler> spooler_;
};

TEST_F(CupsRawQueue, OneJobReachesThePrinterByteForByte) {
  std::vector<std::uint8_t> block = {0x1B, 0x40};
  for (int i = 0; i < 256; ++i) block.push_back(static_cast<std::uint8_t>(i));
  for (char c : std::string("Tavro test slip\n")) block.push_back(static_cast<std::uint8_t>(c));

  const auto sent = WindowsSpoolerTransport("tavroq", spooler_).send(block);
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  ASSERT_TRUE(printer_.wait_for_finished(1, 30s)) << "the backend never delivered the job";
  EXPECT_EQ(printer_.received().at(0), std::string(block.begin(), block.end()));
  EXPECT_EQ(printer_.connections(), 1u);
}

TEST_F(CupsRawQueue, InstalledListingNamesTheQueue) {
  const auto listed = enum_installed_printers(*spooler_);
  ASSERT_TRUE(listed.has_value()) << discovery_error_code(listed.error());
  const auto queue = std::ranges::find(*listed, std::string("tavroq"), &LocalPrinter::name);
  ASSERT_NE(queue, listed->end());
  EXPECT_EQ(queue->transport, model::PrinterTransportKind::WindowsSpooler);
  EXPECT_EQ(queue->device_address, "tavroq");
  EXPECT_EQ(queue->port_name, "tavrotest://127.0.0.1:" + std::to_string(printer_.port()));
}

TEST_F(CupsRawQueue, UnknownQueueIsAnInvalidPrinterName) {
  const std::vector<std::uint8_t> block = {0x1B, 0x40};
  const auto sent = WindowsSpoolerTransport("no-such-queue", spooler_).send(block);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), (TransportError{TransportErrorKind::NotSent, "OPEN_PRINTER_FAILED:-2147023095"}));
  const auto empty = WindowsSpoolerTransport("", spooler_).send(block);
  EXPECT_EQ(empty.error().message, "OPEN_PRINTER_FAILED:-2147023095");
  EXPECT_EQ(printer_.connections(), 0u);
}

}  // namespace
}  // namespace hub_core::print
