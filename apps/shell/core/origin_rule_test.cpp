#include "apps/shell/core/origin_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavro_hub {
namespace {

TEST(WebOriginRule, AcceptsAndNormalizes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  https://localhost:8443/  ", "https://localhost:8443"},
      {"\t\u00a0https://pos.example.com\u3000", "https://pos.example.com"},
      {"HTTPS://LOCALHOST:443", "https://localhost"},
      {"http://localhost:3000", "http://localhost:3000"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.1", "http://127.0.0.1"},
      {"HTTP://LocalHost/", "http://localhost"},
      {"https://@pos.example.com", "https://pos.example.com"},
      {"https://:@pos.example.com/", "https://pos.example.com"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "https://xn--bcher-kva.example"},
      {"https://[::1]:8443", "https://[::1]:8443"},
  };
  for (const auto& [text, origin] : cases) {
    auto result = validate_web_origin(text);
    ASSERT_TRUE(result) << text << ": " << origin_error_code(result.error());
    EXPECT_EQ(*result, origin) << text;
  }
}

TEST(WebOriginRule, RefusesWithTheFirstFailingRule) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "ORIGIN_INVALID"},
      {"   ", "ORIGIN_INVALID"},
      {"not a url", "ORIGIN_INVALID"},
      {"ftp://pos.example.com", "ORIGIN_INVALID"},
      {"localhost:3000", "ORIGIN_INVALID"},
      {"https://", "ORIGIN_INVALID"},
      {"https://pos.example.com:99999", "ORIGIN_INVALID"},
      {"http://pos.example.com", "ORIGIN_INSECURE"},
      {"http://192.168.1.20:3000", "ORIGIN_INSECURE"},
      {"http://[::1]:3000", "ORIGIN_INSECURE"},
      {"http://127.0.0.2", "ORIGIN_INSECURE"},
      // The scheme rule comes before the credential rule.
      {"http://user:pw@192.168.1.20", "ORIGIN_INSECURE"},
      {"https://user@pos.example.com", "ORIGIN_HAS_CREDENTIALS"},
      {"https://:pw@pos.example.com", "ORIGIN_HAS_CREDENTIALS"},
      {"http://user@localhost", "ORIGIN_HAS_CREDENTIALS"},
      {"https://localhost/pos", "ORIGIN_NOT_AN_ORIGIN"},
      {"https://localhost/?", "ORIGIN_NOT_AN_ORIGIN"},
      {"https://localhost/#", "ORIGIN_NOT_AN_ORIGIN"},
      {"https://localhost?a=1", "ORIGIN_NOT_AN_ORIGIN"},
      {"https://localhost#top", "ORIGIN_NOT_AN_ORIGIN"},
      {"https://user@localhost/pos", "ORIGIN_HAS_CREDENTIALS"},
  };
  for (const auto& [text, code] : cases) {
    auto result = validate_web_origin(text);
    ASSERT_FALSE(result) << text << " gave " << *result;
    EXPECT_EQ(origin_error_code(result.error()), code) << text;
  }
}

TEST(WebOriginRule, TheDefaultPassesUnchanged) {
  auto result = validate_web_origin(default_web_origin());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, default_web_origin());
}

TEST(EffectiveOrigin, OverrideOnlyWhenItPassesTheRule) {
  const std::string stored = "https://stored.example.com";
  struct Case {
    std::optional<std::string> override_text;
    std::string_view effective;
  };
  const Case cases[] = {
      {std::nullopt, "https://stored.example.com"},
      {std::string(), "https://stored.example.com"},
      {std::string("http://pos.example.com"), "https://stored.example.com"},
      {std::string("https://localhost/pos"), "https://stored.example.com"},
      {std::string(" https://Other.example.com/ "), "https://other.example.com"},
      {std::string("https://stored.example.com"), "https://stored.example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_origin(c.override_text, stored), c.effective) << c.override_text.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tavro_hub
