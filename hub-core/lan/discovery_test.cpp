#include "hub-core/lan/discovery.hpp"

#include <gtest/gtest.h>

namespace hub_core::lan {
namespace {

using boost::asio::ip::make_address_v4;
using platform::DnsSdResolved;

constexpr const char* kId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kOtherId = "9b2e1c44-0a1d-4e5f-8c3b-7d6e5f4a3b21";

DnsSdResolved answer(std::vector<std::pair<std::string, std::string>> txt, const char* ip = "192.168.1.20",
                     std::uint16_t port = 43211) {
  return {std::move(txt), make_address_v4(ip), port};
}

TEST(DiscoveryTxt, Rules) {
  struct Case {
    const char* name;
    DnsSdResolved answer;
    std::optional<std::string> hub;  // none: no answer
  };
  const std::vector<Case> cases = {
      {"plain", answer({{"v", "1"}, {"hub", kId}}), kId},
      {"upper-case id and key, padded",
       answer({{" HUB ", " 3F2504E0-4F89-11D3-9A0C-0305E82C3301 "}, {"V", " 1 "}}), kId},
      {"plus sign", answer({{"v", "+1"}, {"hub", kId}}), kId},
      {"last v wins, to 1", answer({{"v", "2"}, {"hub", kId}, {"v", "1"}}), kId},
      {"last v wins, to 2", answer({{"v", "1"}, {"hub", kId}, {"v", "2"}}), std::nullopt},
      {"last v unparsable", answer({{"v", "1"}, {"hub", kId}, {"v", "x"}}), std::nullopt},
      {"v 2", answer({{"v", "2"}, {"hub", kId}}), std::nullopt},
      {"v out of 8 bits", answer({{"v", "257"}, {"hub", kId}}), std::nullopt},
      {"v negative", answer({{"v", "-1"}, {"hub", kId}}), std::nullopt},
      {"v twice signed", answer({{"v", "++1"}, {"hub", kId}}), std::nullopt},
      {"v missing", answer({{"hub", kId}}), std::nullopt},
      {"hub missing", answer({{"v", "1"}}), std::nullopt},
      {"hub not a UUID", answer({{"v", "1"}, {"hub", "abc"}}), std::nullopt},
      {"bad hub keeps an earlier good one", answer({{"v", "1"}, {"hub", kId}, {"hub", "abc"}}), kId},
      {"later good hub replaces", answer({{"v", "1"}, {"hub", kOtherId}, {"hub", kId}}), kId},
      {"no IPv4", DnsSdResolved{{{"v", "1"}, {"hub", kId}}, std::nullopt, 43211}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = resolved_hub("rurizizi-x", c.answer);
    ASSERT_EQ(got.has_value(), c.hub.has_value());
    if (!got) continue;
    EXPECT_EQ(got->hub_id, *c.hub);
    EXPECT_EQ(got->instance_name, "rurizizi-x");
    EXPECT_EQ(got->address, *c.answer.ipv4);
    EXPECT_EQ(got->port, c.answer.port);
  }
}

ResolvedHub hub(const char* id, const char* ip, std::uint16_t port = 43211, const char* name = "rurizizi-a") {
  return {id, name, make_address_v4(ip), port};
}

TEST(DiscoveryCollect, KeepsOnlyTheWantedHubOnPrivateAddressesOnce) {
  const std::vector<ResolvedHub> answers = {
      hub(kId, "192.168.1.20", 43211, "rurizizi-a"),
      hub(kOtherId, "192.168.1.21"),                  // another hub
      hub(kId, "8.8.8.8"),                            // public
      hub(kId, "127.0.0.1"),                          // loopback
      hub(kId, "169.254.1.1"),                        // link-local
      hub(kId, "10.0.0.5", 0),                        // port 0
      hub(kId, "192.168.1.20", 43211, "rurizizi-b"),  // same address and port under another name
      hub(kId, "192.168.1.20", 43212, "rurizizi-c"),  // other port
      hub(kId, "172.16.0.9"),
      hub(kId, "172.32.0.9"),  // outside 172.16/12
  };
  const auto got = collect_browse_results(kId, answers);
  using boost::asio::ip::tcp;
  EXPECT_EQ(got, (std::vector<BrowsedHub>{
                     {kId, "rurizizi-a", tcp::endpoint(make_address_v4("192.168.1.20"), 43211)},
                     {kId, "rurizizi-c", tcp::endpoint(make_address_v4("192.168.1.20"), 43212)},
                     {kId, "rurizizi-a", tcp::endpoint(make_address_v4("172.16.0.9"), 43211)},
                 }));
}

TEST(DiscoveryCollect, NonUuidIdGivesNothing) {
  for (const char* id : {"abc", "", "3f2504e0-4f89-11d3-9a0c-0305e82c330",
                         "3f2504e0x4f89-11d3-9a0c-0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c330g"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(collect_browse_results(id, {hub(id, "192.168.1.20")}).empty());
  }
}

}  // namespace
}  // namespace hub_core::lan
