/*
 * Exercises the screen URL helpers and the user-agent builder against fixed expected strings. It
 * covers building each screen's URL and the offline page address, reading a screen back from a URL
 * under one origin, comparing origins, and choosing the agent's engine tokens from a version text.
 * Each case states the exact output, so a changed route, encoding or token order fails here.
 */
#include "apps/shell/core/screens.hpp"

#include <gtest/gtest.h>

#include "apps/shell/core/user_agent.hpp"

namespace tavro_hub {
namespace {

TEST(Screens, Urls) {
  EXPECT_EQ(screen_url("https://pos.example.com", Language::Ar, 0),
            "https://pos.example.com/ar/dashboard/pos/sell");
  EXPECT_EQ(screen_url("http://127.0.0.1:3000", Language::En, 4),
            "http://127.0.0.1:3000/en/dashboard/pos/tills?tab=pos-printers");
  EXPECT_EQ(default_screen_url("https://pos.example.com", Language::En),
            "https://pos.example.com/en/dashboard/pos/sell");
  // An empty origin does not parse, so the result holds the parser's error instead of a URL.
  EXPECT_FALSE(screen_url("", Language::Ar, 0));
  // The retry URL is form-encoded whole, so ':' and '/' become %3A and %2F; with retry_failed the
  // pair failed=1 comes last.
  EXPECT_EQ(
      offline_page_url("tavro://pages", Language::En, "https://pos.example.com/en/dashboard/pos/sell"),
      "tavro://pages/offline.html?lang=en&retry=https%3A%2F%2Fpos.example.com%2Fen%2Fdashboard%2Fpos%2Fsell");
  EXPECT_EQ(
      offline_page_url("tavro://pages", Language::Ar, "http://127.0.0.1:3000/ar/dashboard/pos/sell", true),
      "tavro://pages/offline.html?lang=ar&retry=http%3A%2F%2F127.0.0.1%3A3000%2Far%2Fdashboard%2Fpos%2Fsell"
      "&failed=1");
}

TEST(Screens, FromUrl) {
  const std::string origin = "https://pos.example.com";
  // Screen 4 needs tab=pos-printers anywhere in the query, compared after decoding, so
  // pos%2Dprinters counts. A route matches whole path segments: pos/till/5 is screen 3 while
  // pos/sellx is none. A trailing slash or fragment is ignored. Scheme and host compare
  // case-insensitively, with :443 folded into https. Another port, scheme or host, an unknown
  // language segment, a missing dashboard segment or a non-http URL gives none.
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {origin + "/en/dashboard/pos/tills?tab=pos-printers&x=1", 4},
      {origin + "/en/dashboard/pos/tills?x=1&tab=pos%2Dprinters", 4},
      {origin + "/en/dashboard/pos/tills", std::nullopt},
      {origin + "/en/dashboard/pos/tills?tab=other", std::nullopt},
      {origin + "/ar/dashboard/pos/till/5", 3},
      {origin + "/ar/dashboard/pos/till", 3},
      {origin + "/ar/dashboard/pos/sell/", 0},
      {origin + "/ar/dashboard/pos/sell#x", 0},
      {origin + "/ar/dashboard/pos/sellx", std::nullopt},
      {origin + "/fr/dashboard/pos/sell", std::nullopt},
      {origin + "/ar/board/pos/sell", std::nullopt},
      {origin + "/ar/dashboard", std::nullopt},
      {origin + "/ar", std::nullopt},
      {origin + "/", std::nullopt},
      {origin + "/en/dashboard/counter", 1},
      {origin + "/en/dashboard/pos/returns/9", 2},
      {origin + "/en/dashboard/pos/sync-review", 5},
      {"HTTPS://POS.example.com:443/en/dashboard/counter", 1},
      {"https://pos.example.com:8443/en/dashboard/counter", std::nullopt},
      {"http://pos.example.com/en/dashboard/counter", std::nullopt},
      {"https://other.example.com/en/dashboard/counter", std::nullopt},
      {"tavro://pages/offline.html", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [url, screen] : cases) EXPECT_EQ(screen_from_url(origin, url), screen) << url;
  // With only shifts allowed, pos/till/7 still matches by segment, while pos/tills is not read as
  // pos/till followed by more text.
  const std::size_t only_shifts[] = {3};
  EXPECT_EQ(match_screen_route(only_shifts, "pos/till/7", ""), 3u);
  EXPECT_EQ(match_screen_route(only_shifts, "pos/tills", ""), std::nullopt);
}

TEST(Screens, UrlHasOrigin) {
  EXPECT_TRUE(url_has_origin("https://POS.example.com:443/x?y", "https://pos.example.com"));
  EXPECT_TRUE(url_has_origin("http://127.0.0.1:3000/", "http://127.0.0.1:3000"));
  EXPECT_FALSE(url_has_origin("http://127.0.0.1:3001/", "http://127.0.0.1:3000"));
  EXPECT_FALSE(url_has_origin("tavro://app/offline.html?retry=https%3A%2F%2Fpos.example.com", "tavro://app"));
  EXPECT_FALSE(url_has_origin("", "https://pos.example.com"));
}

TEST(UserAgent, EngineVersionCases) {
  const std::string prefix =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)";
  EXPECT_EQ(prefix.size(), 80u);
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"131.0.2903.86", prefix + " Chrome/131.0.0.0 Safari/537.36 Edg/131.0.2903.86 RurizIzi/0.1.0"},
      {"102.0.5005.177", prefix + " Chrome/102.0.0.0 Safari/537.36 Edg/102.0.5005.177 RurizIzi/0.1.0"},
      {"132", prefix + " Chrome/132.0.0.0 Safari/537.36 Edg/132 RurizIzi/0.1.0"},
      {"beta", prefix + " Chrome/131.0.0.0 Safari/537.36 RurizIzi/0.1.0"},
      {"13a.1", prefix + " Chrome/131.0.0.0 Safari/537.36 RurizIzi/0.1.0"},
      {".1", prefix + " Chrome/131.0.0.0 Safari/537.36 RurizIzi/0.1.0"},
      {"", prefix + " Chrome/131.0.0.0 Safari/537.36 RurizIzi/0.1.0"},
      {std::nullopt, prefix + " Chrome/131.0.0.0 Safari/537.36 RurizIzi/0.1.0"},
  };
  for (const auto& [version, agent] : cases) EXPECT_EQ(build_user_agent(version, "0.1.0"), agent);
}

}  // namespace
}  // namespace tavro_hub
