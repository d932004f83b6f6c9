/*
 * Classifies a message's Transfer-Encoding field values. It scans every comma-separated coding
 * across all fields in order, counts the non-empty codings and remembers whether the last one seen
 * was chunked.
 */
#include "hub-core/net/transfer_coding.hpp"

#include <cstddef>

#include "hub-core/util/text.hpp"

namespace hub_core::net {
namespace {

bool is_ows(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

bool is_chunked(std::string_view name) {
  return iequals(name, "chunked");
}

}  // namespace

TransferFraming transfer_framing(std::span<const std::string_view> values) {
  if (values.empty()) return TransferFraming::None;
  std::size_t codings = 0;
  bool last_chunked = false;
  for (std::string_view value : values) {
    // The last element has no comma, so substr(0, npos) takes the rest of the value and the loop
    // ends after it.
    for (;;) {
      const std::size_t comma = value.find(',');
      const std::string_view element = trim_ows(value.substr(0, comma));
      // Empty list elements are allowed and stand for nothing.
      if (!element.empty()) {
        const std::size_t semicolon = element.find(';');
        const std::string_view name = trim_ows(element.substr(0, semicolon));
        // Only the coding name is checked as a token; the parameters of other codings are not
        // examined.
        if (!is_token(name)) return TransferFraming::Unreadable;
        last_chunked = is_chunked(name);
        // Chunked takes no parameters.
        if (last_chunked && semicolon != std::string_view::npos) return TransferFraming::Unreadable;
        ++codings;
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  // A field holding only commas or blanks counts no coding and is unreadable. "gzip, chunked" and
  // "chunked, chunked" have two codings ending in chunked and are unreadable, while "chunked,
  // gzip" is ChunkedNotLast.
  if (codings == 0) return TransferFraming::Unreadable;
  if (!last_chunked) return TransferFraming::ChunkedNotLast;
  return codings == 1 ? TransferFraming::Chunked : TransferFraming::Unreadable;
}

}  // namespace hub_core::net
