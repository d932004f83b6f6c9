// The commands a client-supplied (pre-rendered) ESC/POS receipt may carry.
//
// A point-of-sale client may send its own receipt bytes; they reach a printer
// only if they are made entirely of the few commands a receipt needs (line
// feeds, initialise, justification, feeds, QR, cut, raster images) with their
// parameters in range. Everything else, text and the drawer kick included, is
// refused: the hub decides itself when the drawer opens.
//
// A pure function; any thread. Free of <expected> so that the fuzz target,
// built with clang against the same standard library, can include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hub_core::print {

// Largest decoded receipt (512 KiB) and the base64 length that encodes it.
inline constexpr std::size_t kMaxRenderedReceiptBytes = 524'288;
inline constexpr std::size_t kMaxRenderedReceiptBase64 = 699'052;

// Whether `bytes` is a non-empty sequence of whole allowed commands.
bool rendered_escpos_allowed(std::span<const std::uint8_t> bytes);

}  // namespace hub_core::print
