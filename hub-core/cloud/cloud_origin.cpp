/*
 * Turns a configured cloud address into its origin text: blanks and trailing slashes are trimmed,
 * the rest is parsed as an absolute URL, and only https or loopback http is accepted.
 */
#include "hub-core/cloud/cloud_origin.hpp"

#include "hub-core/net/http_client_url.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cloud {

std::expected<std::string, std::string> cloud_origin_of(std::string_view configured) {
  std::string_view text = trim_white_space(configured);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);

  auto url = net::parse_absolute_url(text);
  if (!url) return std::unexpected(std::move(url.error()));
  if (!url->is_http() || url->host.empty() || (url->scheme == "http" && !net::is_loopback_host(url->host))) {
    return std::unexpected(std::string(kCloudOriginInvalid));
  }
  return url->origin();
}

}  // namespace hub_core::cloud
