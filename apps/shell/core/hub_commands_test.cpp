#include "apps/shell/core/hub_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/shell/core/shell_runtime.hpp"
#include "apps/shell/testing/canned_runners.hpp"
#include "apps/shell/testing/fake_hub.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/testdata.hpp"

namespace tavro_hub {
namespace {

namespace asio = boost::asio;
namespace server = hub_core::server;
using namespace std::chrono_literals;
using hub_core::testing::FakeHttpReply;
using hub_core::testing::FakeHttpServer;

FakeHttpReply json_reply(std::string body, unsigned status = 200) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

std::string text(const CommandAnswer& answer) {
  return answer ? *answer : "error " + answer.error();
}

// A controller whose hub is the fake hub core, with the local API played by
// a fake HTTP server at the address the controller names.
class HubCommandsTest : public ::testing::Test {
 protected:
  enum class Start { Never, Running, PortInUse, Failed, Stopped };

  HubController& controller(Start start) {
    auto options = hub_.options();
    options.listen = {asio::ip::address_v4::loopback(), api_.port()};
    if (start == Start::PortInUse) {
      hub_core::net::BindError taken{hub_core::net::BindErrorKind::AddressInUse,
                                     std::make_error_code(std::errc::address_in_use), "127.0.0.1"};
      hub_.fail_with = server::ServerError{taken};
    }
    if (start == Start::Failed) hub_.fail_with = server::ServerError::invalid_config("ALLOWED_ORIGINS_EMPTY");
    controller_.emplace(runtime_.executor(), runtime_.pool(), options);
    if (start != Start::Never)
      runtime_.block_on(controller_->start_hub("http://127.0.0.1:3000", dir_.path() / "hub"));
    if (start == Start::Stopped) runtime_.block_on(controller_->stop_hub());
    return *controller_;
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(api_.port()); }
  template <typename T>
  T run(asio::awaitable<T> work) {
    return runtime_.block_on(std::move(work));
  }

  hub_core::testing::TempDir dir_;
  FakeHttpServer api_;
  testing::FakeHub hub_;
  ShellRuntime runtime_;
  std::optional<HubController> controller_;
};

TEST_F(HubCommandsTest, StatusPerState) {
  api_.set_reply("/health", json_reply(R"({"ok":true,"service":"tavro-hub"})"));
  struct Case {
    Start start;
    std::string view;
    bool asks;
  };
  const std::string health = R"(,"health":{"ok":true,"service":"tavro-hub"}})";
  const std::vector<Case> cases{
      {Start::Never, R"({"state":"starting","addr":"A","detail":null,"ownsLoopback":false,"health":null})",
       false},
      {Start::Running, R"({"state":"running","addr":"A","detail":null,"ownsLoopback":true)" + health, true},
      {Start::PortInUse, R"({"state":"portInUse","addr":"A","detail":null,"ownsLoopback":false)" + health,
       true},
      {Start::Failed,
       R"({"state":"failed","addr":"A","detail":"INVALID_SERVER_CONFIG:ALLOWED_ORIGINS_EMPTY","ownsLoopback":false,)"
       R"("health":null})",
       false},
      {Start::Stopped, R"({"state":"stopped","addr":"A","detail":null,"ownsLoopback":false,"health":null})",
       false},
  };
  for (const auto& c : cases) {
    hub_.fail_with.reset();
    HubController& hub = controller(c.start);
    const std::size_t before = api_.requests().size();
    std::string expected = c.view;
    expected.replace(expected.find("\"A\""), 3, "\"" + addr() + "\"");
    EXPECT_EQ(text(run(hub_status(hub))), expected);
    const auto requests = api_.requests();
    ASSERT_EQ(requests.size(), before + (c.asks ? 1 : 0)) << expected;
    if (c.asks) {
      EXPECT_EQ(requests.back().target, "/health");
      EXPECT_EQ(requests.back().header("Origin"), "http://127.0.0.1:3000");
    }
    if (c.start == Start::Running) run(hub.stop_hub());
  }
}

TEST_F(HubCommandsTest, StatusWithASlowHealthHasNoHealth) {
  FakeHttpReply slow = json_reply(R"({"ok":true})");
  slow.head_delay = 3s;
  api_.set_reply("/health", slow);
  HubController& hub = controller(Start::Running);
  EXPECT_EQ(text(run(hub_status(hub))), R"({"state":"running","addr":")" + addr() +
                                            R"(","detail":null,"ownsLoopback":true,"health":null})");
  run(hub.stop_hub());
}

TEST_F(HubCommandsTest, PairingCodes) {
  api_.set_reply("/pair", json_reply(R"({"hubId":"h1","hubName":"Branch 1"})"));
  HubController& hub = controller(Start::Running);
  const std::string arabic32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "\xD8\xA8";
    return s;
  }();
  struct Case {
    std::string code;
    std::optional<std::string> sent;  // none: refused
  };
  const std::vector<Case> cases{
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::nullopt},
      {"   \t ", std::nullopt},
      {"", std::nullopt},
      {arabic32, arabic32},
      {arabic32 + "\xD8\xA8", std::nullopt},
      {"\xE2\x80\x83 AB-12 \n", "AB-12"},
  };
  for (const auto& c : cases) {
    const std::size_t before = api_.requests().size();
    const CommandAnswer answer = run(hub_pair(hub, c.code));
    const auto requests = api_.requests();
    if (!c.sent) {
      EXPECT_EQ(text(answer), "error PAIRING_CODE_REQUIRED") << c.code;
      EXPECT_EQ(requests.size(), before);
      continue;
    }
    EXPECT_EQ(text(answer), R"({"hubId":"h1","hubName":"Branch 1"})");
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().body, R"({"code":")" + *c.sent + R"("})");
  }
  api_.set_reply("/pair", json_reply(R"({"message":"PAIRING_FAILED:code expired"})", 502));
  EXPECT_EQ(text(run(hub_pair(hub, "AB-12"))), "error PAIRING_FAILED:code expired");
  run(hub.stop_hub());
}

TEST_F(HubCommandsTest, PairingGoesOnlyToThisProcesssHub) {
  api_.set_reply("/pair", json_reply(R"({"hubId":"someone else"})"));
  for (Start start : {Start::PortInUse, Start::Never, Start::Stopped}) {
    hub_.fail_with.reset();
    HubController& hub = controller(start);
    EXPECT_EQ(text(run(hub_pair(hub, "AB-12"))), "error HUB_UNREACHABLE");
  }
  EXPECT_TRUE(api_.requests().empty());
}

TEST_F(HubCommandsTest, JobsAndPrinters) {
  HubController& hub = controller(Start::Running);
  std::string jobs = R"({"jobs":[)";
  std::string first20 = "[";
  for (int i = 0; i < 25; ++i) {
    const std::string job = R"({"id":"j)" + std::to_string(i) + R"("})";
    jobs += (i ? "," : "") + job;
    if (i < 20) first20 += (i ? "," : "") + job;
  }
  jobs += "]}";
  first20 += "]";
  const std::vector<std::pair<std::string, std::string>> job_cases{
      {jobs, first20}, {R"({})", "[]"}, {R"({"jobs":null})", "[]"}, {R"({"jobs":{"a":1}})", "[]"}};
  for (const auto& [reply, answer] : job_cases) {
    api_.set_reply("/print-jobs", json_reply(reply));
    EXPECT_EQ(text(run(hub_print_jobs(hub))), answer) << reply;
  }
  EXPECT_EQ(api_.requests().back().target, "/print-jobs?limit=20&fields=summary");

  api_.set_reply("/printers/discover", json_reply(R"({"printers":[{"name":"a"},{"name":"b"}],"x":1})"));
  EXPECT_EQ(text(run(hub_discover_printers(hub))), R"([{"name":"a"},{"name":"b"}])");
  api_.set_reply("/printers/discover", json_reply(R"({"printers":"none"})"));
  EXPECT_EQ(text(run(hub_discover_printers(hub))), "[]");
  api_.set_reply("/printers/discover", json_reply(R"({"message":"NOT_FOUND"})", 404));
  EXPECT_EQ(text(run(hub_discover_printers(hub))), "error NOT_FOUND");
  run(hub.stop_hub());
}

TEST_F(HubCommandsTest, ResolvingAJobOfUnknownOutcome) {
  HubController& hub = controller(Start::Running);
  api_.set_reply("/print-jobs/job_7-A/resolve-unknown", json_reply(R"({"job":{"id":"job_7-A"}})"));
  for (const char* id : {"job 7", "job/7", "j\xC3\xA9", "", "  ", "../x"}) {
    EXPECT_EQ(text(run(hub_resolve_unknown(hub, id, true))), "error INVALID_JOB_ID") << id;
  }
  EXPECT_EQ(text(run(hub_resolve_unknown(hub, std::string(129, 'a'), true))), "error INVALID_JOB_ID");
  EXPECT_TRUE(api_.requests().empty());

  EXPECT_EQ(text(run(hub_resolve_unknown(hub, "  job_7-A ", false))), R"({"job":{"id":"job_7-A"}})");
  ASSERT_EQ(api_.requests().size(), 1u);
  EXPECT_EQ(api_.requests()[0].target, "/print-jobs/job_7-A/resolve-unknown");
  EXPECT_EQ(api_.requests()[0].body, R"({"outcome":"failed"})");
  run(hub_resolve_unknown(hub, "job_7-A", true));
  EXPECT_EQ(api_.requests()[1].body, R"({"outcome":"printed"})");
  run(hub.stop_hub());
}

// Nothing saved: the link starts unpaired.
class NoCredential final : public hub_core::cloud::CredentialStore {
 public:
  std::expected<std::optional<hub_core::cloud::SavedCredential>, hub_core::cloud::CloudError> load()
      const override {
    return std::nullopt;
  }
  std::expected<void, hub_core::cloud::CloudError> save(const hub_core::cloud::Credential&,
                                                        std::string_view) const override {
    return {};
  }
};

TEST_F(HubCommandsTest, FirewallCommands) {
  auto link = hub_core::cloud::new_cloud_link("https://cloud.example.com", std::make_shared<NoCredential>());
  ASSERT_TRUE(link);
  const auto cloud = *link;
  testing::CannedRunner reader;
  reader.outcomes[std::string(kPowerShellPath)] =
      testing::printed(R"([{"enabled":"True","direction":"Inbound",)"
                       R"("action":"Allow","protocol":"TCP",)"
                       R"("localPort":["43211"]}])");
  EXPECT_EQ(text(run(firewall_status_command(runtime_.pool(), reader))),
            R"({"state":"allowed","port":43211})");
  testing::CannedRunner broken;
  broken.throws = true;
  EXPECT_EQ(text(run(firewall_status_command(runtime_.pool(), broken))), "error FIREWALL_FAILED");

  // Only a running hub core that serves the branch may add the rule.
  struct Case {
    Start start;
    bool with_link;
    std::optional<std::string> assigned_hub;
  };
  const std::vector<Case> refused{
      {Start::Never, true, "Hub-1"},    {Start::PortInUse, true, "Hub-1"},
      {Start::Failed, true, "Hub-1"},   {Start::Stopped, true, "Hub-1"},
      {Start::Running, false, "Hub-1"}, {Start::Running, true, std::nullopt},
      {Start::Running, true, "Hub-2"},
  };
  cloud->set_credential({"Hub-1", "tok", "Biz-1", "Br-1", "Front", "2026-12-01T10:00:00.000Z"});
  std::int64_t revision = 0;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const Case& c = refused[i];
    SCOPED_TRACE(i);
    hub_.fail_with.reset();
    hub_.cloud = c.with_link ? cloud : nullptr;
    cloud->clear_assignment();
    if (c.assigned_hub) cloud->apply_assignment({"Br-1", *c.assigned_hub, "Front", ++revision});
    HubController& hub = controller(c.start);
    testing::CannedElevated elevated(ElevatedExited{0});
    EXPECT_EQ(text(run(firewall_allow_command(hub, runtime_.pool(), reader, elevated))),
              "error NOT_ASSIGNED_BRANCH_HUB");
    EXPECT_TRUE(elevated.calls.empty());
    if (c.start == Start::Running) run(hub.stop_hub());
  }

  hub_.cloud = cloud;
  cloud->apply_assignment({"Br-1", "Hub-1", "Front", ++revision});
  HubController& hub = controller(Start::Running);
  const std::pair<ElevatedOutcome, std::string> outcomes[] = {
      {ElevatedExited{0}, R"({"state":"allowed","port":43211})"},
      {ElevatedDeclined{}, "error FIREWALL_DECLINED"},
      {ElevatedExited{1}, "error FIREWALL_FAILED"},
  };
  for (const auto& [outcome, answer] : outcomes) {
    testing::CannedElevated elevated(outcome);
    EXPECT_EQ(text(run(firewall_allow_command(hub, runtime_.pool(), reader, elevated))), answer);
    EXPECT_EQ(elevated.calls.size(), 1u);
  }
  testing::CannedElevated elevated(ElevatedExited{0});
  EXPECT_EQ(text(run(firewall_allow_command(hub, runtime_.pool(), broken, elevated))),
            "error FIREWALL_FAILED");
  run(hub.stop_hub());
}

}  // namespace
}  // namespace tavro_hub
