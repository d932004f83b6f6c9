/*
 * Drives the live routes end to end through the LAN routes fixture. It covers the PUT of a
 * snapshot and its summary reply, the order of the PUT's refusals, the body limit to the byte,
 * which readers may see the branch view, the refusal codes for unknown tokens, and a damaged
 * stored row. The fixture's clock is compared through now_text, so receivedAt and generatedAt can
 * be matched exactly.
 */
#include "hub-core/lan/server/live_routes.hpp"

#include <gtest/gtest.h>

#include "hub-core/lan/testing/lan_routes_test_support.hpp"
#include "hub-core/store/connection.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {
namespace {

using test::device_a;
using test::message_body;
using test::Sent;
using test::till_1;
using test::token_a;

// One open order as a till reports it; snapshot_text repeats it to build a snapshot with any
// number of orders.
constexpr std::string_view kOrder =
    R"({"orderId":"6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0","orderNumber":"A-17","orderType":"dine_in",)"
    R"("tableId":null,"tableName":null,"sittingId":null,"status":"open","totalPiastres":12500,)"
    R"("lineCount":3,"revision":4,"updatedAt":"2026-06-09T09:59:00Z"})";

// The body is built by concatenation, so till_id and till_name go in unescaped.
std::string snapshot_text(std::string_view till_id, std::string_view captured_at, int orders = 1,
                          std::string_view till_name = "Bar 2") {
  std::string list;
  for (int i = 0; i < orders; ++i) list += (i ? "," : "") + std::string(kOrder);
  return R"({"tillId":")" + std::string(till_id) + R"(","tillName":")" + std::string(till_name) +
         R"(","capturedAt":")" + std::string(captured_at) + R"(","openOrders":[)" + list +
         R"(],"openShift":null})";
}

class LiveRoutesTest : public test::LanRoutesFixture {
 protected:
  // Formats the fixture clock in the same UTC text the routes write, so whole replies can be
  // compared.
  std::string now_text() const { return format_utc_ms(clock_->now_ms()); }

  Sent put(std::string body, net::Headers headers = till_headers(), std::string_view device = device_a) {
    return send("PUT", "/lan/v1/devices/" + std::string(device) + "/live", std::move(headers),
                std::move(body));
  }

  // Adds the token and device id headers only when given, so a case can leave out either one.
  Sent branch_live(std::optional<std::string_view> token, std::optional<std::string_view> device_id = {}) {
    net::Headers headers;
    headers.add("origin", test::lan_origin);
    if (token) headers.add("x-device-token", *token);
    if (device_id) headers.add("x-device-id", *device_id);
    return send("GET", "/lan/v1/branch/live", std::move(headers));
  }

  // Joins status and body into one string, so a refusal is checked with one comparison.
  static std::string outcome(const Sent& sent) {
    return std::to_string(sent.reply.status) + " " + sent.body();
  }
};

TEST_F(LiveRoutesTest, SnapshotIsStoredAndSummarised) {
  const std::string body = snapshot_text(till_1, format_utc_ms(test::lan_start_ms - 500), 2);
  // The spaces around the till id header are trimmed, since the reply's tillId is the bare till_1.
  // Two orders give orderCount 2, and a capture 500 ms old still counts as fresh.
  const auto sent = put(body, till_headers(token_a, "  " + std::string(till_1) + " "));
  EXPECT_EQ(sent.reply.status, 200) << sent.body();
  EXPECT_EQ(sent.reply.headers.first("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent.body(), R"({"capturedAt":")" + format_utc_ms(test::lan_start_ms - 500) +
                             R"(","fresh":true,"ok":true,"orderCount":2,"receivedAt":")" + now_text() +
                             R"(","tillId":")" + std::string(till_1) + R"("})");

  // A capture over a minute old is stored all the same, as not fresh.
  clock_->advance_ms(120'000);
  // capturedAt stays as sent, while receivedAt follows the clock that was moved forward.
  const auto stale = put(snapshot_text(till_1, format_utc_ms(test::lan_start_ms)));
  EXPECT_EQ(stale.reply.status, 200);
  EXPECT_NE(stale.body().find(R"("fresh":false)"), std::string::npos) << stale.body();
  EXPECT_NE(stale.body().find(R"("receivedAt":")" + now_text()), std::string::npos) << stale.body();
}

TEST_F(LiveRoutesTest, SnapshotChecksComeInOrder) {
  const std::string valid = snapshot_text(till_1, now_text());
  std::string upper_till(till_1);
  // The upper-cased till id in the body no longer equals the header's, which shows that the match
  // is case-sensitive.
  for (auto& c : upper_till) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string unlisted = "11111111-2222-4333-8444-555555555555";
  net::Headers no_till = till_headers();
  no_till.remove("x-pos-till-id");
  // The cases follow the order of the route's checks (device id, token, till id, body, then
  // allowlist), and each case passes every check before the one it fails.
  const test::RouteCase cases[] = {
      {"bad device id", "bad", till_headers(), valid, "400 " + message_body("INVALID_DEVICE_ID"), false},
      {"no token", std::string(device_a), till_headers(""), valid,
       "401 " + message_body("DEVICE_TOKEN_REQUIRED"), false},
      {"no till id", std::string(device_a), no_till, valid, "400 " + message_body("INVALID_TILL_ID"), false},
      {"not JSON", std::string(device_a), till_headers(), "{", "400 " + message_body("INVALID_JSON"), true},
      {"empty", std::string(device_a), till_headers(), "", "400 " + message_body("INVALID_JSON"), true},
      {"tillId in another case", std::string(device_a), till_headers(), snapshot_text(upper_till, now_text()),
       "400 " + message_body("INVALID_LIVE_SNAPSHOT:tillId"), true},
      // Validation before authorisation: an unlisted device with a bad body hears of the body.
      {"unlisted, invalid body", unlisted, till_headers(), R"({"tillId":5})",
       "400 " + message_body("INVALID_LIVE_SNAPSHOT:tillId"), true},
      {"unlisted", unlisted, till_headers(), valid, "403 " + message_body("HUB_DEVICE_NOT_SYNCED"), true},
      {"kitchen", std::string(test::kitchen_device), till_headers(test::kitchen_token), valid,
       "403 " + message_body("TILL_NOT_PAIRED"), true},
  };
  // None of these cases stored a snapshot, so the branch view that follows has no tills.
  expect_replies("PUT", "/live", cases);
  EXPECT_EQ(outcome(branch_live(token_a)),
            "200 " + std::string(R"({"generatedAt":")") + now_text() + R"(","tills":[]})");

  // Even a malformed device id gets HUB_NOT_PAIRED from an unpaired hub, because pairing is
  // checked first.
  const auto unpaired = send_to(unpaired_handler(), "PUT", "/lan/v1/devices/bad/live", origin_only());
  EXPECT_EQ(outcome(unpaired), "403 " + message_body("HUB_NOT_PAIRED"));
}

TEST_F(LiveRoutesTest, SnapshotBodyLimitByOne) {
  const std::string body = snapshot_text(till_1, now_text());
  // Pads a valid body with trailing spaces to exactly kMaxLiveBodyBytes (512 × 1024 = 524,288
  // bytes), which the JSON reader accepts. One byte more is refused when the body is read, before
  // any parse. The snapshot text must be shorter than the limit for this to work.
  const std::string at_limit = body + std::string(kMaxLiveBodyBytes - body.size(), ' ');
  EXPECT_EQ(put(at_limit).reply.status, 200);
  EXPECT_EQ(outcome(put(at_limit + "\n")), "400 " + message_body("REQUEST_TOO_LARGE"));
}

TEST_F(LiveRoutesTest, BranchLiveReaders) {
  // One stored snapshot lets a view granted to a reader be told apart from an empty one.
  ASSERT_EQ(put(snapshot_text(till_1, now_text())).reply.status, 200);
  const std::string unknown = "an-unknown-token";
  const std::string listed(device_a);
  const std::string unlisted = "11111111-2222-4333-8444-555555555555";
  std::string upper(device_a);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string not_paired = "403 " + message_body("TILL_NOT_PAIRED");
  const std::string not_synced = "403 " + message_body("HUB_DEVICE_NOT_SYNCED");
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> device_id;
    std::string reply;  // "200" for the view
  };
  // The token alone decides access; for an unknown token the device id only picks the code. A
  // listed id, or one that is not well formed (cut to 35 characters, or with two non-ASCII bytes
  // in front), gives TILL_NOT_PAIRED. A well-formed id missing from the list gives
  // HUB_DEVICE_NOT_SYNCED. Surrounding spaces and tabs are trimmed but case is kept, so the
  // upper-cased listed id counts as unlisted.
  const Case cases[] = {
      {std::string(token_a), std::nullopt, "200"},
      {std::string(test::kitchen_token), std::nullopt, "200"},
      {std::string(test::kitchen_token), unlisted, "200"},  // the token alone decides
      {std::nullopt, std::nullopt, "401 " + message_body("DEVICE_TOKEN_REQUIRED")},
      {unknown, std::nullopt, not_paired},
      {unknown, listed.substr(0, 35), not_paired},
      {unknown, "\xC3\xA9" + listed.substr(2), not_paired},
      {unknown, "  " + std::string(device_a) + "\t", not_paired},
      {unknown, "  " + unlisted + " ", not_synced},
      {unknown, upper, not_synced},  // looked up as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.value_or("<none>") + " / " + c.device_id.value_or("<none>"));
    const auto sent = branch_live(c.token, c.device_id);
    if (c.reply == "200") {
      EXPECT_EQ(sent.reply.status, 200) << sent.body();
      EXPECT_TRUE(sent.body().starts_with(R"({"generatedAt":")" + now_text() + R"(","tills":[{)"))
          << sent.body();
      EXPECT_NE(sent.body().find(till_1), std::string::npos);
    } else {
      EXPECT_EQ(outcome(sent), c.reply);
    }
  }
  EXPECT_EQ(outcome(send_to(unpaired_handler(), "GET", "/lan/v1/branch/live", origin_only())),
            "403 " + message_body("HUB_NOT_PAIRED"));
}

TEST_F(LiveRoutesTest, ADamagedPayloadFailsTheBranchView) {
  ASSERT_EQ(put(snapshot_text(till_1, now_text())).reply.status, 200);
  // Opens the live store's file directly, beside the running routes, in order to damage its rows.
  auto raw = store::open_store(dir_.path() / "live.db");
  ASSERT_TRUE(raw.has_value());
  // Every stored payload is reduced to a bare openShift and loses the fields a snapshot needs.
  ASSERT_TRUE(raw->execute_script("UPDATE till_snapshots SET payload = '{\"openShift\":null}'").has_value());

  logging::LogCapture capture;
  // One damaged row fails the whole view with HUB_LIVE_STORE_FAILED, and exactly one error-level
  // line is logged.
  EXPECT_EQ(outcome(branch_live(token_a)), "500 " + message_body("HUB_LIVE_STORE_FAILED"));
  const auto logged = capture.find("hub_core::lan::server", "LAN live store failure");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, logging::Level::Error);

  // The till's next report replaces the damaged row.
  ASSERT_EQ(put(snapshot_text(till_1, now_text())).reply.status, 200);
  // With the row replaced, the view loads again.
  EXPECT_EQ(branch_live(token_a).reply.status, 200);
}

}  // namespace
}  // namespace hub_core::lan
