// Texts the receipt, kitchen and label layouts share: money and quantities as
// printed, two-column text lines, trimming, and the scrub that keeps snapshot
// texts from reaching a printer as commands.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hub-core/model/enums.hpp"
#include "hub-core/model/printer.hpp"

namespace hub_core::print {

// Paper width in dots: 384 for 58 mm paper, 576 for 80 mm or none given.
std::uint32_t paper_width_dots(const model::PrinterSummary& printer);

// Piastres as "-", whole part, ".", two digits, without a currency:
// 8500 -> "85.00", -1250 -> "-12.50". For texts that add their own suffix.
std::string format_amount(std::int64_t piastres);
// format_amount followed by " EGP".
std::string money_text(std::int64_t piastres);

// An integer when it has no fraction and is below 1e15 in magnitude, else the
// shortest plain decimal that reads back as the same double (never an exponent).
std::string quantity_text(double quantity);

// Unicode scalar values in UTF-8 text (a malformed byte counts as one).
std::size_t char_count(std::string_view text);
// The first `count` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t count);

// left, padding to `columns` characters (at least one space), right; cut to
// columns + 16 characters.
std::string two_column_text(std::string_view left, std::string_view right, std::uint32_t columns);

// The text with every C0 control and DEL replaced by a space, so that a name
// sent as plain bytes can never become a printer command (ESC p, GS V, ESC @).
std::string printable_text(std::string_view text);

}  // namespace hub_core::print
