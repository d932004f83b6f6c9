/*
 * Table-driven tests of percent_decode under three option sets and of the two encoders. Each
 * decode case runs under SCOPED_TRACE, so a failure names its input and options. The path-segment
 * sweep puts every one of the 256 byte values after an "x", so no single byte can form a dot-only
 * segment, and checks it against the test's own pchar list.
 */
#include "hub-core/net/percent_coding.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hub_core::net {
namespace {

// Where the options part the decoders: "+" in a form and in a path, UTF-8
// required or not; and what all share: either case of hex, a "%" without two
// hex digits kept.
TEST(PercentDecode, TheOptionsAndWhatEveryOptionShares) {
  constexpr PercentDecoding kPath{};
  constexpr PercentDecoding kForm{.plus_as_space = true};
  constexpr PercentDecoding kText{.require_utf8 = true};
  struct Case {
    std::string_view in;
    PercentDecoding options;
    std::optional<std::string> out;
  };
  // The same inputs are paired with different option sets to show where those options differ:
  // "%E9" decodes to a lone byte unless UTF-8 is required. A kept "%" passes the UTF-8 check
  // because it is ASCII.
  const Case cases[] = {
      {"a+b%2Bc", kPath, "a+b+c"},
      {"a+b%2Bc", kForm, "a b+c"},
      {"a+b", kText, "a+b"},
      {"%2f%2F%aB", kPath, "//\xab"},
      {"%C3%a9", kText, "\xc3\xa9"},
      {"%E9", kPath, "\xe9"},
      {"%E9", kForm, "\xe9"},
      {"%E9", kText, std::nullopt},
      {"%C3", kText, std::nullopt},
      {"%", kPath, "%"},
      {"%", kText, "%"},
      {"100%", kForm, "100%"},
      {"%4", kPath, "%4"},
      {"%41", kPath, "A"},
      {"%%41", kPath, "%A"},
      {"%G1%1G", kForm, "%G1%1G"},
      {"%00", kText, std::string(1, '\0')},
      {"", kText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} plus_as_space={} require_utf8={}", c.in, c.options.plus_as_space,
                             c.options.require_utf8));
    EXPECT_EQ(percent_decode(c.in, c.options), c.out);
  }
}

TEST(EncodePathSegment, KeepsTheValueInsideOneSegment) {
  // Inputs that could split or leave a segment, start a query or fragment, or inject header lines
  // all come out escaped. "%2F" has its own "%" turned into "%25", so it cannot decode to a slash
  // later.
  const std::pair<std::string, std::string> cases[] = {
      {"Hub-07_a.b~", "Hub-07_a.b~"},
      {"a/b", "a%2Fb"},
      {"x?y#z", "x%3Fy%23z"},
      {"a b\r\nHost: evil", "a%20b%0D%0AHost:%20evil"},
      {"kt:a@1", "kt:a@1"},
      {"!$&'()*+,;=", "!$&'()*+,;="},
      {"[::1]", "%5B::1%5D"},
      {"%2F", "%252F"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

// What a segment holds as it is: unreserved, sub-delims, ":" and "@".
TEST(EncodePathSegment, EveryByteButAPathCharacterIsEncoded) {
  const std::string_view pchar =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"
      "!$&'()*+,;="
      ":@";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string in = std::string("x") + c;
    const std::string want =
        pchar.find(c) != std::string_view::npos ? in : fmt::format("x%{:02X}", static_cast<unsigned>(b));
    EXPECT_EQ(encode_path_segment(in), want) << b;
  }
}

TEST(EncodeFormComponent, QueryValues) {
  // Unlike the path encoder, this one escapes "~" and writes a space as "+".
  const std::pair<std::string, std::string> cases[] = {
      {"biz-1", "biz-1"},   {"a b", "a+b"},         {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"*._-~", "*._-%7E"}, {"\xd8\xb9", "%D8%B9"}, {"a b&c=d*-._~\xD8\xA7", "a+b%26c%3Dd*-._%7E%D8%A7"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_form_component(in), out) << in;
}

}  // namespace
}  // namespace hub_core::net
