/*
 * Checks `read_json_body` and `json_str_field` on requests built in memory and run to completion
 * synchronously, with no socket involved.
 */
#include "hub-core/server/api_body.hpp"

#include <gtest/gtest.h>

#include "hub-core/net/http_server_test_support.hpp"

namespace hub_core::server {
namespace {

// Builds a POST that carries `body` and waits for `read_json_body` on it; the path plays no part
// in the result.
std::expected<json::Object, net::ApiError> read(std::string body) {
  auto request = net::make_request("POST", "/print-jobs", {}, std::move(body));
  return net::testing::run_sync(read_json_body(request));
}

TEST(ReadJsonBody, GivesAnObjectOrTheFramesCode) {
  struct Case {
    std::string label;
    std::string body;
    std::string expected;  // the object's "k" text, "{}" for an empty object, or the error code
  };
  // The limit cases: the object text is 9 bytes, so adding kJsonBodyLimit - 9 blanks makes exactly
  // the limit and it is read, while kJsonBodyLimit - 8 blanks makes one byte over and it is
  // refused.
  const Case cases[] = {
      {"object", R"({"k":"v"})", "v"},
      {"object then blanks", "{\"k\":\"v\"} \r\n\t", "v"},
      {"empty", "", "{}"},
      {"blanks with form feed", " \t\n\f\r", "{}"},
      {"array", "[1,2]", "{}"},
      {"number", "5", "{}"},
      {"text", "\"x\"", "{}"},
      {"null", "null", "{}"},
      {"trailing character", "{} x", "INVALID_JSON"},
      {"lone brace", "{", "INVALID_JSON"},
      {"form feed before a value", "\f{}", "INVALID_JSON"},
      {"string not UTF-8", "{\"k\":\"\xFF\"}", "INVALID_JSON"},
      {"nested too deep", std::string(200, '[') + std::string(200, ']'), "INVALID_JSON"},
      {"exactly the limit", "{\"k\":\"v\"}" + std::string(kJsonBodyLimit - 9, ' '), "v"},
      {"one over the limit", "{\"k\":\"v\"}" + std::string(kJsonBodyLimit - 8, ' '), "REQUEST_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = read(c.body);
    std::string got;
    // Every error must carry status 400, and its message is compared as the code.
    if (!result) {
      EXPECT_EQ(result.error().status, 400);
      got = result.error().message;
    } else {
      // A non-empty object without a text "k" yields "?", which no case expects, so such a result
      // fails the check.
      got = result->empty() ? "{}" : std::string(json_str_field(*result, "k").value_or("?"));
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ReadJsonBody, UnreadableBodyIsTooLarge) {
  auto request = net::make_request("POST", "/pair");
  // The reader fails for a reason other than size, yet the caller still sees REQUEST_TOO_LARGE.
  request.body_reader = [](std::size_t) -> boost::asio::awaitable<net::BodyResult> {
    co_return std::unexpected(net::BodyError{net::BodyErrorKind::Failed, "client went away"});
  };
  auto result = net::testing::run_sync(read_json_body(request));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "REQUEST_TOO_LARGE");
}

TEST(JsonStrField, OnlyTextValuesCount) {
  // Only "s" holds text, so a number, a null and a missing key must each give nothing.
  auto object = read(R"({"s":"x","n":1,"z":null})");
  ASSERT_TRUE(object);
  EXPECT_EQ(json_str_field(*object, "s"), "x");
  EXPECT_FALSE(json_str_field(*object, "n"));
  EXPECT_FALSE(json_str_field(*object, "z"));
  EXPECT_FALSE(json_str_field(*object, "missing"));
}

}  // namespace
}  // namespace hub_core::server
