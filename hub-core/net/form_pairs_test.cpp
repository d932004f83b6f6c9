#include "hub-core/net/form_pairs.hpp"

#include <gtest/gtest.h>

namespace hub_core::net {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormPairs, SplitsAndDecodes) {
  const struct {
    std::string_view text;
    Pairs pairs;
  } cases[] = {
      {"a=1&b=x+y&c&=v&d=%41%4a%4A%2", {{"a", "1"}, {"b", "x y"}, {"c", ""}, {"", "v"}, {"d", "AJJ%2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"e=%e2%82%ac", {{"e", "\u20ac"}}},
      {"ids=a%2Cb", {{"ids", "a,b"}}},
      {"%", {{"%", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_pairs(c.text), c.pairs) << c.text;
}

TEST(FormPairs, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const struct {
    std::string_view text;
    Pairs pairs;
  } cases[] = {
      {"ids=%FF", {{"ids", "\uFFFD"}}},
      {"%FF=x", {{"\uFFFD", "x"}}},
      {"a=%e2%82", {{"a", "\uFFFD"}}},                 // a cut sequence is one replacement
      {"a=%C0%AF", {{"a", "\uFFFD\uFFFD"}}},           // an overlong form
      {"a=x\xFFy", {{"a", "x\uFFFDy"}}},               // a raw byte, not escaped
      {"a=%ED%A0%80", {{"a", "\uFFFD\uFFFD\uFFFD"}}},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(form_pairs(c.text), c.pairs) << c.text;
}

}  // namespace
}  // namespace hub_core::net
