/*
 * Checks the reply builders on their own, without a server. It covers compact output with sorted
 * keys and a single content-type header, and each error's code under message with its status. It
 * also checks that text which is not valid UTF-8 turns into the logged 500, whether that text sits
 * in a value, an error code or prebuilt JSON.
 */
#include "hub-core/net/http_server_reply.hpp"

#include <gtest/gtest.h>

#include "hub-core/util/logging.hpp"

namespace hub_core::net {
namespace {

TEST(JsonReply, WritesCompactWithSortedKeysAndTheJsonContentType) {
  json::Object inner;
  // Inserted before "a", so the expected body shows the writer sorting keys rather than keeping
  // insertion order.
  inner.insert_or_assign("b", 1);
  inner.insert_or_assign("a", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7");
  json::Object body;
  body.insert_or_assign("job", json::Value(std::move(inner)));
  body.insert_or_assign("duplicate", false);
  auto reply = json_response(200, json::Value(std::move(body)));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "{\"duplicate\":false,\"job\":{\"a\":\"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\",\"b\":1}}");
  ASSERT_EQ(reply.headers.size(), 1u);
  EXPECT_EQ(reply.headers.first("content-type"), "application/json; charset=utf-8");
}

TEST(JsonReply, ErrorsCarryTheirCodeUnderMessageWithTheirStatus) {
  struct Case {
    ApiError error;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {bad_request("INVALID_JSON"), 400, R"({"message":"INVALID_JSON"})"},
      {api_error(409, "PRINT_JOB_NOT_CANCELLABLE"), 409, R"({"message":"PRINT_JOB_NOT_CANCELLABLE"})"},
      {api_error(400, "INVALID_PRINT_JOB_TRANSITION:queued->printed"), 400,
       R"({"message":"INVALID_PRINT_JOB_TRANSITION:queued->printed"})"},
      {api_error(502, "CLOUD \"quoted\""), 502, R"({"message":"CLOUD \"quoted\""})"},
  };
  for (const auto& c : cases) {
    auto reply = error_response(c.error);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.headers.first("content-type"), kJsonContentType);
  }
  auto missing = api_not_found();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"message":"NOT_FOUND"})");
}

TEST(JsonReply, TextThatIsNotUtf8BecomesALogged500NotAnEmptyObject) {
  logging::LogCapture capture;
  json::Object body;
  body.insert_or_assign("name", "caf\xE9");  // Latin-1, not UTF-8
  const std::string bad_texts[] = {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
  std::vector<Response> replies = {json_response(200, json::Value(std::move(body))),
                                   error_response(api_error(409, "CODE:\xFE"))};
  for (const auto& t : bad_texts) replies.push_back(json_text_response(200, "\"" + t + "\""));
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"message":"REPLY_NOT_WRITABLE"})");
  }
  // One log line per replaced reply: 1 + 1 + 5 = 7 here.
  EXPECT_EQ(capture.find("hub_core::net", "reply could not be written").size(), replies.size());
  // A valid multi-byte sequence passes, so the check does not reject every byte above 0x7F.
  EXPECT_EQ(json_text_response(200, "\"\xF0\x9F\x96\xA8\"").status, 200);
}

}  // namespace
}  // namespace hub_core::net
