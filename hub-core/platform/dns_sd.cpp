#include "hub-core/platform/dns_sd.hpp"

#include <algorithm>

namespace hub_core::platform {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

std::string dns_sd_instance_name(std::string_view hub_id) {
  return "rurizizi-" + ascii_lower(hub_id);
}

std::vector<std::string> dns_sd_txt_records(std::string_view hub_id) {
  return {"v=1", "hub=" + ascii_lower(hub_id)};
}

}  // namespace hub_core::platform
