// The user agent the Till presents to the web application: a desktop Chrome
// text carrying the web engine's version and the shell's product token.
// Pure function, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro_hub {

std::string build_user_agent(const std::optional<std::string>& engine_version,
                             std::string_view package_version);

}  // namespace tavro_hub
