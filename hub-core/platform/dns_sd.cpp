/*
 * Builds the announced instance name and TXT strings from a hub id, lower-casing the id so that
 * mixed-case ids announce identically.
 */
#include "hub-core/platform/dns_sd.hpp"

#include "hub-core/util/text.hpp"

namespace hub_core::platform {

std::string dns_sd_instance_name(std::string_view hub_id) {
  return "rurizizi-" + ascii_lower(hub_id);
}

std::vector<std::string> dns_sd_txt_records(std::string_view hub_id) {
  return {"v=1", "hub=" + ascii_lower(hub_id)};
}

}  // namespace hub_core::platform
