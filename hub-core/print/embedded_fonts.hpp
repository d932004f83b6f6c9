// The printed faces compiled into the program: IBM Plex Sans Arabic Medium
// (weight 500) and Bold (weight 700), as the WOFF2 files of the font package
// (SIL Open Font License 1.1; the licence ships beside the program).
//
// The bytes are constant and live for the whole program; any thread may read
// them.
#pragma once

#include <span>

namespace hub_core::print {

std::span<const unsigned char> plex_sans_arabic_medium();
std::span<const unsigned char> plex_sans_arabic_bold();

}  // namespace hub_core::print
