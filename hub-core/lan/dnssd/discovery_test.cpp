#include "hub-core/lan/dnssd/discovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "hub-core/lan/dnssd/bridge_browse.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"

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

TEST(DiscoveryCollect, LoopbackOnlyWhenAllowed) {
  const std::vector<ResolvedHub> answers = {hub(kId, "127.0.0.5"), hub(kId, "8.8.8.8"), hub(kId, "10.0.0.5")};
  EXPECT_EQ(collect_browse_results(kId, answers).size(), 1u);
  const auto allowed = collect_browse_results(kId, answers, true);
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_EQ(allowed[0].addr.address(), make_address_v4("127.0.0.5"));
  EXPECT_EQ(allowed[1].addr.address(), make_address_v4("10.0.0.5"));
}

TEST(DiscoveryCollect, NonUuidIdGivesNothing) {
  for (const char* id : {"abc", "", "3f2504e0-4f89-11d3-9a0c-0305e82c330",
                         "3f2504e0x4f89-11d3-9a0c-0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c330g"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(collect_browse_results(id, {hub(id, "192.168.1.20")}).empty());
  }
}

TEST(DiscoveryBrowse, InstanceNames) {
  const std::string base = fmt::format("rurizizi-{}", kId);
  const std::string upper = "RURIZIZI-3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  struct Case {
    std::string name;
    bool wanted;
  };
  const std::vector<Case> cases = {
      {base, true},
      {upper, true},
      {base + "._rurizizi._tcp.local", true},
      {upper + "._RURIZIZI._TCP.LOCAL", true},
      {base + " #2", false},  // a renamed duplicate belongs to some other announcer
      {base + "0", false},
      {base.substr(0, base.size() - 1), false},
      {fmt::format("rurizizi-{}", kOtherId), false},
      {kId, false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_hub_instance_name(c.name, kId), c.wanted);
  }
}

// The browse on a fake network that moves a manual clock: names turn up at their offsets, resolves and
// the cancellation take their scripted time.
class DiscoveryBrowseWindows : public ::testing::Test {
 protected:
  DiscoveryBrowseWindows() { dns_->set_clock(clock_); }

  // Distinct instance names of the wanted hub, each answering with its own address.
  std::string instance(int n) {
    std::string name = fmt::format("rurizizi-{}", kId);
    if (n > 0) name += fmt::format("._{}", n);
    dns_->set_answer(name, answer({{"v", "1"}, {"hub", kId}}, fmt::format("192.168.1.{}", 10 + n).c_str()));
    return name;
  }
  BrowseResult browse(std::string_view id = kId) {
    return browse_and_resolve(*dns_, id, std::chrono::seconds(2), *clock_);
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_);
  }
  static std::vector<std::string> names_of(const std::vector<BrowsedHub>& hubs) {
    std::vector<std::string> out;
    for (const auto& h : hubs) out.push_back(h.instance_name);
    return out;
  }

  std::shared_ptr<ManualSteadyClock> clock_ = std::make_shared<ManualSteadyClock>();
  std::chrono::steady_clock::time_point start_ = clock_->now();
  std::shared_ptr<testing::FakeDnsSd> dns_ = std::make_shared<testing::FakeDnsSd>();
};

using std::chrono::milliseconds;

TEST_F(DiscoveryBrowseWindows, BrowsingEnds300MsAfterTheFirstMatch) {
  const std::string other = fmt::format("rurizizi-{}", kOtherId);
  dns_->set_timed_names({{milliseconds(50), other},
                         {milliseconds(100), instance(0)},
                         {milliseconds(400), instance(1)},
                         {milliseconds(401), instance(2)}});
  const auto got = browse();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(dns_->resolved_names(), (std::vector<std::string>{instance(0), instance(1)}));
  EXPECT_EQ(names_of(*got), dns_->resolved_names());
  EXPECT_EQ(got->front().addr, boost::asio::ip::tcp::endpoint(make_address_v4("192.168.1.10"), 43211));
}

TEST_F(DiscoveryBrowseWindows, WithoutAMatchBrowsingEndsAtHalfTheWindow) {
  dns_->set_timed_names({{milliseconds(200), fmt::format("rurizizi-{}", kOtherId)},
                         {milliseconds(900), "printer"},
                         {milliseconds(1001), instance(0)}});
  const auto got = browse();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(dns_->resolved_names().empty());
  EXPECT_EQ(elapsed(), milliseconds(1000));
}

TEST_F(DiscoveryBrowseWindows, KeepsTheFirstFourDistinctNames) {
  dns_->set_timed_names({{milliseconds(0), instance(0)},
                         {milliseconds(10), instance(0)},
                         {milliseconds(20), instance(1)},
                         {milliseconds(30), instance(2)},
                         {milliseconds(40), instance(3)},
                         {milliseconds(50), instance(4)}});
  const auto got = browse();
  ASSERT_TRUE(got.has_value()) << got.error();
  const std::vector<std::string> first_four = {instance(0), instance(1), instance(2), instance(3)};
  EXPECT_EQ(dns_->resolved_names(), first_four);
  EXPECT_EQ(names_of(*got), first_four);
}

TEST_F(DiscoveryBrowseWindows, ResolvesStopAtTheWindowsEnd) {
  dns_->set_timed_names(
      {{milliseconds(0), instance(0)}, {milliseconds(0), instance(1)}, {milliseconds(0), instance(2)}});
  for (int n = 0; n < 3; ++n) dns_->set_resolve_time(instance(n), milliseconds(900));
  const auto got = browse();
  ASSERT_TRUE(got.has_value()) << got.error();
  // Browsing ends at 300 ms; the first resolve ends at 1200 ms, the second runs out at 2000 ms and the
  // third never starts.
  EXPECT_EQ(dns_->resolve_limits(), (std::vector<milliseconds>{milliseconds(1700), milliseconds(800)}));
  EXPECT_EQ(names_of(*got), std::vector<std::string>{instance(0)});
  EXPECT_EQ(elapsed(), milliseconds(2000));
}

TEST_F(DiscoveryBrowseWindows, ASlowCancellationLeavesNoTimeToResolve) {
  dns_->set_timed_names({{milliseconds(0), instance(0)}});
  dns_->set_cancel_time(milliseconds(2000));
  const auto got = browse();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(dns_->resolved_names().empty());
}

TEST_F(DiscoveryBrowseWindows, TheIdIsTrimmedAndLowerCased) {
  dns_->set_timed_names({{milliseconds(0), instance(0)}});
  const auto got = browse(" 3F2504E0-4F89-11D3-9A0C-0305E82C3301\t");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().hub_id, kId);
}

TEST_F(DiscoveryBrowseWindows, AnIdThatIsNoUuidFindsNothingAfterTheWholeBrowse) {
  dns_->set_timed_names({{milliseconds(0), "rurizizi-abc"}});
  dns_->set_answer("rurizizi-abc", answer({{"v", "1"}, {"hub", "abc"}}));
  const auto got = browse("abc");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(dns_->resolved_names(), std::vector<std::string>{"rurizizi-abc"});
}

TEST_F(DiscoveryBrowseWindows, ABrowseThatDoesNotStartIsTheError) {
  dns_->set_browse_error("DNS_SD_BROWSE_FAILED:87");
  EXPECT_EQ(browse(), BrowseResult(std::unexpected("DNS_SD_BROWSE_FAILED:87")));
}

TEST(DiscoveryBrowseJob, RunsOnThePoolAndReportsAJobThatEndedWithoutResult) {
  auto dns = std::make_shared<testing::FakeDnsSd>();
  const std::string name = fmt::format("rurizizi-{}", kId);
  dns->set_names({name});
  dns->set_answer(name, answer({{"v", "1"}, {"hub", kId}}));

  // A service whose browse throws stands for a job that died.
  struct Throwing final : platform::DnsSd {
    std::expected<std::unique_ptr<platform::DnsSdAdvertisement>, std::string> advertise(
        const platform::AdvertiseRequest&) override {
      return std::unexpected(std::string("unused"));
    }
    std::expected<std::unique_ptr<platform::DnsSdBrowse>, std::string> browse() override {
      throw std::runtime_error("browse exploded");
    }
    std::optional<platform::DnsSdResolved> resolve(const std::string&, std::chrono::milliseconds) override {
      return std::nullopt;
    }
    bool allow_loopback_candidates() const override { return false; }
    std::string TEST_debug_text() const override { return "Throwing"; }
  };

  testing::AsyncRig rig;
  const auto found = rig.run(browse_branch_hub(dns, rig.pool(), kId, std::chrono::seconds(2)));
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().instance_name, name);

  const auto failed =
      rig.run(browse_branch_hub(std::make_shared<Throwing>(), rig.pool(), kId, std::chrono::seconds(2)));
  EXPECT_EQ(failed, BrowseResult(std::unexpected("DNS_SD_BROWSE_JOIN:browse exploded")));
}

}  // namespace
}  // namespace hub_core::lan
