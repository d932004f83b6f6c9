// How a message's Transfer-Encoding frames its body, for the HTTP server and
// client alike. Only chunked is decoded here, so chunked alone is the one
// coding either side accepts as a framing it can read exactly.
#pragma once

#include <span>
#include <string_view>

namespace hub_core::net {

enum class TransferFraming {
  None,            // no Transfer-Encoding field
  Chunked,         // exactly one coding, chunked
  ChunkedNotLast,  // the last coding is not chunked: a reply's body runs to the close
  Unreadable,      // chunked twice, a coding under chunked, or not a list of codings
};

// From every Transfer-Encoding field value of one message, in order.
TransferFraming transfer_framing(std::span<const std::string_view> values);

}  // namespace hub_core::net
