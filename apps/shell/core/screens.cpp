#include "apps/shell/core/screens.hpp"

#include <fmt/format.h>

#include "hub-core/net/form_pairs.hpp"
#include "hub-core/net/http_client_url.hpp"
#include "hub-core/net/percent_coding.hpp"

namespace tavro_hub {

std::string_view language_text(Language language) {
  return language == Language::En ? "en" : "ar";
}

std::expected<std::string, std::string> screen_url(std::string_view origin, Language language,
                                                   std::size_t screen) {
  const std::string text =
      fmt::format("{}/{}/dashboard/{}", origin, language_text(language), kScreenRoutes.at(screen));
  auto url = hub_core::net::parse_absolute_url(text);
  if (!url) return std::unexpected(std::move(url.error()));
  if (!url->is_http()) return std::unexpected(std::string("not an http URL"));
  return url->origin() + url->target;
}

std::expected<std::string, std::string> default_screen_url(std::string_view origin, Language language) {
  return screen_url(origin, language, screen::sell);
}

bool url_has_origin(std::string_view text, std::string_view origin) {
  auto url = hub_core::net::parse_absolute_url(text);
  return url && url->is_http() && url->origin() == origin;
}

std::optional<std::size_t> screen_from_url(std::string_view origin, std::string_view text) {
  auto url = hub_core::net::parse_absolute_url(text);
  if (!url || !url->is_http() || url->origin() != origin) return std::nullopt;
  const std::string_view target = url->target;
  const std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  path.remove_prefix(1);  // the leading "/"
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view language = path.substr(0, first);
  if (language != "ar" && language != "en") return std::nullopt;
  path.remove_prefix(first + 1);
  const std::size_t second = path.find('/');
  if (path.substr(0, second) != "dashboard") return std::nullopt;
  const std::string_view rest =
      second == std::string_view::npos ? std::string_view() : path.substr(second + 1);
  static constexpr std::array<std::size_t, kScreenCount> all{0, 1, 2, 3, 4, 5};
  return match_screen_route(all, rest, query);
}

std::optional<std::size_t> match_screen_route(std::span<const std::size_t> screens, std::string_view rest,
                                              std::string_view query) {
  for (const std::size_t screen : screens) {
    const std::string_view route = kScreenRoutes.at(screen);
    const std::size_t question = route.find('?');
    const std::string_view route_path = route.substr(0, question);
    const bool path_matches =
        rest == route_path ||
        (rest.size() > route_path.size() && rest.starts_with(route_path) && rest[route_path.size()] == '/');
    if (!path_matches) continue;
    if (question == std::string_view::npos) return screen;
    const std::string_view pair = route.substr(question + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    for (const auto& [n, v] : hub_core::net::form_pairs(query)) {
      if (n == name && v == value) return screen;
    }
  }
  return std::nullopt;
}

std::string offline_page_url(std::string_view pages_origin, Language language, std::string_view retry,
                             bool retry_failed) {
  return fmt::format("{}/offline.html?lang={}&retry={}{}", pages_origin, language_text(language),
                     hub_core::net::encode_form_component(retry), retry_failed ? "&failed=1" : "");
}

}  // namespace tavro_hub
