/*
 * Tests the certificate cloud client at two levels. The pure helpers (the origin rule and the
 * error-body reader) are called directly. The wire tests run each request or poll on an async rig
 * against a fake HTTP server, then inspect the requests that server recorded. The fixture builds a
 * fresh client from the fake origin on every call, so changing `timeout_` or `hub_id_` takes
 * effect on the next call.
 */
#include "hub-core/cert/cert_client.hpp"

#include <gtest/gtest.h>

#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {
namespace {

using model::CertOutcome;
using testing::FakeHttpReply;

// The third field is the business id; its blank and ampersand exercise both the JSON body escaping
// and the query-string escaping checked below.
cloud::Credential credential(std::string hub_id = "hub-1") {
  return cloud::Credential{std::move(hub_id), "tok-1", "biz 1&x", "br-1", "Counter", "2026-01-01T00:00:00Z"};
}

TEST(CertClient, OriginRule) {
  // Each accepted origin is reduced to its scheme, lower-cased host and any non-default port:
  // surrounding blanks and the path are dropped, and so is ":443" on https. Plain http passes here
  // only for the loopback address.
  const std::pair<std::string, std::string> accepted[] = {
      {"  https://Cloud.Example.com:8443/some/path//  ", "https://cloud.example.com:8443"},
      {"https://cloud.example.com:443/", "https://cloud.example.com"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
  };
  for (const auto& [origin, base] : accepted) {
    auto client = build_cert_client(origin, std::chrono::milliseconds(250));
    ASSERT_TRUE(client) << origin;
    EXPECT_EQ(client->base, base);
    EXPECT_EQ(client->timeout, std::chrono::milliseconds(250));
    EXPECT_EQ(client->client->config().body_limit, kCertReplyBodyLimit);
    EXPECT_EQ(cert_request_url(*client, "/x"), base + "/x");
  }
  // The refused origins are another scheme, no scheme, blank input, http to a non-loopback host,
  // and https with no host; all give the same code.
  for (const std::string origin :
       {"ftp://cloud.example.com", "cloud.example.com", "", "  ", "http://cloud.example.com", "https://"}) {
    auto client = build_cert_client(origin, std::chrono::milliseconds(0));
    ASSERT_FALSE(client) << origin;
    EXPECT_EQ(cert_error_code(client.error()), "HUB_CERT_REQUEST_FAILED:0:CLOUD_ORIGIN_INVALID") << origin;
  }
  // A zero time-out is replaced by the 30 s default; it does not mean no limit.
  EXPECT_EQ(build_cert_client("https://c.example", std::chrono::milliseconds(0))->timeout,
            std::chrono::milliseconds(30000));
}

TEST(CertClient, ErrorBodies) {
  // Six plus 994 characters make a 1000-character body that is not JSON, so the expected text is
  // its first 200 characters.
  const std::string html = "<html>" + std::string(994, 'x');
  const struct {
    std::uint16_t status;
    std::string body;
    std::string text;
  } cases[] = {
      {409, R"({"message":"HUB_CERT_RATE_LIMITED"})", "HUB_CERT_RATE_LIMITED"},
      {409, R"({"error":"HUB_CERT_RATE_LIMITED"})", "HUB_CERT_RATE_LIMITED"},
      {409, R"({"message":7,"error":"HUB_CERT_RATE_LIMITED"})",
       R"(HUB_CERT_REQUEST_FAILED:409:{"message":7,"error":"HUB_CERT_RATE_LIMITED"})"},
      {422, R"({"message":"HUB_CERT_CSR_INVALID"})", "HUB_CERT_CSR_INVALID"},
      {422, R"({"message":"HUB_CERT_HOSTNAME_MISMATCH"})", "HUB_CERT_HOSTNAME_MISMATCH"},
      {500, R"({"error":"HUB_CERT_ISSUANCE_FAILED"})", "HUB_CERT_ISSUANCE_FAILED"},
      {400, R"({"message":"hub_cert_rate_limited"})", "HUB_CERT_REQUEST_FAILED:400:hub_cert_rate_limited"},
      {403, R"({"message":"HUB_TOKEN_INVALID"})", "HUB_CERT_REQUEST_FAILED:403:HUB_TOKEN_INVALID"},
      {500, html, "HUB_CERT_REQUEST_FAILED:500:" + html.substr(0, 200)},
      {502, "", "HUB_CERT_REQUEST_FAILED:502:"},
  };
  // The third case shows that a "message" that is present but not a string is not passed over for
  // "error": no code is found and the raw body becomes the text. Matching is case-sensitive, and a
  // code outside the four certificate codes stays a RequestFailed.
  for (const auto& c : cases)
    EXPECT_EQ(cert_error_code(parse_cloud_error_body(c.status, c.body)), c.text) << c.body;
  // Characters, not bytes: 200 Arabic letters are 400 bytes.
  const std::string arabic = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xd8\xb9";
    return s;
  }();
  // The 300 two-byte letters make 600 bytes; the cut keeps 200 characters, which is 400 bytes, so
  // no letter is split.
  EXPECT_EQ(parse_cloud_error_body(500, arabic).text.size(), 400u);
}

class CertClientWire : public ::testing::Test {
 protected:
  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return rig_.run(std::move(work));
  }
  std::expected<CertRequestOutcome, CertError> request(const std::string& csr = "CSR") {
    auto client = build_cert_client(cloud_.origin(), timeout_);
    return run(request_certificate(*client, credential(hub_id_), csr));
  }
  std::expected<CertPollOutcome, CertError> poll() {
    auto client = build_cert_client(cloud_.origin(), timeout_);
    return run(poll_certificate(*client, credential(hub_id_)));
  }
  std::string path() const { return cert_path(hub_id_); }
  // Registers the reply under the path of the current `hub_id_`, so it must be called after that
  // id is changed.
  void reply(unsigned status, std::string body) {
    FakeHttpReply r;
    r.status = status;
    r.body = std::move(body);
    cloud_.set_reply(path(), std::move(r));
  }

  testing::AsyncRig rig_;
  testing::FakeHttpServer cloud_;
  std::string hub_id_ = "hub-1";
  std::chrono::milliseconds timeout_{10000};
};

TEST_F(CertClientWire, RequestAndPollOnTheWire) {
  // The slash, blank, question mark, CR and LF are percent-encoded, so the whole id stays one path
  // segment.
  hub_id_ = "hub/1 x?\r\n";
  EXPECT_EQ(path(), "/api/pos/hubs/hub%2F1%20x%3F%0D%0A/certificate");
  reply(200, R"({"status":"pending","requestId":"r-1"})");
  auto pending = request("-----BEGIN CERTIFICATE REQUEST-----\r\nAA==\r\n");
  ASSERT_TRUE(pending) << cert_error_code(pending.error());
  EXPECT_EQ(pending->kind, CertOutcome::Kind::Pending);
  EXPECT_EQ(pending->request_id, "r-1");

  // The fake server still holds the pending reply, so the poll reads the same body, and a pending
  // poll carries no host name.
  auto polled = poll();
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->kind, CertOutcome::Kind::Pending);
  EXPECT_EQ(polled->hostname, std::nullopt);

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, path());
  EXPECT_EQ(requests[0].header("x-hub-token"), "tok-1");
  EXPECT_EQ(requests[0].header("origin"), cloud_.origin());
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "RurizIzi/0.1.0");
  EXPECT_EQ(requests[0].body,
            R"({"businessId":"biz 1&x","csrPem":"-----BEGIN CERTIFICATE REQUEST-----\r\nAA==\r\n"})");
  // The poll is a GET with no body and no origin header. The business id travels form-encoded in
  // the query, with the blank as '+' and '&' as "%26".
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, path() + "?businessId=biz+1%26x");
  EXPECT_EQ(requests[1].header("x-hub-token"), "tok-1");
  EXPECT_EQ(requests[1].header("origin"), std::nullopt);
  EXPECT_TRUE(requests[1].body.empty());
}

TEST_F(CertClientWire, SuccessReplies) {
  // A POST reply must be lower-case "pending" with a non-blank request id, or "issued" with a
  // non-blank certificate; "failed" is refused there. A GET also accepts "none" and "failed". A
  // six-entry array is read as pending, but a one-entry array is not.
  const struct {
    std::string body;
    bool post;
    std::optional<CertOutcome::Kind> kind;  // none: CLOUD_RESPONSE_INVALID
  } cases[] = {
      {R"({"status":"pending","requestId":"   "})", true, std::nullopt},
      {R"({"status":"pending"})", true, std::nullopt},
      {R"({"status":"ISSUED","certificatePem":"PEM"})", true, std::nullopt},
      {R"({"status":"issued","certificatePem":"\n"})", true, std::nullopt},
      {R"({"status":"issued","certificatePem":"PEM","requestId":"r"})", true, CertOutcome::Kind::Issued},
      {R"({"status":"failed"})", true, std::nullopt},
      {R"({"status":"pending"})", false, CertOutcome::Kind::Pending},
      {R"({"status":"none","hostname":"h"})", false, CertOutcome::Kind::None},
      {R"({"status":"failed","error":"E"})", false, CertOutcome::Kind::Failed},
      {R"({"status":"issued","certificatePem":"PEM","chainPem":"C","notAfter":"T"})", false,
       CertOutcome::Kind::Issued},
      {R"({"status":7})", false, std::nullopt},
      {R"(["pending",null,null,null,null,null])", false, CertOutcome::Kind::Pending},
      {R"(["pending"])", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    reply(200, c.body);
    auto got = c.post ? request() : poll();
    // A case with no kind expects a rejected body, including one that is not JSON, to map to
    // CLOUD_RESPONSE_INVALID rather than to a request failure.
    if (!c.kind) {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(cert_error_code(got.error()), "CLOUD_RESPONSE_INVALID") << c.body;
    } else {
      ASSERT_TRUE(got) << c.body << " " << cert_error_code(got.error());
      EXPECT_EQ(got->kind, *c.kind) << c.body;
    }
  }
  reply(200, R"({"status":"issued","certificatePem":"PEM","chainPem":"C","notAfter":"T","hostname":"h"})");
  auto issued = poll();
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->certificate_pem, "PEM");
  EXPECT_EQ(issued->chain_pem, "C");
  EXPECT_EQ(issued->not_after, "T");
  EXPECT_EQ(issued->hostname, "h");
}

TEST_F(CertClientWire, StatusesBodiesAndSilence) {
  reply(204, "");
  EXPECT_EQ(cert_error_code(request().error()), "CLOUD_RESPONSE_INVALID");

  // The body exceeds the 1 MiB cap only by its JSON wrapping. A capped success body is an invalid
  // response, while the capped refusal below keeps its status but loses its text.
  reply(200, R"({"status":"pending","requestId":")" + std::string(kCertReplyBodyLimit, 'r') + "\"}");
  EXPECT_EQ(cert_error_code(request().error()), "CLOUD_RESPONSE_INVALID");
  reply(500, std::string(kCertReplyBodyLimit + 10, 'e'));
  EXPECT_EQ(cert_error_code(request().error()), "HUB_CERT_REQUEST_FAILED:500:");

  // The redirect is not followed: the 301 is a refusal carrying its body, and the last recorded
  // request is still the poll itself.
  FakeHttpReply moved;
  moved.status = 301;
  moved.headers = {{"location", cloud_.origin() + "/elsewhere"}};
  moved.body = "moved";
  cloud_.set_reply(path(), moved);
  EXPECT_EQ(cert_error_code(poll().error()), "HUB_CERT_REQUEST_FAILED:301:moved");
  EXPECT_EQ(cloud_.requests().back().target, path() + "?businessId=biz+1%26x");

  reply(409, "{\"message\":\"bad \xff\xfe\"}");
  // The body carries raw bytes that are not plain text; the test requires only that the code text
  // is valid UTF-8 and that the kind and status survive.
  const auto lossy = request();
  ASSERT_FALSE(lossy);
  EXPECT_TRUE(is_valid_utf8(cert_error_code(lossy.error())));
  EXPECT_EQ(lossy.error().kind, CertError::Kind::RequestFailed);
  EXPECT_EQ(lossy.error().status, 409);

  FakeHttpReply silent;
  // The head arrives after 5 s while the time-out is 200 ms, so the poll gives up and reports the
  // cloud as unreachable.
  silent.head_delay = std::chrono::milliseconds(5000);
  cloud_.set_reply(path(), silent);
  timeout_ = std::chrono::milliseconds(200);
  EXPECT_EQ(cert_error_code(poll().error()), "CLOUD_UNREACHABLE");

  // A failed connection to port 1 on loopback also reads CLOUD_UNREACHABLE.
  auto nobody = build_cert_client("http://127.0.0.1:1", timeout_);
  EXPECT_EQ(cert_error_code(run(poll_certificate(*nobody, credential())).error()), "CLOUD_UNREACHABLE");
}

}  // namespace
}  // namespace hub_core::cert
