/*
 * Tests the LAN router end to end through an in-process call. The tests build a request with or
 * without an Origin header, run it through lan_router or a small router under the same CORS layer,
 * and check the status, the body and the cross-origin headers. The health tests compare the JSON
 * from build_lan_health against golden text assembled field by field. The fixture's state, clock
 * and journal are changed between calls to drive each health state.
 */
#include "hub-core/lan/server/lan_router.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hub-core/json/writer.hpp"
#include "hub-core/lan/server/lan_cors.hpp"
#include "hub-core/lan/server/lan_health.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/lan/testing/lan_state_test_support.hpp"
#include "hub-core/net/router.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::make_address;
using test::lan_origin;

// Only used to form device-scoped paths. The requests that use it are answered by the preflight or
// the 404 fallback, so the device never has to exist.
constexpr std::string_view kDevice = "0f8e4a2c-1b3d-4e5f-9a7b-6c5d4e3f2a1b";
constexpr std::string_view kNotFound = R"({"message":"NOT_FOUND"})";
constexpr std::string_view kForbidden = R"({"message":"FORBIDDEN"})";

// Field names in send order, so a test can check both which headers are present and their exact
// sequence.
std::vector<std::string> header_names(const net::Response& reply) {
  std::vector<std::string> out;
  for (const auto& f : reply.headers.fields()) out.push_back(f.name);
  return out;
}

class LanRouterTest : public test::LanStateFixture {
 protected:
  // The Origin header is added only when `origin` is set, and it defaults to the allowed LAN
  // origin. Passing std::nullopt sends a request with no Origin at all.
  net::Response call(const net::Handler& handler, std::string method, std::string target,
                     std::optional<std::string> origin = std::string(lan_origin)) {
    net::Headers headers;
    if (origin) headers.add("origin", *origin);
    auto request = net::make_request(std::move(method), std::move(target), std::move(headers));
    // The request is taken by value so it lives in the coroutine frame for as long as the handler
    // holds its `Request&`. rig_.run drives the coroutine to completion and returns the reply.
    return rig_.run([](const net::Handler& h, net::Request r) -> asio::awaitable<net::Response> {
      co_return co_await h(r);
    }(handler, std::move(request)));
  }

  // Renders the health JSON straight from the state, without HTTP, so tests can compare a served
  // body against it or against a golden string.
  std::string health_text() { return json::json_value_to_text(rig_.run(build_lan_health(state_))); }
};

// Checks three things case by case: which requests the cross-origin guard lets through, the status
// each one gets, and whether the reply carries allow-origin and Vary.
TEST_F(LanRouterTest, CrossOriginRules) {
  auto handler = lan_router(state_);
  const std::string actions = "/lan/v1/devices/" + std::string(kDevice) + "/actions";
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> origin;
    unsigned status;
    bool marked;  // carries allow-origin and vary
  };
  // Without an Origin, only a GET on exactly /lan/v1/health passes, and a query string is ignored.
  // HEAD, a trailing slash, a percent-encoded segment or another method each give 403. With an
  // Origin, only an exact match passes. A different case, a trailing slash, an explicit port,
  // "null", a non-ASCII byte or an empty value each give 403.
  const Case cases[] = {
      {"OPTIONS", actions, std::string(lan_origin), 204, true},
      {"OPTIONS", "/no/route/here", std::string(lan_origin), 204, true},
      {"OPTIONS", actions, std::nullopt, 403, false},
      {"GET", "/lan/v1/health", std::nullopt, 200, false},
      {"GET", "/lan/v1/health?probe=1", std::nullopt, 200, false},
      {"HEAD", "/lan/v1/health", std::nullopt, 403, false},
      {"GET", "/lan/v1/health/", std::nullopt, 403, false},
      {"GET", "/lan/v1/%68ealth", std::nullopt, 403, false},
      {"POST", "/lan/v1/health", std::nullopt, 403, false},
      {"GET", "/lan/v1/health", std::string(lan_origin), 200, true},
      {"HEAD", "/lan/v1/health", std::string(lan_origin), 200, true},
      {"GET", "/lan/v1/health", std::string("https://other.example.com"), 403, false},
      {"GET", "/lan/v1/health", std::string("https://POS.example.com"), 403, false},
      {"GET", "/lan/v1/health", std::string("https://pos.example.com/"), 403, false},
      {"GET", "/lan/v1/health", std::string("https://pos.example.com:443"), 403, false},
      {"GET", "/lan/v1/health", std::string("null"), 403, false},
      {"GET", "/lan/v1/health", std::string("https://pos.example.com\x80"), 403, false},
      {"GET", "/lan/v1/health", std::string(""), 403, false},
      // Not 405: the method fallback is the same 404.
      {"POST", "/lan/v1/health", std::string(lan_origin), 404, true},
      {"DELETE", "/lan/v1/devices/" + std::string(kDevice) + "/live", std::string(lan_origin), 404, true},
      {"GET", "/lan/v1", std::string(lan_origin), 404, true},
      {"GET", "/lan/v1/Health", std::string(lan_origin), 404, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " origin=" + c.origin.value_or("<none>"));
    const auto reply = call(handler, c.method, c.target, c.origin);
    EXPECT_EQ(reply.status, c.status);
    // "Marked" replies echo the request's own Origin back, so the expected value is taken from the
    // case itself.
    EXPECT_EQ(reply.headers.first("access-control-allow-origin"),
              c.marked ? std::optional<std::string_view>(*c.origin) : std::nullopt);
    EXPECT_EQ(reply.headers.first("vary"),
              c.marked ? std::optional<std::string_view>("Origin") : std::nullopt);
    if (c.status == 403) {
      EXPECT_EQ(reply.body, kForbidden);
    }
    if (c.status == 404) {
      EXPECT_EQ(reply.body, kNotFound);
    }
    // Allow-methods belongs to the preflight alone. No ordinary reply, refused or served, may
    // carry it.
    if (c.status != 204) {
      EXPECT_FALSE(reply.headers.contains("access-control-allow-methods"));
    }
  }
}

// The preflight has an empty body and exactly these six headers in this order. The CORS fields
// come first, followed by the allow-origin and Vary fields that every marked reply gets.
TEST_F(LanRouterTest, PreflightCarriesExactlySixHeaders) {
  auto handler = lan_router(state_);
  const auto reply = call(handler, "OPTIONS", "/lan/v1/devices/" + std::string(kDevice) + "/actions");
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(header_names(reply),
            (std::vector<std::string>{"access-control-allow-methods", "access-control-allow-headers",
                                      "access-control-max-age", "access-control-allow-private-network",
                                      "access-control-allow-origin", "vary"}));
  EXPECT_EQ(reply.headers.first("access-control-allow-methods"), "GET, POST, PUT, OPTIONS");
  EXPECT_EQ(reply.headers.first("access-control-allow-headers"),
            "content-type, x-device-token, x-device-id, x-pos-till-id, x-pos-assignment-version");
  EXPECT_EQ(reply.headers.first("access-control-max-age"), "600");
  EXPECT_EQ(reply.headers.first("access-control-allow-private-network"), "true");
}

TEST_F(LanRouterTest, LiteralNullOriginOnlyWhenListed) {
  // "null" is accepted only because it is listed here. The earlier case with the default set
  // refuses it with 403.
  state_.allowed_origins = std::make_shared<const net::OriginSet>(net::OriginSet{"null"});
  auto handler = lan_router(state_);
  EXPECT_EQ(call(handler, "GET", "/lan/v1/health", "null").status, 200);
  // With an empty allowed set even the LAN origin is refused. The router is rebuilt from the
  // changed state for this call.
  state_.allowed_origins = std::make_shared<const net::OriginSet>();
  EXPECT_EQ(call(lan_router(state_), "GET", "/lan/v1/health", std::string(lan_origin)).status, 403);
}

// Uses a bare router under the same CORS layer, so that a handler error and a handler's own
// headers pass through the layer directly.
TEST_F(LanRouterTest, HandlerErrorsAreMarkedAndVaryIsReplaced) {
  net::Router router;
  router.get("/refuse", with_lan_state(state_, [](LanState, net::Request&) -> asio::awaitable<LanResult> {
               co_return std::unexpected(net::api_error(401, "DEVICE_TOKEN_REQUIRED"));
             }));
  router.get("/own-vary", with_lan_state(state_, [](LanState, net::Request&) -> asio::awaitable<LanResult> {
               net::Response reply;
               reply.headers.set("vary", "Accept-Encoding");
               co_return reply;
             }));
  router.layer(lan_cors(state_));
  auto handler = router.into_handler();

  // A handler's 401 still carries allow-origin and Vary, so a browser page can read the error
  // body.
  const auto refused = call(handler, "GET", "/refuse");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"message":"DEVICE_TOKEN_REQUIRED"})");
  EXPECT_EQ(refused.headers.first("access-control-allow-origin"), lan_origin);
  EXPECT_EQ(refused.headers.first("vary"), "Origin");

  const auto own = call(handler, "GET", "/own-vary");
  int vary_fields = 0;
  // The handler's "Vary: Accept-Encoding" is replaced, not added to, so exactly one Vary field
  // remains and its value is "Origin".
  for (const auto& f : own.headers.fields()) vary_fields += f.name == "vary";
  EXPECT_EQ(vary_fields, 1);
  EXPECT_EQ(own.headers.first("vary"), "Origin");
}

// Health is the one route open without an Origin. Its body must be exactly the rendered health
// JSON with the UTF-8 JSON content type.
TEST_F(LanRouterTest, HealthReplyIsJsonWithoutOrigin) {
  const auto reply = call(lan_router(state_), "GET", "/lan/v1/health", std::nullopt);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.first("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.body, health_text());
}

// Fragments of the health JSON for a hub with no certificate, no advertising, no relay contact, an
// empty journal and no tills reporting.
constexpr std::string_view kCertNone =
    R"("cert":{"hostname":null,"lastError":null,"notAfter":null,"status":"none"})";
constexpr std::string_view kDiscoveryNone =
    R"("discovery":{"advertisedIpv4":null,"advertisedPort":null,"advertising":false,"lastError":null})";
constexpr std::string_view kRelayNone =
    R"("relay":{"consecutiveFailures":0,"lastContactAt":null,"lastError":null,"lastSettledAt":null})";
constexpr std::string_view kZeroActions = R"("actions":{"conflict":0,"onHub":0,"refused":0,"relayed":0})";
constexpr std::string_view kNoTills = R"("live":{"freshCount":0,"tillsReporting":0})";

// Assembles the full health document. Keys appear in alphabetical order at each level, and the
// parameters follow that order. String-valued fields are passed already quoted or as the bare word
// null.
std::string golden(std::string_view cert, std::string_view hub_id, std::string_view actions,
                   std::string_view addr, std::string_view discovery, std::string_view error, bool listening,
                   std::string_view live, std::string_view relay, std::string_view status, bool paired) {
  // Doubled braces are literal braces in fmt. Each single {} is filled in turn from the arguments
  // that follow.
  return fmt::format(
      R"({{{},"hubId":{},"lan":{{{},"addr":{},{},"error":{},"listening":{},{},{},"status":"{}"}},)"
      R"("ok":true,"paired":{}}})",
      cert, hub_id, actions, addr, discovery, error, listening, live, relay, status, paired);
}

// A fresh fixture is unpaired, so hubId is null, paired is false and the LAN status is
// "no_certificate".
TEST_F(LanRouterTest, HealthGoldenUnpaired) {
  EXPECT_EQ(health_text(), golden(kCertNone, "null", kZeroActions, "null", kDiscoveryNone, "null", false,
                                  kNoTills, kRelayNone, "no_certificate", false));
}

TEST_F(LanRouterTest, HealthGoldenListenerStates) {
  // Pairing makes hubId "hub-1" and paired true. The relay and advertising values set below then
  // appear in every case.
  state_.cloud->set_credential(hub_core::testing::paired_credential());
  state_.status.relay_status->update([](model::RelayStatus& s) {
    s.last_contact_at = "2026-06-09T10:00:00.000Z";
    s.last_error = "CLOUD_UNREACHABLE";
    s.consecutive_failures = 3;
  });
  state_.status.advertising->replace({true, "192.168.1.20", 43211, std::nullopt});
  const std::string relay = R"("relay":{"consecutiveFailures":3,"lastContactAt":"2026-06-09T10:00:00.000Z",)"
                            R"("lastError":"CLOUD_UNREACHABLE","lastSettledAt":null})";
  const std::string discovery =
      R"("discovery":{"advertisedIpv4":"192.168.1.20","advertisedPort":43211,"advertising":true,"lastError":null})";
  struct Case {
    LanListenState state;
    std::string addr;
    std::string error;
    bool listening;
    std::string status;
  };
  const Case cases[] = {
      {LanListening{{make_address("0.0.0.0"), 43211}}, R"("0.0.0.0:43211")", "null", true, "listening"},
      {LanListening{{make_address("fd00::7"), 43211}}, R"("[fd00::7]:43211")", "null", true, "listening"},
      {LanNotAssigned{}, "null", "null", false, "not_assigned"},
      {LanBindFailed{"Address already in use"}, "null", R"("Address already in use")", false, "bind_failed"},
      {LanJournalUnavailable{"ACTION_JOURNAL_IO: denied"}, "null", R"("ACTION_JOURNAL_IO: denied")", false,
       "journal_unavailable"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the shared listen state, and health_text re-renders it, so the cases do
    // not depend on their order.
    set_lan_status(*state_.status.listen_state, c.state);
    EXPECT_EQ(health_text(), golden(kCertNone, R"("hub-1")", kZeroActions, c.addr, discovery, c.error,
                                    c.listening, kNoTills, relay, c.status, true));
  }
}

TEST_F(LanRouterTest, HealthGoldenPoisonedJournalAndMissingStores) {
  // The device is registered first, so that the append below gets as far as the journal and is not
  // refused at the device check.
  const std::vector<AllowedDevice> devices = {
      {std::string(test::device_a), sha256_digest(test::token_a), AllowedDeviceKind::Till}};
  ASSERT_TRUE(sync_allowed_devices(*state_.journal, devices));
  auto poison = [journal = state_.journal] {
    const std::vector<QueuedAction> actions = {test::queued(1, 1)};
    return append_actions(*journal, test::device_a, test::token_a, actions);
  };
  // The append runs on the blocking pool as the server's jobs would. Only whether it produced a
  // value is returned.
  const auto outcome =
      rig_.run([](runtime::BlockingPool& pool, decltype(poison) job) -> asio::awaitable<bool> {
        auto result = co_await pool.run(std::move(job));
        co_return result.has_value();
      }(rig_.pool(), poison));
  ASSERT_FALSE(outcome);  // the job threw while holding the journal's lock

  // With the journal poisoned, the action counts render as null and the rest of the document stays
  // unchanged.
  const std::string base = golden(kCertNone, "null", R"("actions":null)", "null", kDiscoveryNone, "null",
                                  false, kNoTills, kRelayNone, "no_certificate", false);
  EXPECT_EQ(health_text(), base);

  // Missing stores also render as null, this time for both actions and live.
  state_.status.journal = nullptr;
  state_.status.live_store = nullptr;
  EXPECT_EQ(health_text(), golden(kCertNone, "null", R"("actions":null)", "null", kDiscoveryNone, "null",
                                  false, R"("live":null)", kRelayNone, "no_certificate", false));
}

TEST_F(LanRouterTest, HealthGoldenIssuedCertificatePastExpiry) {
  // 40 days of 86,400,000 ms, that is 3,456,000,000 ms past the fixture's start time.
  const std::int64_t not_after = test::lan_start_ms + 40LL * 86'400'000;
  state_.status.cert_status->set_cert_installed("hub-1.hubs.example.com", not_after);
  // One millisecond past notAfter is already expired. The cert block turns to "failed" with
  // HUB_CERT_EXPIRED, while the LAN status stays "no_certificate".
  clock_->set_ms(not_after + 1);
  const std::string cert = fmt::format(
      R"("cert":{{"hostname":"hub-1.hubs.example.com","lastError":"HUB_CERT_EXPIRED","notAfter":"{}",)"
      R"("status":"failed"}})",
      format_utc_ms(not_after));
  EXPECT_EQ(health_text(), golden(cert, "null", kZeroActions, "null", kDiscoveryNone, "null", false, kNoTills,
                                  kRelayNone, "no_certificate", false));
}

}  // namespace
}  // namespace hub_core::lan
