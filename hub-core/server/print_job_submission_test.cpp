#include "hub-core/server/print_job_submission.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hub-core/testing/print_job_body.hpp"

namespace hub_core::server {
namespace {

using hub_core::testing::paired_credential;

json::Object valid_body() {
  return hub_core::testing::print_job_body(
      hub_core::testing::receipt_request("job-1", "prn-1"),
      hub_core::testing::paired_tcp_printer("prn-1", "192.168.1.50:9100"));
}

json::Object& part(json::Object& body, std::string_view key) {
  return body.find(key)->as_object();
}

// "OK", or the refusal's status and code.
std::string outcome(const json::Object& body, bool paired = true) {
  const CredentialSource credential = [paired]() -> std::optional<cloud::Credential> {
    if (!paired) return std::nullopt;
    return paired_credential();
  };
  auto screened = screen_print_job_submission(body, credential);
  if (screened) return "OK";
  return std::to_string(screened.error().status) + " " + screened.error().message;
}

TEST(PrintJobSubmission, ChecksRunInTheirOrder) {
  using Change = std::function<void(json::Object&)>;
  struct Case {
    const char* name;
    Change change;
    bool paired;
    std::string expected;
  };
  auto set_printer = [](std::string key, json::Value v) {
    return [key, v](json::Object& b) { part(b, "printer").insert_or_assign(key, v); };
  };
  auto set_job = [](std::string key, json::Value v) {
    return [key, v](json::Object& b) { part(b, "job").insert_or_assign(key, v); };
  };
  auto drop_printer_key = [](std::string key) {
    return [key](json::Object& b) {
      auto& entries = part(b, "printer").entries();
      std::erase_if(entries, [&](const json::Object::Entry& e) { return e.key == key; });
    };
  };
  auto both = [](Change a, Change b) {
    return [a, b](json::Object& body) {
      a(body);
      b(body);
    };
  };
  const Change none = [](json::Object&) {};
  const Change unreadable_job = set_job("jobKind", "poster");
  const Change test_slip = set_job("jobKind", "test_slip");

  const Case cases[] = {
      {"valid", none, true, "OK"},
      {"empty object", [](json::Object& b) { b = json::Object{}; }, true, "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"job an array, unpaired", [](json::Object& b) { b.insert_or_assign("job", json::Array{}); }, false,
       "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"printer a text", [](json::Object& b) { b.insert_or_assign("printer", "prn-1"); }, true,
       "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"no printer",
       [](json::Object& b) {
         std::erase_if(b.entries(), [](const json::Object::Entry& e) { return e.key == "printer"; });
       },
       true, "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"unpaired", none, false, "403 HUB_NOT_PAIRED"},
      {"unpaired beats an unreadable job", unreadable_job, false, "403 HUB_NOT_PAIRED"},
      {"no hubId", drop_printer_key("hubId"), true, "403 HUB_NOT_PAIRED"},
      {"hubId in another case", set_printer("hubId", "HUB-1"), true, "403 HUB_NOT_PAIRED"},
      {"hubId with a blank", set_printer("hubId", "hub-1 "), true, "403 HUB_NOT_PAIRED"},
      {"another business", set_printer("businessId", "biz-2"), true, "403 HUB_NOT_PAIRED"},
      {"branchId a number", set_printer("branchId", 1), true, "403 HUB_NOT_PAIRED"},
      {"loopback printer", set_printer("deviceAddress", "127.0.0.1"), true, "400 INVALID_PRINTER_ADDRESS"},
      {"no device address", drop_printer_key("deviceAddress"), true, "400 INVALID_PRINTER_ADDRESS"},
      {"device address a number", set_printer("deviceAddress", 9100), true, "400 INVALID_PRINTER_ADDRESS"},
      {"address before the job", both(set_printer("deviceAddress", "localhost"), unreadable_job), true,
       "400 INVALID_PRINTER_ADDRESS"},
      {"spooler printer is not screened",
       both(set_printer("transport", "windows_spooler"), set_printer("deviceAddress", "127.0.0.1")), true,
       "OK"},
      {"transport in another case is not screened",
       both(set_printer("transport", "NETWORK_TCP"), set_printer("deviceAddress", "127.0.0.1")), true,
       "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"unreadable job", unreadable_job, true, "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"job without id",
       [](json::Object& b) {
         std::erase_if(part(b, "job").entries(), [](const json::Object::Entry& e) { return e.key == "id"; });
       },
       true, "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"rendered null", set_job("renderedEscPosBase64", nullptr), true, "OK"},
      {"rendered receipt", set_job("renderedEscPosBase64", "G0A="), true, "OK"},
      {"rendered on a test slip", both(test_slip, set_job("renderedEscPosBase64", "G0A=")), true,
       "400 INVALID_RENDERED_RECEIPT"},
      {"rendered empty", set_job("renderedEscPosBase64", ""), true, "400 INVALID_RENDERED_RECEIPT"},
      {"rendered not base64", set_job("renderedEscPosBase64", "G0A"), true, "400 INVALID_RENDERED_RECEIPT"},
      {"rendered too large", set_job("renderedEscPosBase64", std::string(800'000, 'A')), true,
       "400 RENDERED_RECEIPT_TOO_LARGE"},
      {"rendered a number", set_job("renderedEscPosBase64", 5), true, "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"rendered before the printer record",
       both(set_job("renderedEscPosBase64", ""), set_printer("printableDots", "576")), true,
       "400 INVALID_RENDERED_RECEIPT"},
      {"unreadable printer", set_printer("printableDots", "576"), true, "400 INVALID_PRINT_JOB_PAYLOAD"},
      {"printer of an unknown route", set_printer("route", "cloud"), true, "400 INVALID_PRINT_JOB_PAYLOAD"},
  };
  for (const auto& c : cases) {
    auto body = valid_body();
    c.change(body);
    EXPECT_EQ(outcome(body, c.paired), c.expected) << c.name;
  }
}

TEST(PrintJobSubmission, CredentialIsAskedOnlyOnceTheShapeHolds) {
  int asked = 0;
  const CredentialSource counting = [&asked]() -> std::optional<cloud::Credential> {
    ++asked;
    return paired_credential();
  };
  json::Object shapeless;
  shapeless.insert_or_assign("job", json::Array{});
  EXPECT_FALSE(screen_print_job_submission(shapeless, counting));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(screen_print_job_submission(valid_body(), counting));
  EXPECT_EQ(asked, 1);
}

TEST(PrintJobSubmission, ReadsRecordsAndFlags) {
  const CredentialSource credential = [] { return std::optional(paired_credential()); };
  auto plain = screen_print_job_submission(valid_body(), credential);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->request, hub_core::testing::receipt_request("job-1", "prn-1"));
  EXPECT_EQ(plain->printer, hub_core::testing::paired_tcp_printer("prn-1", "192.168.1.50:9100"));
  EXPECT_FALSE(plain->flags.queue_only || plain->flags.is_retry || plain->flags.is_reconnect_replay);

  struct Case {
    json::Value value;
    bool on;
  };
  const Case cases[] = {{true, true}, {false, false},   {"true", false},
                        {1, false},   {nullptr, false}, {json::Object{}, false}};
  for (const std::string key : {"queueOnly", "isRetry", "isReconnectReplay"}) {
    for (const auto& c : cases) {
      auto body = valid_body();
      body.insert_or_assign(key, c.value);
      auto screened = screen_print_job_submission(body, credential);
      ASSERT_TRUE(screened) << key;
      const auto& f = screened->flags;
      const bool got = key == "queueOnly" ? f.queue_only
                       : key == "isRetry" ? f.is_retry
                                          : f.is_reconnect_replay;
      EXPECT_EQ(got, c.on) << key << " " << json::found_text(c.value);
      EXPECT_EQ(f.queue_only + f.is_retry + f.is_reconnect_replay, c.on ? 1 : 0) << key;
    }
  }
}

TEST(PrinterHostFilter, RefusesLoopbackLinkLocalAndUnspecifiedByText) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.50:9100", true},
      {"printer", true},
      {"kitchen-printer:9100", true},
      {"[fe80::1]", true},  // judged as "fe80"
      {"10.0.0.127", true},
      {"LOCALHOST:9100", false},
      {"127.0.0.1", false},
      {" 169.254.10.20 ", false},
      {"\u00a0127.0.0.1\u3000", false},  // Unicode white space is trimmed too
      {"0.0.0.0:9100", false},
      {"[::1]:9100", false},
      {"::1", false},
      {"[::ffff:127.0.0.1]", false},
      {"127.1.2.3:80", false},
      {"", false},
      {"  ", false},
      {"[]", false},
      {":9100", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(printer_host_allowed(address), allowed) << address;
}

}  // namespace
}  // namespace hub_core::server
