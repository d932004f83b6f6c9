/*
 * Checks the URL helpers by running tables of inputs through each function in a loop. The cases
 * pin down how `parse_absolute_url` normalises a URL into an origin and a target. It reports
 * userinfo and fragments that it drops from the result. Schemes other than http are accepted but
 * get no host, and each error has its own exact message. The tests also cover which hosts count as
 * loopback and which count as IP addresses.
 */
#include "hub-core/net/http_client_url.hpp"

#include <gtest/gtest.h>

namespace hub_core::net {
namespace {

TEST(ParseAbsoluteUrl, OriginsAndTargets) {
  struct Case {
    std::string_view text;
    std::string_view origin;
    std::string_view target;
  };
  // The target keeps the query, percent-encodes a space ("/a b" gives "/a%20b") and drops the
  // fragment. A backslash after the host starts the path, and "https:" without slashes still finds
  // the host.
  const Case cases[] = {
      {"https://cloud.example.com", "https://cloud.example.com", "/"},
      {"  HTTPS://Cloud.EXAMPLE.com/api/x/  ", "https://cloud.example.com", "/api/x/"},
      {"https://cloud.example.com:443/", "https://cloud.example.com", "/"},
      {"http://cloud.example.com:80", "http://cloud.example.com", "/"},
      {"https://cloud.example.com:8443", "https://cloud.example.com:8443", "/"},
      {"https://user:pw@cloud.example.com/p?q=1#frag", "https://cloud.example.com", "/p?q=1"},
      {"https:cloud.example.com", "https://cloud.example.com", "/"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "https://xn--bcher-kva.example", "/"},
      {"http://127.1:8080/a b", "http://127.0.0.1:8080", "/a%20b"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1", "/"},
      {"http://[0:0::1]:9/", "http://[::1]:9", "/"},
      {"https://[::FFFF:1.2.3.4]/", "https://[::ffff:102:304]", "/"},
      {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]", "/"},
      {"https://[1:0:2:3:4:5:6:7]", "https://[1:0:2:3:4:5:6:7]", "/"},
      {"https://[0:0:1:0:0:2:3:4]", "https://[::1:0:0:2:3:4]", "/"},
      {"https://[1:2:3:4:5:6:7:0]", "https://[1:2:3:4:5:6:7:0]", "/"},
      {"https://[1:2:3:4:5:6:0:0]", "https://[1:2:3:4:5:6::]", "/"},
      {"https://[::]", "https://[::]", "/"},
      {"https://cloud.example.com\\api", "https://cloud.example.com", "/api"},
      {"https://cloud.example.com/?businessId=a%20b", "https://cloud.example.com", "/?businessId=a%20b"},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.text);
    // ASSERT ends the test at the first unparsed case, so `url->` below is never reached on an
    // error; the message names both the input and the parser's error.
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->origin(), c.origin) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
  }
}

// A credential counts as present when the userinfo has any character besides a single ":", so "::"
// counts but "@" and ":@" alone do not. With two "@" the host follows the last one. An empty
// fragment after "#" still counts as a fragment.
TEST(ParseAbsoluteUrl, ReportsDroppedCredentialsAndFragment) {
  struct Case {
    std::string_view text;
    bool credentials;
    bool fragment;
  };
  const Case cases[] = {
      {"https://cloud.example.com", false, false},      {"https://user@cloud.example.com", true, false},
      {"https://:pw@cloud.example.com", true, false},   {"https://user:@cloud.example.com", true, false},
      {"https://::@cloud.example.com", true, false},    {"https://@cloud.example.com", false, false},
      {"https://:@cloud.example.com", false, false},    {"https://a@b@cloud.example.com/x", true, false},
      {"https://cloud.example.com#", false, true},      {"https://cloud.example.com/p?q#f", false, true},
      {"https://cloud.example.com/p?q=#", false, true},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->has_credentials, c.credentials) << c.text;
    EXPECT_EQ(url->has_fragment, c.fragment) << c.text;
    // Whatever shape the userinfo takes, none of it may leak into the host.
    EXPECT_EQ(url->host, "cloud.example.com") << c.text;
  }
}

// These inputs parse without error but are not http and have no host. "localhost:8080" is taken as
// a scheme followed by a path, not as a host and port.
TEST(ParseAbsoluteUrl, OtherSchemesAreRecognisedWithoutAHost) {
  for (std::string_view text : {"ftp://cloud.example.com", "file:///etc", "mailto:a@b", "localhost:8080"}) {
    auto url = parse_absolute_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_FALSE(url->is_http()) << text;
    EXPECT_TRUE(url->host.empty()) << text;
  }
}

// Messages are compared as exact text, so rewording one in the parser breaks this test. Any input
// without a scheme, the empty string included, is reported as relative.
TEST(ParseAbsoluteUrl, Errors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"cloud.example.com", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"/api", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://:443/", "empty host"},
      {"https://cloud.example.com:99999", "invalid port number"},
      {"https://cloud.example.com:8a", "invalid port number"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://1.2.3.256", "invalid IPv4 address"},
      {"https://cloud<x>.com", "invalid domain character"},
  };
  for (const auto& [text, message] : cases) {
    auto url = parse_absolute_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error(), message) << text;
  }
}

TEST(IsLoopbackHost, OnlyThisMachine) {
  for (std::string_view host : {"localhost", "127.0.0.1", "127.255.0.9", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host));
  for (std::string_view host :
       {"10.0.0.1", "192.168.1.2", "cloud.example.com", "localhost.example.com", "[::2]", "128.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

// A final digit does not make a name an address: "cloud2" and "api.example.com1" stay names, while
// addresses in either family do count.
TEST(IsIpAddressHost, OnlyAddressesNotNamesEndingInADigit) {
  for (std::string_view host : {"127.0.0.1", "10.1.2.3", "[::1]", "[2001:db8::5]"})
    EXPECT_TRUE(is_ip_address_host(host)) << host;
  for (std::string_view host : {"cloud.example.com", "cloud2", "api.example.com1", "localhost"})
    EXPECT_FALSE(is_ip_address_host(host)) << host;
}

}  // namespace
}  // namespace hub_core::net
