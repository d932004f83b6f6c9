/*
 * Unit tests for the readers in `device_identity`, each checking one reader against tables of
 * accepted and refused inputs. They cover the device id, the token, `header_text`, and the version
 * parse together with its error.
 */
#include "hub-core/lan/server/device_identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hub_core::lan {
namespace {

// Adds the fields in order, so repeated names keep their order for first-value checks.
net::Headers headers_of(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  net::Headers h;
  for (const auto& [name, value] : fields) h.add(name, value);
  return h;
}

TEST(DeviceIdentity, DeviceIdKeptAsSentOrRefused) {
  const std::string lower = "0f8e4a2c-1b3d-4e5f-9a7b-6c5d4e3f2a1b";
  const std::string upper = "0F8E4A2C-1B3D-4E5F-9A7B-6C5D4E3F2A1B";
  EXPECT_EQ(parse_device_id(lower), lower);
  EXPECT_EQ(parse_device_id(upper), upper);
  // Refused: braces, no dashes, a trailing blank (device ids are not trimmed), a leading blank in
  // a 36-byte string, a non-hex 'g', '+' in place of a dash, a misplaced dash, and the empty
  // string.
  for (const std::string& bad : {
           "{" + lower + "}",
           std::string("0f8e4a2c1b3d4e5f9a7b6c5d4e3f2a1b"),
           lower + " ",
           " " + lower.substr(1),
           std::string("0f8e4a2c-1b3d-4e5f-9a7b-6c5d4e3f2a1g"),
           std::string("0f8e4a2c-1b3d-4e5f-9a7b+6c5d4e3f2a1b"),
           std::string("0f8e4a2c11b3d-4e5f-9a7b-6c5d4e3f2a1b"),
           std::string(),
       }) {
    const auto got = parse_device_id(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message, "INVALID_DEVICE_ID");
    EXPECT_EQ(got.error().status, 400);
  }
}

TEST(DeviceIdentity, DeviceTokenFirstValueTrimmedAndBounded) {
  const std::string max(kMaxDeviceTokenBytes, 't');
  struct Case {
    net::Headers headers;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {headers_of({{"x-device-token", " secret-1\t"}}), "secret-1"},
      {headers_of({{"x-device-token", "first"}, {"x-device-token", "second"}}), "first"},
      {headers_of({{"X-Device-Token", "in tab\tand space"}}), "in tab\tand space"},
      {headers_of({{"x-device-token", "  " + max + "\t"}}), max},
      {headers_of({{"x-device-token", max + "t"}}), std::nullopt},
      {headers_of({{"x-device-token",
                    "tok\x80"
                    "en"}}),
       std::nullopt},
      {headers_of({{"x-device-token", "tok\x7f"}}), std::nullopt},
      {headers_of({{"x-device-token", "  \t "}}), std::nullopt},
      {headers_of({{"x-device-token", ""}}), std::nullopt},
      {headers_of({{"x-device-token", "bad\x01"}, {"x-device-token", "good"}}), std::nullopt},
      {headers_of({{"x-device-id", "token"}}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_device_token(c.headers);
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "DEVICE_TOKEN_REQUIRED");
      EXPECT_EQ(got.error().status, 401);
    }
  }
}

TEST(DeviceIdentity, HeaderTextIsTheFirstVisibleValue) {
  // `header_text` keeps blanks and keeps empty values. It refuses a non-ASCII value and an absent
  // header.
  EXPECT_EQ(header_text(headers_of({{"x-pos-till-id", "till 1\t"}, {"x-pos-till-id", "2"}}), "x-pos-till-id"),
            "till 1\t");
  EXPECT_EQ(header_text(headers_of({{"x-pos-till-id", ""}}), "x-pos-till-id"), "");
  EXPECT_EQ(header_text(headers_of({{"x-pos-till-id", "t\xc3\xa9"}}), "x-pos-till-id"), std::nullopt);
  EXPECT_EQ(header_text(headers_of({}), "x-pos-till-id"), std::nullopt);
}

TEST(DeviceIdentity, AssignmentVersion) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> want;
  };
  // Covers trimming, both signs, both int64 ends, overflow by one in each direction, a value far
  // too large, inner blanks, hex, a lone sign, a double sign, decimals, blank-only input and an
  // absent value. Every none must become a 400 `INVALID_ASSIGNMENT_VERSION`.
  const Case cases[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-0", 0},
      {"\t-12\t", -12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_header_i64(c.text);
    EXPECT_EQ(parsed, c.want) << c.text.value_or("<absent>");
    const auto version = assignment_version_or_error(parsed);
    if (c.want) {
      EXPECT_EQ(version, *c.want);
    } else {
      ASSERT_FALSE(version);
      EXPECT_EQ(version.error().message, "INVALID_ASSIGNMENT_VERSION");
      EXPECT_EQ(version.error().status, 400);
    }
  }
}

}  // namespace
}  // namespace hub_core::lan
