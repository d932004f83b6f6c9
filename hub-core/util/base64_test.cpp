#include "hub-core/util/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hub_core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, DecodesStrictTexts) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"AAAA", std::string_view("\0\0\0", 3)},
      {"+/+/", "\xfb\xff\xbf"},
      {"////", "\xff\xff\xff"},
  };
  for (const auto& c : cases) {
    const auto got = decode_base64_strict(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, bytes_of(c.want)) << c.text;
  }
}

TEST(Base64, RefusesEverythingElse) {
  const std::string_view cases[] = {
      "",          // empty
      "Zg",        // not a multiple of four
      "Zg=",       //
      "Zm9vY",     //
      "Zh==",      // second character leaves low bits set under "=="
      "Zm9=",      // third character leaves low bits set under "="
      "Zm=v",      // "=" third, alphabet fourth
      "Zg==Zm9v",  // padding before the last group
      "Zm8=Zm9v",  //
      "=m9v",      // padding in the first two places
      "Z===",      //
      "====",      //
      "Zm9v\n",    // trailing line break
      "Zm9v\r\n",  //
      " Zm9v",     // white space
      "Zm 9v",     //
      "Zm9-",      // URL-safe alphabet
      "Zm9_",      //
      "Zm9\x80",   // a byte outside ASCII
      std::string_view("Zm9\0", 4),
  };
  for (const auto text : cases) {
    EXPECT_FALSE(decode_base64_strict(text).has_value()) << '"' << text << '"';
  }
}

TEST(Base64, EncodeRoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 1; n <= all.size(); ++n) {
    const std::span<const std::uint8_t> in(all.data() + all.size() - n, n);
    const std::string text = encode_base64(in);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    const auto back = decode_base64_strict(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(std::equal(back->begin(), back->end(), in.begin(), in.end())) << n;
  }
  EXPECT_EQ(encode_base64({}), "");
  EXPECT_EQ(encode_base64(bytes_of("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encode_base64(bytes_of("fooba")), "Zm9vYmE=");
  EXPECT_EQ(encode_base64(bytes_of("foob")), "Zm9vYg==");
}

}  // namespace
}  // namespace hub_core
