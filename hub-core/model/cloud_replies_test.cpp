/*
 * Checks the readers that turn cloud reply bodies into raw records, the branch device allowlist,
 * the list readers that skip and log entries they cannot read, and the judgements that reduce POST
 * and GET certificate replies to an outcome or to none. Most cases parse a JSON text, hand the
 * value to a reader and compare its error text, or "ok", with the expected one. On this value path
 * keys are visited in byte order, so when a body has several faults, the one under the
 * alphabetically first key is reported. The second namespace block builds kitchen jobs from model
 * records instead of from text.
 */
#include "hub-core/model/cloud_replies.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/text_reader.hpp"

namespace hub_core::model {
namespace {

// Sixty-four characters: the hash length the allowlist cases accept; 63 and 65 are refused.
const std::string kHash(64, 'a');

// A text that fails to parse fails the current test but still yields a default-constructed value,
// so the reader under test runs on it and reports its own error.
json::Value parse(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Reduces a reader's result to one comparable string, "ok" on success or else the error's text, so
// each case table holds only expected messages.
template <class F>
std::string error_of(F read, std::string_view text) {
  auto r = read(parse(text));
  return r ? "ok" : r.error().text();
}

// Object form: unknown keys such as extra are ignored, and the byte-order first key wins, so in
// {"deviceId":7,"credentialHash":null} the null credentialHash is reported before the integer
// deviceId. The array form takes exactly three elements in order: two report the expected count,
// four ask for fewer.
TEST(CloudReplies, BranchDeviceReads) {
  const auto read = [](json::Value v) { return raw_branch_device_from_value(std::move(v)); };
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"deviceId":"d1","kind":"till","credentialHash":")" + kHash + R"(","extra":{"a":[1]}})", "ok"},
      {R"({"deviceId":"d1","kind":"till"})", "missing field `credentialHash`"},
      {"{}", "missing field `deviceId`"},
      {R"({"kind":"till"})", "missing field `deviceId`"},
      {R"({"deviceId":7,"credentialHash":null})", "invalid type: null, expected a string"},
      {R"({"deviceId":"d1","kind":"till","credentialHash":null})", "invalid type: null, expected a string"},
      {R"(["d1","till",")" + kHash + R"("])", "ok"},
      {R"(["d1","till"])", "invalid length 2, expected struct RawBranchDevice with 3 elements"},
      {R"(["d1","till","h","x"])", "invalid length 4, expected fewer elements in array"},
      {R"("ok")", "invalid type: string \"ok\", expected struct RawBranchDevice"},
  };
  // The input is streamed after a failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(error_of(read, c.text), c.want) << c.text;
}

// Among these cases only the exact lowercase kinds till and kitchen pass; a different case, an
// empty device id or a hash that is not 64 characters long is refused.
TEST(CloudReplies, AllowlistFilter) {
  struct Case {
    RawBranchDevice device;
    bool allowed;
  };
  const Case cases[] = {
      {{"d1", "till", kHash}, true},
      {{"d1", "kitchen", kHash}, true},
      {{"d1", "printer", kHash}, false},
      {{"d1", "TILL", kHash}, false},
      {{"d1", "Kitchen", kHash}, false},
      {{"", "till", kHash}, false},
      {{"d1", "till", std::string(63, 'a')}, false},
      {{"d1", "till", std::string(65, 'a')}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_device_allowed(c.device), c.allowed) << c.device.kind;
}

// The list reader keeps readable entries in list order, counts the others in skipped and logs one
// warning for each, with the reader's error in an error field.
TEST(CloudReplies, UnreadableListEntriesAreSkippedAndLogged) {
  logging::LogCapture capture;
  logging::Logger log("hub_core::pairing");
  // Both readable entries carry the one-character hash "h" and both are kept, so reading the list
  // does not apply the 64-character hash check.
  auto list = parse(R"([{"deviceId":"d1","kind":"till","credentialHash":"h"},7,["d3","kitchen","h"]])");
  auto result = read_branch_device_list(std::move(list.as_array()), log);
  ASSERT_EQ(result.devices.size(), 2u);
  EXPECT_EQ(result.devices[0].device_id, "d1");
  EXPECT_EQ(result.devices[1].device_id, "d3");
  EXPECT_EQ(result.skipped, 1u);
  auto events = capture.find("hub_core::pairing", "skipping a branch device entry the Hub cannot read");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::Warn);
  EXPECT_EQ(events[0].field_value("error"), "invalid type: integer `7`, expected struct RawBranchDevice");
}

// POST and GET replies share a six-element array form: fewer elements report the expected count of
// six, and more ask for fewer. In the object form status is required and must be a string, and a
// null status in the array form is a type error.
TEST(CloudReplies, CertificateReplyReadsAndPriority) {
  const auto post = [](json::Value v) { return raw_post_reply_from_value(std::move(v)); };
  const auto get = [](json::Value v) { return raw_get_reply_from_value(std::move(v)); };
  struct Case {
    bool is_post;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {true, R"({"requestId":"r1"})", "missing field `status`"},
      {false, R"({"status":5})", "invalid type: integer `5`, expected a string"},
      // Keys are visited in byte order: certificatePem is reported before status.
      {true, R"({"status":1,"certificatePem":2})", "invalid type: integer `2`, expected a string"},
      {true, R"({"status":"pending"})", "ok"},
      // The array form needs all six elements; only `null` stands for none.
      {true, R"(["pending",null,null,null,null,null])", "ok"},
      {false, R"(["failed",null,null,null,null,"QUOTA"])", "ok"},
      {true, "[]", "invalid length 0, expected struct RawPostReply with 6 elements"},
      {false, "[]", "invalid length 0, expected struct RawGetReply with 6 elements"},
      {true, R"(["pending"])", "invalid length 1, expected struct RawPostReply with 6 elements"},
      {false, R"(["none"])", "invalid length 1, expected struct RawGetReply with 6 elements"},
      {true, R"(["issued",null,null,"pem",null])",
       "invalid length 5, expected struct RawPostReply with 6 elements"},
      {false, R"(["none",null,null,null,null])",
       "invalid length 5, expected struct RawGetReply with 6 elements"},
      {true, R"(["issued",null,null,"pem",null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {true, R"([null])", "invalid type: null, expected a string"},
      {false, R"([null,null,null,null,null,null])", "invalid type: null, expected a string"},
      {true, R"(["pending",5])", "invalid type: integer `5`, expected a string"},
      {false, R"(["none",null,null,null,null,[]])", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.is_post ? error_of(post, c.text) : error_of(get, c.text), c.want) << c.text;
  // Field indexes count from 0 in declared order, and an undeclared key gets the field count, 6.
  // Keys match exactly, so "Error" is undeclared while "error" is index 5 of the GET reply.
  EXPECT_EQ(raw_post_reply_field_index("notAfter"), 5u);
  EXPECT_EQ(raw_get_reply_field_index("error"), 5u);
  EXPECT_EQ(raw_get_reply_field_index("Error"), 6u);
}

// Judging checks that each status brings what it needs. A POST pending needs a requestId that is
// not blank, and an issued reply needs a certificatePem that is not blank; spaces, U+3000 and
// newlines count as blank. A POST failed with nothing else gives none. GET also takes none,
// pending without a requestId, and failed. Status texts match exactly, so "Issued" and "none "
// give none.
TEST(CloudReplies, CertificateOutcomes) {
  using K = CertOutcome::Kind;
  struct Case {
    bool is_post;
    std::string_view body;
    std::optional<K> want;  // none: CLOUD_RESPONSE_INVALID
  };
  const Case cases[] = {
      {true, R"({"status":"pending","requestId":"r1"})", K::Pending},
      {true, R"({"status":"pending"})", std::nullopt},
      {true, R"({"status":"pending","requestId":"  "})", std::nullopt},
      {true, R"({"status":"pending","requestId":null})", std::nullopt},
      {true, R"({"status":"issued","certificatePem":"-----BEGIN"})", K::Issued},
      {true, R"({"status":"issued","certificatePem":" \u3000\n"})", std::nullopt},
      {true, R"({"status":"Issued","certificatePem":"pem"})", std::nullopt},
      {true, R"({"status":"failed"})", std::nullopt},
      {true, R"("ok")", std::nullopt},
      {false, R"({"status":"none","extra":[1,2]})", K::None},
      {false, R"({"status":"pending","hostname":"h"})", K::Pending},
      {false, R"({"status":"issued"})", std::nullopt},
      {false, R"({"status":"issued","certificatePem":"pem","notAfter":"n"})", K::Issued},
      {false, R"(["failed",null,null,null,null,"QUOTA"])", K::Failed},
      {false, R"({"status":"none "})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = c.is_post ? judge_post_reply(parse(c.body)) : judge_get_reply(parse(c.body));
    EXPECT_EQ(out.has_value(), c.want.has_value()) << c.body;
    // Kinds are compared only when both sides have an outcome; a mismatch in presence has already
    // failed on the line above.
    if (out && c.want) {
      EXPECT_EQ(out->kind, *c.want) << c.body;
    }
  }
  // The blank check looks past surrounding spaces, but the certificate is stored as received, and
  // a reply without a hostname leaves hostname empty.
  auto issued = judge_post_reply(parse(R"({"status":"issued","certificatePem":" pem "})"));
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->certificate_pem, " pem ");  // carried untrimmed
  EXPECT_EQ(issued->hostname, std::nullopt);
  // The sixth element of a GET reply array lands in error.
  auto failed = judge_get_reply(parse(R"(["failed",null,null,null,null,"QUOTA"])"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "QUOTA");
  EXPECT_EQ(failed->hostname, std::nullopt);
}

}  // namespace
}  // namespace hub_core::model

namespace hub_core::model {
namespace {

// Sets every listed member, so comparing the printer after it has been read shows that nothing was
// lost.
PrinterSummary kitchen_printer() {
  PrinterSummary p;
  p.id = "p1";
  p.business_id = "b1";
  p.branch_id = "br1";
  p.name = "Grill";
  p.transport = PrinterTransportKind::NetworkTcp;
  p.device_address = "192.0.2.5:9100";
  p.printable_dots = 576;
  return p;
}

// Wraps a default ticket with the given id in a job object. Leaving out printer makes the job
// unreadable, because the job reader reports it as a missing field.
json::Value kitchen_job(std::string_view ticket_id, bool with_printer) {
  KitchenTicket ticket;
  ticket.id = std::string(ticket_id);
  ticket.order_id = "o1";
  json::Object job;
  job.insert_or_assign("ticket", json::to_value(ticket));
  if (with_printer) job.insert_or_assign("printer", json::to_value(kitchen_printer()));
  return json::Value(std::move(job));
}

// Of three jobs the middle one lacks a printer. The list reader drops it, keeps k1 and k3 in their
// order and logs one warning under the same target as the branch device list.
TEST(CloudReplies, KitchenJobsKeepListOrderAndSkipUnreadable) {
  logging::LogCapture capture;
  logging::Logger log("hub_core::pairing");
  std::vector<json::Value> entries;
  entries.push_back(kitchen_job("k1", true));
  entries.push_back(kitchen_job("k2", false));
  entries.push_back(kitchen_job("k3", true));
  const auto jobs = read_kitchen_job_list(std::move(entries), log);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].ticket.id, "k1");
  EXPECT_EQ(jobs[1].ticket.id, "k3");
  EXPECT_EQ(jobs[1].printer, kitchen_printer());
  const auto events = capture.find("hub_core::pairing", "skipping a kitchen print job the Hub cannot read");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field_value("error"), "missing field `printer`");
}

// On the value path keys are visited in byte order, and a present key's type error comes before
// another key's absence. Since printer sorts before ticket, the printer's missing id is reported
// over the null ticket, and a lone null ticket is reported rather than the missing printer. The
// array form needs both elements.
TEST(CloudReplies, KitchenJobErrors) {
  const auto read = [](json::Value v) { return raw_kitchen_job_from_value(std::move(v)); };
  EXPECT_EQ(error_of(read, R"({"ticket":{"id":"t"},"printer":null})"),
            "invalid type: null, expected struct PrinterSummary");
  EXPECT_EQ(error_of(read, R"({"ticket":null,"printer":{}})"), "missing field `id`");  // printer sorts first
  EXPECT_EQ(error_of(read, R"({"ticket":null})"), "invalid type: null, expected struct KitchenTicket");
  EXPECT_EQ(error_of(read, R"([{"orderId":"o"}])"), "missing field `id`");
  EXPECT_EQ(error_of(read, R"([])"), "invalid length 0, expected struct RawKitchenJob with 2 elements");
}

}  // namespace
}  // namespace hub_core::model
