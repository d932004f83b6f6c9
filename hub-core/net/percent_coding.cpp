/*
 * Decodes percent escapes in URL and form text and encodes path segments and form components, all
 * as byte-for-byte string work with no shared state. Decoding is one left-to-right pass whose
 * result can then be checked as UTF-8. The two encoders share is_alnum_ascii and
 * append_percent_escape, and differ only in which bytes they keep and how they write a space.
 */
#include "hub-core/net/percent_coding.hpp"

#include "hub-core/util/text.hpp"

namespace hub_core::net {

namespace {

bool is_alnum_ascii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding options) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "%" needs two more characters after it, so a trailing "%" or "%4" is copied as is. Decoded
    // bytes are never rescanned, so "%2541" becomes "%41" and "%%41" becomes "%A".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' && options.plus_as_space ? ' ' : c);
  }
  if (options.require_utf8 && !is_valid_utf8(out)) return std::nullopt;
  return out;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string encode_path_segment(std::string_view text) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
  // Only a whole "." or ".." segment is escaped entirely; "..." or "a." keep their dots, since
  // neither can be read as a dot segment.
  const bool dots_only = text == "." || text == "..";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!dots_only && (is_alnum_ascii(c) || kKept.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      append_percent_escape(out, c);
    }
  }
  return out;
}

std::string encode_form_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum_ascii(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_percent_escape(out, c);
    }
  }
  return out;
}

}  // namespace hub_core::net
