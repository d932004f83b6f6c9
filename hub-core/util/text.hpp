// Character-exact text helpers. A character is a Unicode scalar value (1 to 4
// UTF-8 bytes); a combining mark counts as a character of its own. Texts are
// cut only at character boundaries.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace hub_core {

// The longest prefix of `text` with at most `n` characters.
std::string truncate_chars(std::string_view text, std::size_t n);

// Without Unicode white space (the White_Space property) at either end. A byte
// that is not UTF-8 is no white space.
std::string_view trim_white_space(std::string_view text);

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or values
// past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` as valid UTF-8: every ill-formed sequence (each maximal part of one)
// becomes U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view text);

// Unicode's stream-safe limit: at most 30 non-starters (characters of a
// canonical combining class other than 0) in a row; the rest of such a run is
// dropped. Shaping time grows with the square of a run of marks, and no
// script needs more than a few on one base.
inline constexpr std::size_t kMaxNonStarterRun = 30;
void limit_non_starter_runs(std::u32string& chars);

// Appends one scalar value as UTF-8 (1 to 4 bytes); the caller passes a
// scalar value.
void append_utf8(std::string& out, char32_t c);

// The characters as UTF-8. A value that is no scalar value (a surrogate, or
// beyond U+10FFFF) becomes U+FFFD, so the result is always valid UTF-8.
std::string string_from_chars(std::span<const char32_t> chars);

// A to Z lower-cased, every other byte as it is: the folding of protocol
// names, host names and identifiers, which no locale may change.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);

// The value of an ASCII hexadecimal digit of either case, or -1 for any other
// byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Equal once both sides are ASCII lower-cased.
bool iequals(std::string_view a, std::string_view b);

}  // namespace hub_core
