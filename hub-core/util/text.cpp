/*
 * UTF-8 helpers. is_valid_utf8 is a hand-written validator with an eight-byte ASCII fast path.
 * trim_white_space and utf8_lossy use ICU's U8_NEXT and U8_PREV, and the White_Space property for
 * trimming. truncate_chars counts characters from lead bytes alone, without validating.
 * append_utf8 encodes one value and serves both string_from_chars and the lossy repair. Case
 * folding touches ASCII only.
 */
#include "hub-core/util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "hub-core/util/plain_words.hpp"

namespace hub_core {

namespace {

// Only the lead byte is read. Bytes 0xF8 and above begin no UTF-8 sequence and count as one byte,
// so a scan over malformed text still moves forward.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;  // ASCII, or a stray continuation byte
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

bool is_white_space(UChar32 c) {
  // U8_NEXT and U8_PREV give a negative value for an ill-formed sequence, and that is not white
  // space.
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Skips eight ASCII bytes at a time while at least eight remain. A word with any high bit set
    // falls through to byte-by-byte decoding starting at its first byte.
    if (end - p >= 8 && plain_words::all_ascii(plain_words::load(p))) {
      p += 8;
      continue;
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // 0xC0 and 0xC1 are excluded because they could only begin overlong two-byte forms; 0xF5 and
    // above would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead must be followed by extra more bytes. Example: with extra = 2 and only the lead
    // plus one byte left, end - p is 2 and the sequence is rejected as cut short.
    if (end - p <= extra) return false;
    // Examples: E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong. ED A0 80
    // decodes to U+D800, a surrogate, and is rejected too.
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  // Each step decodes one character forward. The first character that is not white space stops the
  // scan, leaving begin at its start.
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // U8_PREV never steps before begin, so text that is all white space yields an empty view
  // positioned after it.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  // The result is a view into text and is valid only as long as text's storage lives.
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::string out;
  out.reserve(std::min(n, (text.size() + 3) / 4));
  std::size_t end = 0;
  // Example: for "aé" (61 C3 A9) with n = 2, end becomes 1 and then 3. A lead that promises more
  // bytes than remain is cut at the text's end.
  for (std::size_t count = 0; count < n && end < text.size(); ++count) {
    end = std::min(text.size(), end + sequence_length(static_cast<unsigned char>(text[end])));
  }
  out.append(text.data(), end);
  return out;
}

std::string utf8_lossy(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c;
    // U8_NEXT consumes the maximal prefix of an ill-formed sequence and gives a negative c, which
    // becomes one U+FFFD; well-formed characters are copied byte for byte.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(at - start));
    }
  }
  return out;
}

void limit_non_starter_runs(std::u32string& chars) {
  std::size_t run = 0;
  // run counts consecutive non-starters, and a starter resets it. With 32 marks after a base,
  // marks 31 and 32 are erased.
  std::erase_if(chars, [&run](char32_t c) {
    if (u_getCombiningClass(static_cast<UChar32>(c)) == 0) {
      run = 0;
      return false;
    }
    return ++run > kMaxNonStarterRun;
  });
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Example: U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string string_from_chars(std::span<const char32_t> chars) {
  std::string out;
  // One byte per character is the least the output can need, so this reservation never overshoots.
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace hub_core
