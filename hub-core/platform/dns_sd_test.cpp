/*
 * Checks that the instance name and TXT strings built from a hub id carry the id in lower case. It
 * covers an upper-case id, a UUID-shaped id with digits and dashes, and an already lower-case id
 * that must pass through unchanged.
 */
#include "hub-core/platform/dns_sd.hpp"

#include <gtest/gtest.h>

namespace hub_core::platform {
namespace {

TEST(DnsSdNames, InstanceAndTxtUseTheLowerCaseHubId) {
  struct Case {
    const char* hub_id;
    const char* instance;
    const char* hub_txt;
  };
  for (const Case& c :
       {Case{"ABC", "rurizizi-abc", "hub=abc"},
        Case{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "rurizizi-3f2504e0-4f89-11d3-9a0c-0305e82c3301",
             "hub=3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        Case{"already-lower", "rurizizi-already-lower", "hub=already-lower"}}) {
    // Tags any failure with the hub id of the case being checked.
    SCOPED_TRACE(c.hub_id);
    EXPECT_EQ(dns_sd_instance_name(c.hub_id), c.instance);
    EXPECT_EQ(dns_sd_txt_records(c.hub_id), (std::vector<std::string>{"v=1", c.hub_txt}));
  }
}

}  // namespace
}  // namespace hub_core::platform
