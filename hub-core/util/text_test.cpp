#include "hub-core/util/text.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace hub_core {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(TruncateChars, CutsAtCharacterBoundaries) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  const Case cases[] = {
      {repeat("ب", 250), 200, repeat("ب", 200)},
      {"abc", 200, "abc"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"e\u0301", 1, "e"},
      {repeat("😀", 200) + "x", 200, repeat("😀", 200)},
      {"aé😀b", 3, "aé😀"},
      {"a\xff"
       "b",
       2, "a\xff"},                   // a stray byte counts as one character
      {"a\xe2\x82", 5, "a\xe2\x82"},  // a cut sequence is never split further
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.n), c.out) << c.in << " " << c.n;
  EXPECT_EQ(truncate_chars(repeat("ب", 250), 200).size(), 400u);
  EXPECT_EQ(truncate_chars(repeat("😀", 200) + "x", 200).size(), 800u);
}

TEST(TrimWhiteSpace, DropsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {" \t\n12\r\f", "12"},
      {"\u00a0\u3000x y\u2028\u0085", "x y"},  // no-break, ideographic, line separator, NEL
      {"   ", ""},
      {"", ""},
      {"\u200bx", "\u200bx"},     // a zero-width space is no white space
      {"\xff ", "\xff"},          // a stray byte is kept
      {" \xe3\x80", "\xe3\x80"},  // a cut sequence at the end is kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(LimitNonStarterRuns, KeepsThirtyMarksAfterEachStarter) {
  auto marks = [](char32_t mark, std::size_t n) { return std::u32string(n, mark); };
  struct Case {
    std::u32string in;
    std::u32string out;
  };
  const std::vector<Case> cases = {
      {U"e" + marks(U'\u0301', 480'000), U"e" + marks(U'\u0301', 30)},
      {U"e" + marks(U'\u0301', 30), U"e" + marks(U'\u0301', 30)},
      // Each starter opens a run of its own; a run at the very start counts too.
      {marks(U'\u0301', 40) + U"a" + marks(U'\u0327', 31) + U"b",
       marks(U'\u0301', 30) + U"a" + marks(U'\u0327', 30) + U"b"},
      // Arabic vowel marks of different classes are non-starters alike.
      {U"\u0628\u064E\u0651\u0628\u0650", U"\u0628\u064E\u0651\u0628\u0650"},
      {U"", U""},
  };
  for (const Case& c : cases) {
    std::u32string text = c.in;
    limit_non_starter_runs(text);
    EXPECT_EQ(text, c.out) << c.in.size();
  }
}

TEST(StringFromChars, EncodesUtf8) {
  const std::vector<char32_t> chars = {U'A', U'\u00E9', U'\u0627', U'\U0001F600'};
  const std::string s = string_from_chars(chars);
  EXPECT_EQ(s, "Aéا😀");
  EXPECT_EQ(s.size(), 1u + 2 + 2 + 4);
  EXPECT_EQ(string_from_chars({}), "");
  const std::vector<char32_t> bad = {0xD800, 0x110000, U'z'};
  EXPECT_EQ(string_from_chars(bad), "\uFFFD\uFFFDz");
}

TEST(Utf8Lossy, ReplacesEachIllFormedPartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain {\"error\":\"x\"}", "plain {\"error\":\"x\"}"},
      {"\u0627\u0644\U0001F600", "\u0627\u0644\U0001F600"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x82", "\uFFFD"},  // a cut three-byte sequence is one part
      {"\xE2\x82z", "\uFFFDz"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\x80\x80", "\uFFFD\uFFFD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

TEST(IsValidUtf8, RefusesEveryIllFormedForm) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\u0627\u0644\U0001F600", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last scalar value
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC0\xAF", false},          // overlong two-byte form
      {"\xE0\x80\xAF", false},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xE2\x82", false},          // cut at the end
      {"\xE2\x82z", false},
      {"\x80", false},  // a stray continuation byte
      {"a\xFF", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
    // Valid text is exactly the text that the lossy reading leaves alone.
    EXPECT_EQ(utf8_lossy(text) == text, valid) << text;
  }
}

// Plain text is checked eight bytes at a time: an ill-formed sequence is found
// at every position of a long ASCII run, and a well-formed one is let pass.
TEST(IsValidUtf8, FindsSequencesAtEveryPositionOfLongText) {
  const std::pair<std::string_view, bool> sequences[] = {
      {"\xFF", false},  {"\x80", false},  {"\xC0\xAF", false},  {"\xED\xA0\x80", false},
      {"\u00e9", true}, {"\u0627", true}, {"\U0001F600", true},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (const auto& [sequence, valid] : sequences) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + std::string(sequence) + plain.substr(at);
      EXPECT_EQ(is_valid_utf8(text), valid) << "at " << at;
    }
    // Cut at the end of a long text.
    if (sequence.size() > 1) {
      EXPECT_FALSE(is_valid_utf8(plain + std::string(sequence.substr(0, 1))));
    }
  }
}

// Only A to Z fold: the bytes next to them, digits and UTF-8 stay, whatever
// the locale says of them.
TEST(AsciiLower, FoldsOnlyTheAsciiCapitals) {
  EXPECT_EQ(ascii_lower("Host-@[AZ]`az{09}"), "host-@[az]`az{09}");
  EXPECT_EQ(ascii_lower("\u00c9T\u00c9 \u0627"), "\u00c9t\u00c9 \u0627");
  EXPECT_EQ(ascii_lower(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));
  const std::tuple<std::string_view, std::string_view, bool> pairs[] = {
      {"Content-Length", "content-length", true},
      {"CHUNKED", "chunked", true},
      {"", "", true},
      {"chunked", "chunked ", false},
      {"\u00c9", "\u00e9", false},
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const auto& [a, b, equal] : pairs) {
    EXPECT_EQ(iequals(a, b), equal) << a << " / " << b;
    EXPECT_EQ(iequals(b, a), equal) << b << " / " << a;
  }
}

}  // namespace
}  // namespace hub_core
