// The six screens of the web application the shell knows (sell, counter,
// returns, shifts, printers, sync review): their URLs under
// "{origin}/{lang}/dashboard/", which screen a Till URL shows, and the
// offline page's address with its "lang" and "retry" pairs (and "failed" after
// a retry that did not get through). Pure functions,
// any thread.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/shell/core/settings.hpp"

namespace tavro_hub {

inline constexpr std::size_t kScreenCount = 6;
inline constexpr std::array<std::string_view, kScreenCount> kScreenRoutes{
    "pos/sell", "counter", "pos/returns", "pos/till", "pos/tills?tab=pos-printers", "pos/sync-review"};
// Where each screen stands in kScreenRoutes, the numbering every screen
// function here takes.
namespace screen {
inline constexpr std::size_t sell = 0;
inline constexpr std::size_t counter = 1;
inline constexpr std::size_t returns = 2;
inline constexpr std::size_t shifts = 3;
inline constexpr std::size_t printers = 4;
inline constexpr std::size_t sync_review = 5;
}  // namespace screen

std::string_view language_text(Language language);  // "ar", "en"

// The parsed "{origin}/{lang}/dashboard/{route}"; the error is the parser's.
std::expected<std::string, std::string> screen_url(std::string_view origin, Language language,
                                                   std::size_t screen);
std::expected<std::string, std::string> default_screen_url(std::string_view origin, Language language);

std::optional<std::size_t> screen_from_url(std::string_view origin, std::string_view url);
// `rest` is the path after "/{lang}/dashboard/"; `query` the URL's query
// without "?".
std::optional<std::size_t> match_screen_route(std::span<const std::size_t> screens, std::string_view rest,
                                              std::string_view query);

// Whether `url` is an http(s) URL whose ASCII origin is `origin`; false for a
// text that does not parse.
bool url_has_origin(std::string_view url, std::string_view origin);

// "{pages_origin}/offline.html?lang=..&retry=..", both values form-encoded,
// then "&failed=1" when `retry_failed`.
std::string offline_page_url(std::string_view pages_origin, Language language, std::string_view retry,
                             bool retry_failed = false);

}  // namespace tavro_hub
