/*
 * Tests the logging layer: NO_COLOR parsing, the exact shape of a plain line, the coloured level
 * spans, DEBUG reaching captures but not the output, capture lifetime and filtering, and
 * RateLimitedLog's one-line-per-interval rule with its suppressed count. The fixture tests send
 * output to a string stream, and TearDown restores the standard output writer so that later tests
 * see the default.
 */
#include "hub-core/util/logging.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "hub-core/util/rate_limited_log.hpp"

namespace hub_core::logging {
namespace {

class LoggingLine : public ::testing::Test {
 protected:
  void TearDown() override { install_default_subscriber(); }
};

TEST(Logging, ColoursFollowNoColor) {
  struct Case {
    const char* value;
    bool colour;
  };
  // Only an unset or empty value keeps colour; "0" and "no" still turn it off.
  const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"no", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(colours_enabled(c.value), c.colour) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(LoggingLine, PlainLineHasTimeLevelMessageAndFieldsButNoTarget) {
  std::ostringstream out;
  install_subscriber(out, false);
  Logger log("hub_core::test::plain");
  log.info("hub listening; ready", {field("addr", "127.0.0.1:43210"), field("port", 43210)});
  const std::string line = out.str();
  // The two spaces before INFO come from one space in the pattern and one from the five-wide level
  // padding.
  const std::regex shape(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO hub listening; ready addr=127\.0\.0\.1:43210 port=43210\n$)");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(line.find("hub_core::test"), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST_F(LoggingLine, LevelsAndColours) {
  std::ostringstream out;
  install_subscriber(out, true);
  Logger log("hub_core::test::colour");
  log.warn("printer slow");
  log.error("journal gone");
  const std::string text = out.str();
  // The colour code sits between the timestamp's trailing space and the padded level, and the
  // reset comes before the message.
  EXPECT_NE(text.find("Z \x1b[33m WARN\x1b[0m printer slow\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Z \x1b[31mERROR\x1b[0m journal gone\n"), std::string::npos) << text;
}

TEST_F(LoggingLine, DebugStaysOffTheOutputButReachesCaptures) {
  std::ostringstream out;
  install_subscriber(out, false);
  LogCapture capture;
  Logger log("hub_core::test::debug");
  log.debug("retrying in 2s", {field("attempt", 3)});
  // The output stays empty because spdlog's INFO level drops DEBUG, yet the capture below still
  // receives the event.
  EXPECT_EQ(out.str(), "");
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].level, Level::Debug);
  EXPECT_EQ(capture.events()[0].field_value("attempt"), "3");
}

TEST(LogCapture, RecordsStructuredEventsWhileAlive) {
  Logger a("hub_core::lan::server");
  Logger b("hub_core::journal");
  // This is logged before any capture exists, so no capture can see it; the check at 548 relies on
  // that.
  a.info("outside any capture");
  {
    LogCapture capture;
    a.warn("LAN key unusable; LAN listener is off", {field("reason", "missing")});
    b.error("journal corrupt; moved aside");
    EXPECT_TRUE(capture.contains(Level::Warn, "hub_core::lan", "LAN listener is off"));
    EXPECT_FALSE(capture.contains(Level::Error, "hub_core::lan", "LAN listener is off"));
    EXPECT_FALSE(capture.contains(Level::Info, "hub_core", "outside any capture"));
    const auto found = capture.find("hub_core::journal", "corrupt");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].target, "hub_core::journal");
    EXPECT_EQ(found[0].field_value("missing"), std::nullopt);
    ASSERT_EQ(capture.events().size(), 2u);
    EXPECT_EQ(capture.events()[0].field_value("reason"), "missing");
    capture.clear();
    EXPECT_TRUE(capture.events().empty());
  }
  // A capture made later sees only the events logged after its construction, here exactly one.
  LogCapture later;
  a.info("after");
  EXPECT_EQ(later.events().size(), 1u);
}

}  // namespace
}  // namespace hub_core::logging

namespace hub_core::logging {
namespace {

TEST(RateLimitedLog, OneLinePerIntervalCountingTheRest) {
  LogCapture capture;
  const Logger log("hub_core::test::limited");
  RateLimitedLog limited(std::chrono::seconds(10));
  // The clock starts one hour past the steady clock's epoch, a fixed point that does not depend on
  // the real time.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(limited.log_at(start, log, Level::Warn, "peer fault", {field("error", "first")}));
  EXPECT_FALSE(limited.log_at(start + std::chrono::seconds(1), log, Level::Warn, "peer fault"));
  EXPECT_FALSE(limited.log_at(start + std::chrono::seconds(9), log, Level::Warn, "peer fault"));
  // Exactly 10 s after the last logged event, now minus last_ is not less than the interval, so
  // this one logs and carries suppressed=2 for the events at 1 s and 9 s.
  EXPECT_TRUE(limited.log_at(start + std::chrono::seconds(10), log, Level::Warn, "peer fault",
                             {field("error", "third")}));
  // This is 20 s after the last logged event with nothing suppressed in between, so no suppressed
  // field is added.
  EXPECT_TRUE(limited.log_at(start + std::chrono::seconds(30), log, Level::Warn, "peer fault"));

  const auto events = capture.find("hub_core::test::limited", "peer fault");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].field_value("error"), "first");
  EXPECT_EQ(events[0].field_value("suppressed"), std::nullopt);
  EXPECT_EQ(events[1].field_value("error"), "third");
  EXPECT_EQ(events[1].field_value("suppressed"), "2");
  EXPECT_EQ(events[2].field_value("suppressed"), std::nullopt);
  EXPECT_EQ(events[2].level, Level::Warn);
}

}  // namespace
}  // namespace hub_core::logging
