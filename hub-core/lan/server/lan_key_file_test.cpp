#include "hub-core/lan/server/lan_key_file.hpp"

#include <gtest/gtest.h>

namespace hub_core::lan {
namespace {

TEST(LanKeyPem, ReadsTheFirstKeySectionAndRefusesMalformedSections) {
  const PrivateKeyDer der = {0x30, 0x00};          // "MAA="
  const PrivateKeyDer other = {0x30, 0x01, 0x00};  // "MAEA"
  struct Case {
    const char* name;
    std::string text;
    std::expected<PrivateKeyDer, std::string> read;
  };
  const Case cases[] = {
      {"PKCS #8", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n", der},
      {"PKCS #1 with CR LF and no last line end",
       "-----BEGIN RSA PRIVATE KEY-----\r\nMAA=\r\n-----END RSA PRIVATE KEY-----", der},
      {"SEC1 split over lines with blanks",
       "-----BEGIN EC PRIVATE KEY-----\nMA\n \tA= \n-----END EC PRIVATE KEY-----\n", der},
      {"a certificate and other text first, a second key after",
       "Bag Attributes\n-----BEGIN CERTIFICATE-----\nMAEA\n-----END CERTIFICATE-----\nsubject=CN\n"
       "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n"
       "-----BEGIN EC PRIVATE KEY-----\nMAEA\n-----END EC PRIVATE KEY-----\n",
       der},
      {"a certificate's body is not read",
       "-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n"
       "-----BEGIN EC PRIVATE KEY-----\nMAEA\n-----END EC PRIVATE KEY-----\n",
       other},
      {"empty", "", std::unexpected("no items found")},
      {"only a certificate", "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n",
       std::unexpected("no items found")},
      {"an encrypted key",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n-----END ENCRYPTED PRIVATE KEY-----\n",
       std::unexpected("no items found")},
      {"no end", "-----BEGIN PRIVATE KEY-----\nMAA=\n", std::unexpected("missing end marker")},
      {"another label's end", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END EC PRIVATE KEY-----\n",
       std::unexpected("missing end marker")},
      {"no blank after END", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----ENDXPRIVATE KEY-----\n",
       std::unexpected("missing end marker")},
      {"text after the end line", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY----- x\n",
       std::unexpected("missing end marker")},
      {"no blank after BEGIN", "-----BEGINPRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n",
       std::unexpected("illegal section start")},
      {"no label", "-----BEGIN -----\nMAA=\n-----END -----\n", std::unexpected("illegal section start")},
      {"not base64", "-----BEGIN PRIVATE KEY-----\nMAA\n-----END PRIVATE KEY-----\n",
       std::unexpected("base64 decoding error")},
      {"an empty key", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n",
       std::unexpected("base64 decoding error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_pem_private_key_text(c.text), c.read);
  }
}

}  // namespace
}  // namespace hub_core::lan
