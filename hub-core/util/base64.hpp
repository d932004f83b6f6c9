// Base64 of RFC 4648 with the standard alphabet ("+", "/") and "=" padding.
//
// The decoder is strict: it accepts exactly the texts the encoder produces,
// so a text that decodes also re-encodes to itself. Client-supplied printer
// bytes and label bitmaps go through it; anything looser (white space, line
// breaks, the URL-safe alphabet, missing padding, stray bits in the last
// group) is refused rather than guessed at. Pure functions, any thread.
//
// This header stays free of <expected> so that the fuzz targets, built with
// clang against the same standard library, can include it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub_core {

// The bytes of `text`, or none when `text` is not strict base64. The empty
// text is refused: a length must be a non-zero multiple of four.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// Padded base64 of `bytes`; the empty input gives the empty text.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace hub_core
