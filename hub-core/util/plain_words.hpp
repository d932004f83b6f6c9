// Eight bytes at a time over plain text: the fast path of the UTF-8 and JSON
// scanners, which otherwise look at every byte of texts that are mostly
// ASCII (receipts' base64, ids, names).
#pragma once

#include <cstdint>
#include <cstring>

namespace hub_core::plain_words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

inline std::uint64_t load(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when some byte of `w` is below `n` (n <= 128). Exact for the word
// as a whole, which is all the callers ask.
constexpr std::uint64_t bytes_below(std::uint64_t w, unsigned n) { return (w - kOnes * n) & ~w & kHigh; }

constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) { return bytes_below(w ^ (kOnes * c), 1); }

// Whether all eight bytes are ASCII.
constexpr bool all_ascii(std::uint64_t w) { return (w & kHigh) == 0; }

// Whether all eight bytes stand in a JSON string as themselves: ASCII, no
// control character, no quote, no backslash.
constexpr bool all_json_plain(std::uint64_t w) {
  return ((w & kHigh) | bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\')) == 0;
}

}  // namespace hub_core::plain_words
