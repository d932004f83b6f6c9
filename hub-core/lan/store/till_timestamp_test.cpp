#include "hub-core/lan/store/till_timestamp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hub_core::lan {
namespace {

TEST(TillTimestamp, AcceptedFormsAndTheirInstants) {
  struct Case {
    std::string text;
    std::int64_t ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T10:00:00Z", 1'709'200'800'000},
      {"2000-02-29T00:00:00Z", 951'782'400'000},
      {"2024-01-01T00:00:00Z", 1'704'067'200'000},
      {"2024-01-01T02:00:00+02:00", 1'704'067'200'000},
      {"2024-01-01T00:00:00-05:30", 1'704'067'200'000 + 19'800'000},
      {"2024-01-01T00:00:00+00:00", 1'704'067'200'000},
      {"2024-01-01t00:00:00z", 1'704'067'200'000},
      {"2024-01-01T00:00:00.5Z", 1'704'067'200'500},
      {"2024-01-01T00:00:00.25Z", 1'704'067'200'250},
      {"2024-01-01T00:00:00.123456789Z", 1'704'067'200'123},
      {"2024-01-01T00:00:00.1234+01:00", 1'704'067'200'123 - 3'600'000},
      {"2024-12-31T23:59:59.999Z", 1'735'689'599'999},
      {"2024-01-01T00:00:00+23:59", 1'704'067'200'000 - 86'340'000},
      {"9999-12-31T23:59:59.999-23:59", 253'402'300'799'999 + 86'340'000},
      // The year bound is on the text, so an offset may take the instant below 0.
      {"1970-01-01T00:00:00+01:00", -3'600'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(till_timestamp_ms(c.text), c.ms) << c.text;
  }
}

TEST(TillTimestamp, RefusedForms) {
  const std::string refused[] = {
      "2023-02-29T10:00:00Z",             // no leap day in 2023
      "2100-02-29T10:00:00Z",             // nor in 2100
      "1969-12-31T23:59:59Z",             // before 1970
      "2024-04-31T00:00:00Z",             // April has 30 days
      "2024-00-01T00:00:00Z",             // month 0
      "2024-13-01T00:00:00Z",             // month 13
      "2024-01-00T00:00:00Z",             // day 0
      "2024-01-01T24:00:00Z",             // hour 24
      "2024-01-01T00:60:00Z",             // minute 60
      "2024-01-01T00:00:60Z",             // second 60
      "2024-01-01 00:00:00Z",             // a space instead of the T
      "2024-01-01T00:00:00.Z",            // a point without digits
      "2024-01-01T00:00:00.1234567890Z",  // ten fraction digits
      "2024-01-01T00:00:00",              // no zone
      "2024-01-01T00:00:00+0200",         // an offset without its colon
      "2024-01-01T00:00:00+24:00",        // offset hour 24
      "2024-01-01T00:00:00+02:60",        // offset minute 60
      "2024-01-01T00:00:00ZZ",            // text after the zone
      "2024-01-01T00:00:00Z ",
      "2024-01-01T00:00:00+02:00Z",
      "2024/01/01T00:00:00Z",
      "2024-01-01T00-00:00Z",
      "+024-01-01T00:00:00Z",
      "2024-1-01T00:00:00Z",
      "2024-01-01T00:00:0aZ",
      "2024-01-01T00:00:00.5",
      "2024-01-01T00:00:00,5Z",
      "",
      std::string("2024-01-01T00:00:00\0Z", 21),
  };
  for (const auto& text : refused) {
    EXPECT_EQ(till_timestamp_ms(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace hub_core::lan
