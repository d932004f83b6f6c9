// The text form of `settings.json`: the lenient reader (any key order and
// white space, unknown keys ignored, missing keys defaulted, the array form)
// and the exact pretty writer. Pure functions, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "apps/shell/core/settings.hpp"

namespace tavro_hub {

// The file's reading rules, without normalizing; the error is the reader's
// positioned text.
std::expected<Settings, std::string> settings_from_file_text(std::string_view text);
// The file's exact bytes: pretty layout, "\n" line ends, none after "}".
std::string settings_file_text(const Settings& settings);

}  // namespace tavro_hub
