#include "apps/shell/core/user_agent.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavro_hub {

std::string build_user_agent(const std::optional<std::string>& engine_version,
                             std::string_view package_version) {
  constexpr std::string_view prefix =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)";
  if (engine_version && !engine_version->empty()) {
    const std::string_view version = *engine_version;
    const std::string_view major = version.substr(0, version.find('.'));
    if (!major.empty() &&
        std::all_of(major.begin(), major.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fmt::format("{} Chrome/{}.0.0.0 Safari/537.36 Edg/{} RurizIzi/{}", prefix, major, version,
                         package_version);
    }
  }
  return fmt::format("{} Chrome/131.0.0.0 Safari/537.36 RurizIzi/{}", prefix, package_version);
}

}  // namespace tavro_hub
