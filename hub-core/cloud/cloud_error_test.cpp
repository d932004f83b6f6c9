/*
 * Pins every CloudError kind's display text word for word and checks that each text starts with
 * its code. It also checks that the 200-character cut counts characters rather than bytes, both
 * directly and when applied through relay_failed.
 */
#include "hub-core/cloud/cloud_error.hpp"

#include <gtest/gtest.h>

namespace hub_core::cloud {
namespace {

TEST(CloudError, Texts) {
  const std::pair<CloudError, std::string_view> cases[] = {
      {CloudError::pairing_failed(400, "bad code"), "PAIRING_FAILED:400:bad code"},
      {CloudError::pairing_failed(502, ""), "PAIRING_FAILED:502:"},
      {CloudError::unreachable(), "CLOUD_UNREACHABLE"},
      {CloudError::response_invalid(), "CLOUD_RESPONSE_INVALID"},
      {CloudError::not_paired(), "HUB_NOT_PAIRED"},
      {CloudError::status_failed(503), "HUB_STATUS_FAILED:503"},
      {CloudError::kitchen_ack_failed(404), "KITCHEN_PRINT_ACK_FAILED:404"},
      {CloudError::relay_failed(409, "{\"message\":\"x\"}"), "HUB_RELAY_FAILED:409:{\"message\":\"x\"}"},
      {CloudError::credential_store("CLOUD_ORIGIN_INVALID"), "CREDENTIAL_STORE_FAILED:CLOUD_ORIGIN_INVALID"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(fmt_cloud_error(error), text);
    // Guards that cloud_error_code and fmt_cloud_error agree for every kind.
    EXPECT_TRUE(text.starts_with(cloud_error_code(error.kind))) << text;
  }
}

TEST(Truncate200Chars, CountsCharactersNotBytes) {
  const std::string exact(200, 'a');
  EXPECT_EQ(truncate_200_chars(exact), exact);
  EXPECT_EQ(truncate_200_chars(exact + "b"), exact);
  std::string arabic;
  // 201 two-byte characters make 402 bytes. A byte-based cut would keep only 100 characters; the
  // expected result is the first 200 characters, which are the first 400 bytes.
  for (int i = 0; i < 201; ++i) arabic += "\xd8\xb9";  // U+0639, two bytes each
  EXPECT_EQ(truncate_200_chars(arabic), arabic.substr(0, 400));
  // "tail" is dropped because the 200 "a"s already fill the limit.
  EXPECT_EQ(fmt_cloud_error(CloudError::relay_failed(500, exact + "tail")), "HUB_RELAY_FAILED:500:" + exact);
}

}  // namespace
}  // namespace hub_core::cloud
