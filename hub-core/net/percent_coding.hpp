// Percent coding of URL parts and form texts, one place for every reader and
// writer of them. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hub_core::net {

struct PercentDecoding {
  // "+" read as a space, as in a form-encoded text; elsewhere it is itself.
  bool plus_as_space = false;
  // The decoded bytes must be UTF-8: none when they are not.
  bool require_utf8 = false;
};

// Each "%" with two hex digits of either case becomes its byte; a "%" not
// followed by two hex digits stays as it is. None only when `require_utf8`
// is asked and the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text, PercentDecoding options = {});

// Appends "%XX" for `byte`, upper-case hex.
void append_percent_escape(std::string& out, unsigned char byte);

// `text` as one path segment: every byte a segment cannot hold as it is
// percent-encoded (upper-case hex), and the dots of a "." or ".." segment
// too, so no value can add, drop or leave a segment, or start a query. The
// unreserved bytes, the sub-delims and ":" "@" stay, so an id that already is
// a valid segment goes out byte for byte.
std::string encode_path_segment(std::string_view text);

// `text` as a name or value of a form-encoded query: A-Z a-z 0-9 "*" "-" "."
// "_" kept, a space as "+", every other byte percent-encoded.
std::string encode_form_component(std::string_view text);

}  // namespace hub_core::net
