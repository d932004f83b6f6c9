// The spooler transport and the installed listing on a real CUPS scheduler of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
  // CUPS looks a missing queue up over DNS-SD through a running Avahi daemon; stay off any network.
  if (std::filesystem::exists("/run/avahi-daemon/socket")) GTEST_SKIP() << "an Avahi daemon is running";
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
