/*
 * Formats money and quantities, and measures and cuts UTF-8 text by character rather than by byte.
 * decode_at reads one code point at a position and reports its byte length. char_count and
 * first_chars walk text with it, and two_column_text uses both to pad and cut a row. A malformed
 * or truncated sequence advances by one byte, so every walk ends.
 */
#include "hub-core/print/receipt_layout_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace hub_core::print {
namespace {

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes and the overlong leads C0 and C1 fall below 0xC2 and count alone, as do
  // leads from 0xF5 up.
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 1;
}

// Decodes the character at `pos`; a malformed sequence reads as one byte.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t n = sequence_length(lead);
  if (n == 1 || pos + n > text.size()) {
    length = 1;
    return lead;
  }
  // Keeps the lead's payload bits: 0x1F for a two-byte sequence, 0x0F for three, 0x07 for four.
  char32_t cp = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  length = n;
  return cp;
}

}  // namespace

std::uint32_t paper_width_dots(const model::PrinterSummary& printer) {
  return printer.paper_width == model::PaperWidth::Mm58 ? 384 : 576;
}

std::string format_amount(std::int64_t piastres) {
  // Through unsigned so that the most negative value has a magnitude.
  const std::uint64_t magnitude = piastres < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(piastres)
                                               : static_cast<std::uint64_t>(piastres);
  // Example: -1250 gives magnitude 1250, then "-", "12", "." and "50".
  std::string out = piastres < 0 ? "-" : "";
  out += std::to_string(magnitude / 100);
  out += '.';
  const auto cents = static_cast<char>(magnitude % 100);
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
  return out;
}

std::string money_text(std::int64_t piastres) {
  return format_amount(piastres) + " EGP";
}

std::string quantity_text(double quantity) {
  if (quantity == 0) return "0";
  // NaN is neither above nor below zero.
  if (!std::isfinite(quantity)) return quantity > 0 ? "inf" : (quantity < 0 ? "-inf" : "NaN");
  if (quantity == std::trunc(quantity) && std::fabs(quantity) < 1e15)
    return std::to_string(static_cast<std::int64_t>(quantity));
  // Wide enough for the longest fixed form: about 309 digits for the largest double, and 326
  // characters for the smallest subnormal.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, quantity, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0, n = 0; pos < text.size(); pos += n, ++count) decode_at(text, pos, n);
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size() && count > 0; pos += n, --count) decode_at(text, pos, n);
  return text.substr(0, pos);
}

std::string two_column_text(std::string_view left, std::string_view right, std::uint32_t columns) {
  const std::size_t n = char_count(left) + char_count(right);
  std::string line(left);
  // Example: "TOTAL" and "85.00 EGP" in 32 columns get 18 spaces. When the texts already fill the
  // width, one space still separates them.
  line.append(n < columns ? columns - n : 1, ' ');
  line += right;
  return std::string(first_chars(line, std::size_t{columns} + 16));
}

std::string printable_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace hub_core::print
