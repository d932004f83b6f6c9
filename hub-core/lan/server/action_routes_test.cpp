/*
 * Tests the two action routes end to end through the fixture's handler. `post`, `post_text` and
 * `status_of` build requests for a till of `device_a`. `stored_actions` and `relay_woken` then
 * show what reached the journal and whether the relay was signalled. Most tests assert on the
 * exact reply text. The tests cover several rules: refusal codes come in a fixed order, limits are
 * exact to the byte, large bodies are parsed off the io thread, repeats and conflicts are handled,
 * the client can disconnect, the journal can fail, and status queries follow set rules.
 */
#include "hub-core/lan/server/action_routes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <future>

#include "hub-core/lan/server/body_parse_gate.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/testing/lan_routes_test_support.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using test::action_id;
using test::action_object;
using test::batch_text;
using test::device_a;
using test::device_b;
using test::message_body;
using test::Sent;
using test::till_1;
using test::token_a;

// Takes the action by value, so the caller's object is untouched. The copy gets one member set or
// replaced, which makes invalid or conflicting variants of a valid action.
json::Value with(json::Value action, std::string_view key, json::Value value) {
  action.as_object().insert_or_assign(std::string(key), std::move(value));
  return action;
}

class ActionRoutesTest : public test::LanRoutesFixture {
 protected:
  // Sums rows over all four counted states. A failed count is flagged by the EXPECT and then reads
  // as 0.
  std::uint64_t stored_actions() {
    auto counts = count_actions_by_state(*state_.journal);
    EXPECT_TRUE(counts.has_value());
    return counts ? counts->on_hub + counts->relayed + counts->refused + counts->conflict : 0;
  }

  // Sends the text exactly as given, for bodies that `batch_text` cannot make: truncated, padded
  // or with text after the batch.
  Sent post_text(std::string body) { return send("POST", actions_path(), till_headers(), std::move(body)); }

  // Serialises the actions with `batch_text`. The headers and path default to `device_a`'s till,
  // so a test changes only what it checks.
  Sent post(const std::vector<json::Value>& actions, net::Headers headers = till_headers(),
            std::string_view device = device_a) {
    return send("POST", actions_path(device), std::move(headers), batch_text(actions));
  }

  // Whether the relay's wake-up holds a signal; takes it.
  bool relay_woken() {
    // Races the wake-up against a 50 ms sleep; index 0 means the signal won. Because the signal is
    // taken, a second call with no new rows reads false, which is how one wake per batch is shown.
    return rig_.run([](std::shared_ptr<runtime::Notify> wake) -> asio::awaitable<bool> {
      auto first = co_await (wake->notified() || hub_core::testing::sleep_for(50ms));
      co_return first.index() == 0;
    }(state_.relay_wake));
  }

  std::string status_of(std::string_view query, std::string_view token = token_a,
                        std::string_view device = device_a) {
    // These requests carry only origin and token, with no till id, and still get 200 (see
    // `StatusReplyWritesEachKeyInOrder`).
    net::Headers headers;
    headers.add("origin", test::lan_origin);
    headers.add("x-device-token", token);
    const auto sent = send("GET", actions_path(device) + "/status" + std::string(query), std::move(headers));
    // A refusal comes back as "status body", so error cases and successes compare as one string in
    // the same table.
    if (sent.reply.status != 200) return std::to_string(sent.reply.status) + " " + sent.body();
    // Ids as their numbers, so the table reads short.
    auto value = json::parse_json(sent.body());
    // Builds "actions <ids> unknown <ids>", for example "actions 1 2 unknown 9" for a query naming
    // ids 1, 2 and 9 when only 1 and 2 are stored.
    std::string out = "actions";
    for (const auto& a : value->as_object().find("actions")->as_array()) {
      out += " " + short_id(a.as_object().find("id")->as_string());
    }
    out += " unknown";
    for (const auto& u : value->as_object().find("unknown")->as_array()) out += " " + short_id(u.as_string());
    return out;
  }

  // Maps an id back to `n` when it equals `action_id(n)` for some n below 100. Any other id, such
  // as the lettered one, is kept whole.
  static std::string short_id(std::string_view id) {
    for (int n = 0; n < 100; ++n) {
      if (id == action_id(n)) return std::to_string(n);
    }
    return std::string(id);
  }
};

// Each case gives the device path, the headers, the body and the expected "status body". The last
// flag is false exactly for refusals decided from the path and headers alone.
TEST_F(ActionRoutesTest, SubmissionChecksComeInOrderAndRefuseBeforeTheJournal) {
  const auto valid = std::vector<json::Value>{action_object(1, 1)};
  // Removes the header, then adds the given value. `nullopt` leaves the header absent.
  auto headers_with = [](std::string_view name, std::optional<std::string_view> value) {
    net::Headers headers = till_headers();
    headers.remove(name);
    if (value) headers.add(name, *value);
    return headers;
  };
  const std::string valid_body = batch_text(valid);
  // The cases show the order of checks. A bad device id wins over a missing token, and an
  // upper-case id passes as an id. Till id and version come before the body, so "not json" still
  // yields `INVALID_TILL_ID`. Per-action validation reports the first bad index and field, and
  // runs before the sequence check. Sequences must strictly rise. Device listing and token pairing
  // (403) come last.
  const test::RouteCase cases[] = {
      {"bad id, no token", "not-a-device", headers_with("x-device-token", std::nullopt), valid_body,
       "400 " + message_body("INVALID_DEVICE_ID"), false},
      {"upper-case id, no token", "0F8E2A64-5B1C-4D3E-9A7F-6C2B1D0E4F35",
       headers_with("x-device-token", std::nullopt), valid_body,
       "401 " + message_body("DEVICE_TOKEN_REQUIRED"), false},
      {"bad till id, body not JSON", std::string(device_a), headers_with("x-pos-till-id", "till-1"),
       "not json", "400 " + message_body("INVALID_TILL_ID"), false},
      {"till id not ASCII", std::string(device_a),
       headers_with("x-pos-till-id", std::string(till_1).replace(0, 1, "\xC3\xA9")), valid_body,
       "400 " + message_body("INVALID_TILL_ID"), false},
      {"version 0", std::string(device_a), headers_with("x-pos-assignment-version", "0"), valid_body,
       "400 " + message_body("INVALID_ASSIGNMENT_VERSION"), false},
      {"version -3", std::string(device_a), headers_with("x-pos-assignment-version", "-3"), valid_body,
       "400 " + message_body("INVALID_ASSIGNMENT_VERSION"), false},
      {"no version", std::string(device_a), headers_with("x-pos-assignment-version", std::nullopt),
       valid_body, "400 " + message_body("INVALID_ASSIGNMENT_VERSION"), false},
      {"not JSON", std::string(device_a), till_headers(), "{\"actions\":[",
       "400 " + message_body("INVALID_JSON"), true},
      {"trailing text", std::string(device_a), till_headers(), valid_body + " x",
       "400 " + message_body("INVALID_JSON"), true},
      {"not UTF-8", std::string(device_a), till_headers(), "{\"actions\":\"\xFF\"}",
       "400 " + message_body("INVALID_JSON"), true},
      {"an array", std::string(device_a), till_headers(), "[]", "400 " + message_body("INVALID_ACTIONS"),
       true},
      {"no actions", std::string(device_a), till_headers(), R"({"action":[]})",
       "400 " + message_body("INVALID_ACTIONS"), true},
      {"empty actions", std::string(device_a), till_headers(), R"({"actions":[]})",
       "400 " + message_body("INVALID_ACTIONS"), true},
      {"invalid at 1 and 4", std::string(device_a), till_headers(),
       batch_text({action_object(1, 1), with(action_object(2, 2), "fingerprint", "x"), action_object(3, 3),
                   action_object(4, 4), with(action_object(5, 5), "type", 7)}),
       "400 " + message_body("INVALID_QUEUED_ACTION:1:fingerprint"), true},
      {"out of order, then invalid", std::string(device_a), till_headers(),
       batch_text({action_object(1, 5), action_object(2, 3), with(action_object(3, 6), "type", 7)}),
       "400 " + message_body("INVALID_QUEUED_ACTION:2:type"), true},
      {"the header's till id binds the actions", std::string(device_a), till_headers(token_a, test::till_2),
       valid_body, "400 " + message_body("INVALID_QUEUED_ACTION:0:tillId"), true},
      {"sequence repeated", std::string(device_a), till_headers(),
       batch_text({action_object(1, 4), action_object(2, 4)}),
       "400 " + message_body("ACTIONS_NOT_IN_SEQUENCE_ORDER"), true},
      {"sequence falling", std::string(device_a), till_headers(),
       batch_text({action_object(1, 5), action_object(2, 3)}),
       "400 " + message_body("ACTIONS_NOT_IN_SEQUENCE_ORDER"), true},
      {"device not listed", "11111111-2222-4333-8444-555555555555", till_headers(),
       batch_text({action_object(1, 1, "11111111-2222-4333-8444-555555555555")}),
       "403 " + message_body("HUB_DEVICE_NOT_SYNCED"), true},
      {"another token", std::string(device_a), till_headers(test::token_b), valid_body,
       "403 " + message_body("TILL_NOT_PAIRED"), true},
      {"a kitchen device", std::string(test::kitchen_device), till_headers(test::kitchen_token),
       batch_text({action_object(1, 1, test::kitchen_device)}), "403 " + message_body("TILL_NOT_PAIRED"),
       true},
  };
  // After every refusal, no row is stored and the relay was not signalled, so each one happened
  // before the journal.
  expect_replies("POST", "/actions", cases);
  EXPECT_EQ(stored_actions(), 0u);
  EXPECT_FALSE(relay_woken());

  // Pairing is checked before anything of the request.
  const auto unpaired =
      send_to(unpaired_handler(), "POST", actions_path("bad"), headers_with("x-device-token", std::nullopt));
  EXPECT_EQ(unpaired.reply.status, 403);
  EXPECT_EQ(unpaired.body(), message_body("HUB_NOT_PAIRED"));
  EXPECT_FALSE(unpaired.body_read);
}

TEST_F(ActionRoutesTest, HeadersAreTrimmedAndReadAsSigned) {
  // Blanks around the token and the till id are trimmed, and " +3 " parses as a signed version of
  // 3.
  net::Headers headers = till_headers(" \ttoken-of-device-a\t", "  " + std::string(till_1) + " ", " +3 ");
  // The sequences 1, 9 and 10 have gaps, but they rise, so the batch is accepted with its ids in
  // batch order.
  const auto sent = post({action_object(1, 1), action_object(2, 9), action_object(3, 10)}, headers);
  EXPECT_EQ(sent.reply.status, 200) << sent.body();
  EXPECT_EQ(sent.reply.headers.first("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent.body(), R"({"accepted":[")" + action_id(1) + R"(",")" + action_id(2) + R"(",")" +
                             action_id(3) + R"("],"status":"on_hub"})");
}

TEST_F(ActionRoutesTest, LimitsByOne) {
  // The body limit, with blanks after a valid batch.
  const std::string batch = batch_text({action_object(1, 1)});
  // Pads the batch with blanks to exactly `kMaxActionBodyBytes`. That is accepted, and one more
  // byte is refused as `REQUEST_TOO_LARGE`.
  const std::string at_limit = batch + std::string(kMaxActionBodyBytes - batch.size(), ' ');
  EXPECT_EQ(post_text(at_limit).reply.status, 200);
  const auto over = post_text(at_limit + " ");
  EXPECT_EQ(over.reply.status, 400);
  EXPECT_EQ(over.body(), message_body("REQUEST_TOO_LARGE"));

  // 50 actions are accepted; a 51st turns the same batch into `INVALID_ACTIONS`.
  std::vector<json::Value> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(action_object(10 + i, 10 + i));
  EXPECT_EQ(post(fifty).reply.status, 200);
  fifty.push_back(action_object(60, 60));
  EXPECT_EQ(post(fifty).body(), message_body("INVALID_ACTIONS"));

  // Nesting: the batch object is one level, an ignored member adds the rest.
  auto nested = [&](int levels) {
    // Drops the batch's closing brace and adds a `pad` member of `levels - 1` nested arrays, so
    // the deepest path is `levels` deep. For example, 127 gives 126 brackets: accepted. 128 is
    // refused as `INVALID_JSON`.
    std::string text = batch.substr(0, batch.size() - 1) + R"(,"pad":)";
    text += std::string(static_cast<std::size_t>(levels - 1), '[') + std::string(levels - 1, ']') + "}";
    return post_text(text);
  };
  EXPECT_EQ(nested(127).reply.status, 200);
  EXPECT_EQ(nested(128).body(), message_body("INVALID_JSON"));
}

TEST_F(ActionRoutesTest, ALargeBatchIsParsedOffTheIoThreadWhileAProbeIsAnswered) {
  // The rig has one io thread: were the parse on it, held inside, the probe
  // could not run.
  auto entered = std::make_shared<runtime::Notify>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The hook signals that the parse started, then blocks its pool thread until `release` is set.
  state_.body_parses->set_before_parse([entered, released] {
    entered->notify_one();
    released.wait();
  });
  const std::string batch = batch_text({action_object(1, 1)});
  // The extra `kInlineParseBytes` blanks put the body over the inline limit, so its parse goes to
  // the pool.
  auto request =
      net::make_request("POST", actions_path(), till_headers(), batch + std::string(kInlineParseBytes, ' '));
  auto probe = net::make_request("GET", "/lan/v1/health");
  const auto [posted, probed] =
      rig_.run([](net::Handler handler, net::Request request, net::Request probe,
                  std::shared_ptr<runtime::Notify> entered,
                  std::promise<void>& release) -> asio::awaitable<std::tuple<int, int>> {
        auto post = [&]() -> asio::awaitable<int> { co_return (co_await handler(request)).status; };
        // Sends the probe only once the parse is held, and releases the parse only after the probe
        // is answered. A 200 from the probe therefore proves the io thread was free during the
        // parse.
        auto probe_while_held = [&]() -> asio::awaitable<int> {
          co_await entered->notified();
          const int status = (co_await handler(probe)).status;
          release.set_value();
          co_return status;
        };
        auto both = co_await (post() && probe_while_held());
        co_return both;
      }(handler_, std::move(request), std::move(probe), entered, release));
  EXPECT_EQ(probed, 200);
  EXPECT_EQ(posted, 200);
  EXPECT_EQ(stored_actions(), 1u);

  // The same codes in the same order as for a small body.
  state_.body_parses->set_before_parse({});
  // Removing the closing brace makes the large body invalid. It still yields `INVALID_JSON`, and
  // the unordered one still yields the sequence code.
  const auto invalid = post_text(batch.substr(0, batch.size() - 1) + std::string(kInlineParseBytes, ' '));
  EXPECT_EQ(invalid.body(), message_body("INVALID_JSON"));
  const auto unordered =
      post_text(batch_text({action_object(2, 5), action_object(3, 4)}) + std::string(kInlineParseBytes, ' '));
  EXPECT_EQ(unordered.body(), message_body("ACTIONS_NOT_IN_SEQUENCE_ORDER"));
}

// The same batch posted twice gets the same reply, adds no rows and signals the relay only for the
// first post.
TEST_F(ActionRoutesTest, ARepeatedBatchIsAcceptedTwiceAndWakesTheRelayOnce) {
  const std::vector<json::Value> batch = {action_object(1, 1), action_object(2, 2)};
  const auto first = post(batch);
  EXPECT_EQ(first.reply.status, 200);
  EXPECT_TRUE(relay_woken());
  const auto second = post(batch);
  EXPECT_EQ(second.reply.status, 200);
  EXPECT_EQ(second.body(), first.body());
  EXPECT_FALSE(relay_woken());
  EXPECT_EQ(stored_actions(), 2u);
}

TEST_F(ActionRoutesTest, ConflictsAnswer409AndKeepTheAccepted) {
  // Stores id 2 at sequence 1 and takes that first wake-up, so later checks see only new signals.
  ASSERT_EQ(post({action_object(2, 1)}).reply.status, 200);
  ASSERT_TRUE(relay_woken());

  // Id 2 comes back with another sequence and payload, so it conflicts. Ids 1 and 3 are still
  // stored, and their new rows wake the relay.
  const auto mixed =
      post({action_object(1, 2), with(action_object(2, 3), "payload", json::Value(json::Object{})),
            action_object(3, 4)});
  EXPECT_EQ(mixed.reply.status, 409);
  EXPECT_EQ(mixed.body(), R"({"accepted":[")" + action_id(1) + R"(",")" + action_id(3) +
                              R"("],"conflicts":[")" + action_id(2) +
                              R"("],"message":"ACTION_CONFLICT","status":"on_hub"})");
  EXPECT_TRUE(relay_woken());
  EXPECT_EQ(stored_actions(), 3u);

  // A batch whose only action conflicts stores nothing new, so `accepted` is empty and there is no
  // wake.
  const auto only = post({with(action_object(2, 5), "payload", json::Value(json::Object{}))});
  EXPECT_EQ(only.reply.status, 409);
  EXPECT_EQ(only.body(), R"({"accepted":[],"conflicts":[")" + action_id(2) +
                             R"("],"message":"ACTION_CONFLICT","status":"on_hub"})");
  EXPECT_FALSE(relay_woken());
}

TEST_F(ActionRoutesTest, AClientGoneDuringTheAppendLeavesTheRowsStored) {
  // With the sealer closed, the append waits inside the journal until `open()`.
  sealer_->close();
  auto request = net::make_request("POST", actions_path(), till_headers(),
                                   batch_text({action_object(1, 1), action_object(2, 2)}));
  const auto finished =
      rig_.run([](net::Handler handler, net::Request request, std::shared_ptr<test::GateSealer> sealer,
                  runtime::BlockingPool& pool) -> asio::awaitable<bool> {
        // The second branch ends once the job waits inside the journal, which
        // cancels the request as a closed connection does.
        auto wait_entered = [sealer, &pool]() -> asio::awaitable<void> {
          auto job = [sealer] { sealer->wait_entered(); };
          (void)co_await pool.run(std::move(job));
        };
        // When `wait_entered` ends first, `||` cancels the handler, as a closed connection would.
        // Index 0 would mean the handler finished first.
        auto outcome = co_await (handler(request) || wait_entered());
        co_return outcome.index() == 0;
      }(handler_, std::move(request), sealer_, rig_.pool()));
  EXPECT_FALSE(finished);
  // Reopening lets the held job finish. The pool is drained, waiting at most 20 s, before
  // counting, and both rows are there. The job outlived its cancelled request, but no wake-up was
  // sent.
  sealer_->open();
  ASSERT_TRUE(rig_.pool().wait_idle_until(std::chrono::steady_clock::now() + 20s));
  EXPECT_EQ(stored_actions(), 2u);
  EXPECT_FALSE(relay_woken());
}

TEST_F(ActionRoutesTest, APoisonedJournalIsOneLoggedFailure) {
  logging::LogCapture capture;
  sealer_->crash();
  // The job that crashes under the lock answers 500 unlogged; the poisoned
  // lock it leaves is a journal error, logged once per request.
  const auto crashed = post({action_object(1, 1)});
  EXPECT_EQ(crashed.reply.status, 500);
  EXPECT_EQ(crashed.body(), message_body("HUB_JOURNAL_FAILED"));
  // The crashing job gets 500 with no log line. Only the second request, which meets the poisoned
  // journal, is logged.
  EXPECT_TRUE(capture.find("hub_core::lan::server", "LAN journal failure").empty());

  const auto poisoned = post({action_object(1, 1)});
  EXPECT_EQ(poisoned.reply.status, 500);
  EXPECT_EQ(poisoned.body(), message_body("HUB_JOURNAL_FAILED"));
  const auto logged = capture.find("hub_core::lan::server", "LAN journal failure");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, logging::Level::Error);
  // The reply body does not carry the store's error detail.
  EXPECT_EQ(poisoned.body().find("POISONED"), std::string::npos);
}

TEST_F(ActionRoutesTest, StatusQueries) {
  // `device_a` stores ids 1, 2 and the lettered id; `device_b` stores id 3.
  ASSERT_EQ(post({action_object(1, 1), action_object(2, 2)}).reply.status, 200);
  ASSERT_EQ(post({action_object(3, 1, device_b)}, till_headers(test::token_b), device_b).reply.status, 200);
  const std::string lettered = "abcdef01-0000-4000-8000-00000000000a";
  ASSERT_EQ(post({with(action_object(4, 3), "id", lettered)}).reply.status, 200);
  const std::string a1 = action_id(1), a2 = action_id(2), a3 = action_id(3), a9 = action_id(9);
  std::string upper = lettered;
  // The upper-case copy of the lettered id is a different string. It comes back as unknown, so ids
  // match in the case sent.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // `hundred` names id 1 a hundred times, right at `kMaxStatusIds`; `hundred_and_one` goes one
  // over.
  std::string hundred = "?ids=" + a1, hundred_and_one;
  for (int i = 1; i < 100; ++i) hundred += "," + a1;
  hundred_and_one = hundred + "," + a1;
  const std::string invalid = "400 " + message_body("INVALID_IDS");
  // What the cases show: the `ids` name is case-sensitive, and repeated `ids` parameters join.
  // Other parameters are ignored. `%2C` splits like a comma, and '+' reads as a blank that is
  // trimmed. Duplicates stay in both lists. Another device's id is unknown. Ids with 35
  // characters, with braces or with invalid percent-encoding are refused.
  const std::pair<std::string, std::string> cases[] = {
      {"", invalid},
      {"?ids=", invalid},
      {"?ids=,,%2C", invalid},
      {"?IDS=" + a1, invalid},
      {"?ids=" + a1 + "," + a2 + "&x=1&ids=" + a9, "actions 1 2 unknown 9"},
      {"?ids=" + a1 + "%2C" + a2, "actions 1 2 unknown"},
      {"?ids=+" + a1 + "+", "actions 1 unknown"},
      {"?ids=" + lettered + "," + upper, "actions " + lettered + " unknown " + upper},
      {"?ids=" + a2 + "&ids=" + a2 + "&ids=" + a9 + "," + a9, "actions 2 2 unknown 9 9"},
      {"?ids=" + a3, "actions unknown 3"},
      {hundred, "actions" +
                    [] {
                      std::string s;
                      for (int i = 0; i < 100; ++i) s += " 1";
                      return s;
                    }() +
                    " unknown"},
      {hundred_and_one, invalid},
      {"?ids=" + a1.substr(0, 35), invalid},
      {"?ids={" + a1 + "}", invalid},
      {"?ids=%FF", invalid},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(status_of(query), expected) << query;

  const std::string query = "?ids=" + a1;
  // A known device with the wrong token, or a kitchen device, is refused as not paired. An
  // unlisted device is refused as not synced. A bad device id wins over an empty token, and an
  // empty token alone yields 401.
  EXPECT_EQ(status_of(query, test::token_b), "403 " + message_body("TILL_NOT_PAIRED"));
  EXPECT_EQ(status_of(query, test::kitchen_token, test::kitchen_device),
            "403 " + message_body("TILL_NOT_PAIRED"));
  EXPECT_EQ(status_of(query, token_a, "11111111-2222-4333-8444-555555555555"),
            "403 " + message_body("HUB_DEVICE_NOT_SYNCED"));
  EXPECT_EQ(status_of(query, "", "bad"), "400 " + message_body("INVALID_DEVICE_ID"));
  EXPECT_EQ(status_of(query, ""), "401 " + message_body("DEVICE_TOKEN_REQUIRED"));
}

TEST_F(ActionRoutesTest, StatusReplyWritesEachKeyInOrder) {
  ASSERT_EQ(post({action_object(1, 1)}).reply.status, 200);
  net::Headers headers;
  headers.add("origin", test::lan_origin);
  headers.add("x-device-token", token_a);
  // The route is checked for the exact reply bytes, not just parsed.
  const auto sent = send("GET", actions_path() + "/status?ids=" + action_id(1), headers);
  EXPECT_EQ(sent.reply.status, 200);
  // A fresh row reads "on_hub", with `errorCode` and `outcome` as null. The keys appear in the
  // order errorCode, id, outcome, status.
  EXPECT_EQ(sent.body(), R"({"actions":[{"errorCode":null,"id":")" + action_id(1) +
                             R"(","outcome":null,"status":"on_hub"}],"unknown":[]})");
  // The GET's body is never read.
  EXPECT_FALSE(sent.body_read);
}

}  // namespace
}  // namespace hub_core::lan
