/*
 * Tests firewall reading and adding against canned runners, so no program really starts. Each case
 * sets what each program prints, or that it does not start. It then checks the status, which
 * programs ran and what was logged. Each case gets a fresh runner and log capture, so one case's
 * once-only warning cannot hide another's. The last test goes through the platform's own runners,
 * whose warning flag lasts for the whole process.
 */
#include "apps/shell/core/firewall.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/shell/testing/canned_runners.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

using namespace std::chrono_literals;
using hub_core::logging::Level;
using hub_core::logging::LogCapture;
using testing::CannedElevated;
using testing::CannedRunner;
using testing::printed;
using testing::RunnerCall;

// Must equal the text check_firewall_rule logs when neither reader starts.
constexpr std::string_view kReadWarn = "could not read the firewall rule with PowerShell or netsh";

}  // namespace

// Lets gtest print a FirewallStatus in failure messages as its JSON text.
void PrintTo(const FirewallStatus& status, std::ostream* out) {
  *out << serialize_firewall_status(status);
}

namespace {

// Puts a result or its error into one string, so a single EXPECT_EQ checks both.
std::string text(const std::expected<FirewallStatus, std::string>& added) {
  return added ? serialize_firewall_status(*added) : "error " + added.error();
}

// Member values are pasted in as raw JSON, so callers add the quotes for strings and can also pass
// true, numbers or null.
std::string rule(std::string_view enabled, std::string_view direction, std::string_view action,
                 std::string_view protocol, std::string_view local_port = R"(["43211"])") {
  return fmt::format(R"({{"enabled":{},"direction":{},"action":{},"protocol":{},"localPort":{}}})", enabled,
                     direction, action, protocol, local_port);
}

// The one rule that passes every check for port 43211.
const std::string kAllowing = rule(R"("True")", R"("Inbound")", R"("Allow")", R"("TCP")");

std::string with_port(std::string_view local_port) {
  return rule(R"("True")", R"("Inbound")", R"("Allow")", R"("TCP")", local_port);
}

TEST(FirewallRule, StatusText) {
  EXPECT_EQ(serialize_firewall_status({FirewallRuleState::Allowed, 43211}),
            R"({"state":"allowed","port":43211})");
  EXPECT_EQ(serialize_firewall_status({FirewallRuleState::Missing, 80}), R"({"state":"missing","port":80})");
  // A default status is Unknown on port 43211.
  EXPECT_EQ(serialize_firewall_status({}), R"({"state":"unknown","port":43211})");
}

// What PowerShell printed (or that it did not run), what netsh then says, and
// the state read.
TEST(FirewallRule, ReadingDecisions) {
  // netsh's exit code matters only where asks_netsh is true; elsewhere the case checks that netsh
  // is left alone.
  struct Case {
    std::string name;
    std::optional<ProcessOutcome> powershell;  // none: does not start
    std::optional<int> netsh;                  // exit code; none: does not start
    FirewallRuleState state;
    bool asks_netsh;
  };
  const auto Allowed = FirewallRuleState::Allowed;
  const auto Missing = FirewallRuleState::Missing;
  const auto Unknown = FirewallRuleState::Unknown;
  // Traces: "nothing printed" fails to parse, so netsh is asked and its exit 0 gives Allowed.
  // "port among others" passes through its last string entry while the bare number in it is
  // skipped. "an allowing rule but exit code 1" is never parsed, so netsh's 1 gives Missing.
  const std::vector<Case> cases{
      {"empty list", printed("[]"), 0, Missing, false},
      {"empty list in white space", printed(" \r\n[ ]\n\t"), 0, Missing, false},
      {"one object alone", printed(kAllowing), 1, Allowed, false},
      {"one allowing rule in a list", printed("[" + kAllowing + "]"), 1, Allowed, false},
      {"a disabled and an enabled rule",
       printed("[" + rule(R"("False")", R"("Inbound")", R"("Allow")", R"("TCP")") + "," + kAllowing + "]"), 1,
       Allowed, false},
      {"numeric forms", printed("[" + rule(R"("1")", R"("1")", R"("2")", R"("6")") + "]"), 1, Allowed, false},
      {"any letter case", printed(rule(R"("TRUE")", R"("inBOUND")", R"("ALLOW")", R"("tcp")")), 1, Allowed,
       false},
      {"protocol Any", printed(rule(R"("True")", R"("Inbound")", R"("Allow")", R"("Any")")), 0, Missing,
       false},
      {"protocol UDP", printed(rule(R"("True")", R"("Inbound")", R"("Allow")", R"("UDP")")), 0, Missing,
       false},
      {"action Block", printed(rule(R"("True")", R"("Inbound")", R"("Block")", R"("TCP")")), 0, Missing,
       false},
      {"direction Outbound", printed(rule(R"("True")", R"("Outbound")", R"("Allow")", R"("TCP")")), 0,
       Missing, false},
      {"enabled False", printed(rule(R"("False")", R"("Inbound")", R"("Allow")", R"("TCP")")), 0, Missing,
       false},
      {"enabled as JSON true", printed(rule("true", R"("Inbound")", R"("Allow")", R"("TCP")")), 0, Missing,
       false},
      {"direction number 1", printed(rule(R"("True")", "1", R"("Allow")", R"("TCP")")), 0, Missing, false},
      // Lower-casing is ASCII only: a dotted capital I stays what it is.
      {"non-ASCII capital", printed(rule(R"("True")", "\"\u0130nbound\"", R"("Allow")", R"("TCP")")), 0,
       Missing, false},
      {"member missing",
       printed(R"({"enabled":"True","direction":"Inbound","protocol":"TCP",)"
               R"("localPort":["43211"]})"),
       0, Missing, false},
      {"candidates that are not objects", printed(R"([1,"rule",null,[],)" + kAllowing + "]"), 1, Allowed,
       false},
      {"only candidates that are not objects", printed(R"([1,"rule",null])"), 0, Missing, false},
      {"port Any", printed(with_port(R"(["Any"])")), 0, Missing, false},
      {"port range", printed(with_port(R"(["43000-44000"])")), 0, Missing, false},
      {"port comma list", printed(with_port(R"(["43211,443"])")), 0, Missing, false},
      {"port with a leading zero", printed(with_port(R"(["043211"])")), 0, Missing, false},
      {"port among others", printed(with_port(R"(["80",43211,"43211"])")), 0, Allowed, false},
      {"port as a string", printed(with_port(R"("43211")")), 0, Allowed, false},
      {"port as a number", printed(with_port("43211")), 0, Allowed, false},
      {"port as a number in a list", printed(with_port("[43211]")), 0, Missing, false},
      {"port null", printed(with_port("null")), 0, Missing, false},
      {"port absent",
       printed(R"({"enabled":"True","direction":"Inbound","action":"Allow","protocol":"TCP"})"), 0, Missing,
       false},
      // Invalid UTF-8 is read with replacement characters, not refused.
      {"invalid UTF-8 in a member",
       printed("[" + rule(R"("True")", R"("Inbound")", R"("Allow")", "\"TCP\xff\"") + "]"), 0, Missing,
       false},
      {"nothing printed", printed(""), 0, Allowed, true},
      {"null printed", printed("null"), 0, Allowed, true},
      {"a number printed", printed("42"), 1, Missing, true},
      {"plain text printed", printed("Get-NetFirewallRule : not recognized"), 1, Missing, true},
      {"something after the JSON", printed("[] []"), 1, Missing, true},
      {"an allowing rule but exit code 1", printed("[" + kAllowing + "]", 1), 1, Missing, true},
      {"not started, netsh finds a rule", std::nullopt, 0, Allowed, true},
      {"not started, netsh finds none", std::nullopt, 1, Missing, true},
      {"not started, netsh not started either", std::nullopt, std::nullopt, Unknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedRunner runner;
    // A program left out of outcomes is one that does not start, as the Case comments say.
    if (c.powershell) runner.outcomes[std::string(kPowerShellPath)] = *c.powershell;
    if (c.netsh) runner.outcomes[std::string(kNetshPath)] = printed("ignored output", *c.netsh);
    LogCapture capture;
    EXPECT_EQ(check_firewall_rule(runner, 43211), (FirewallStatus{c.state, 43211}));
    EXPECT_EQ(runner.ran(kNetshPath), c.asks_netsh);
    // Each case has a fresh runner whose warning flag is unset. That gives exactly one warning
    // when neither reader starts, and no log line at all otherwise.
    EXPECT_EQ(capture.find("tavro_hub::firewall", "").size(), c.state == Unknown ? 1u : 0u);
    if (c.state == Unknown) {
      EXPECT_TRUE(capture.contains(Level::Warn, "tavro_hub::firewall", kReadWarn));
    }
  }
}

TEST(FirewallRule, ReadersArgumentsAndTimeLimit) {
  CannedRunner runner;
  // PowerShell has no outcome and so does not start. netsh runs second, and its exit 0 alone gives
  // Allowed.
  runner.outcomes[std::string(kNetshPath)] = printed("", 0);
  EXPECT_EQ(check_firewall_rule(runner, 8080), (FirewallStatus{FirewallRuleState::Allowed, 8080}));
  ASSERT_EQ(runner.calls.size(), 2u);
  // The script spelled out with single braces and the rule name put in, pinning what the format
  // call produces.
  const std::string script =
      "$ErrorActionPreference='SilentlyContinue';$found=@(Get-NetFirewallRule -Name 'Tavro Hub LAN')+"
      "@(Get-NetFirewallRule -DisplayName 'Tavro Hub LAN');$out=@($found|Sort-Object -Property Name -Unique|"
      "ForEach-Object{$p=$_|Get-NetFirewallPortFilter;[pscustomobject]@{enabled=[string]$_.Enabled;"
      "direction=[string]$_.Direction;action=[string]$_.Action;protocol=[string]$p.Protocol;"
      "localPort=@($p.LocalPort|ForEach-Object{[string]$_})}});ConvertTo-Json -InputObject $out -Compress";
  EXPECT_EQ(firewall_query_script(), script);
  EXPECT_EQ(runner.calls[0].program, R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)");
  EXPECT_EQ(runner.calls[0].args,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-Command", script}));
  EXPECT_EQ(runner.calls[1].program, R"(C:\Windows\System32\netsh.exe)");
  EXPECT_EQ(runner.calls[1].args,
            (std::vector<std::string>{"advfirewall", "firewall", "show", "rule", "name=Tavro Hub LAN"}));
  // A hung reader is killed at the limit and counts as not run.
  for (const RunnerCall& call : runner.calls) EXPECT_EQ(call.limit, 30s);
}

TEST(FirewallRule, NetshQuoting) {
  // "tab\tinside" stays bare because only a space leads to quoting. "=x y" is quoted after its
  // leading '='. "a=b=c d" splits at the first '='. The inner quotes in "say "hi" now" are copied
  // as they are.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"advfirewall", "advfirewall"},
      {"", ""},
      {"profile=private,domain", "profile=private,domain"},
      {"name=Tavro Hub LAN", R"(name="Tavro Hub LAN")"},
      {"two words", R"("two words")"},
      {"a=b=c d", R"(a="b=c d")"},
      {"a b=c", R"(a b="c")"},
      {"=x y", R"(="x y")"},
      {"tab\tinside", "tab\tinside"},
      {R"(say "hi" now)", R"("say "hi" now")"},
  };
  std::vector<std::string> in;
  std::vector<std::string> out;
  for (const auto& [arg, quoted] : cases) {
    in.push_back(arg);
    out.push_back(quoted);
  }
  EXPECT_EQ(quote_netsh_args(in), out);
  // The whole parameter string: only the name argument holds spaces, so only it gets quotes.
  EXPECT_EQ(add_rule_parameters(43211),
            R"(advfirewall firewall add rule name="Tavro Hub LAN" dir=in action=allow protocol=TCP )"
            "localport=43211 profile=private,domain");
}

TEST(FirewallRule, AddOutcomes) {
  // checks_again tells whether the status was read again through PowerShell after the elevated
  // run.
  struct Case {
    std::string name;
    ElevatedOutcome outcome;
    std::string result;
    std::string warn;  // empty: nothing logged
    std::vector<std::pair<std::string, std::string>> fields;
    bool checks_again;
  };
  // Only exit code 0 leads to a fresh read; every other outcome returns its error code before the
  // reader runs.
  const std::vector<Case> cases{
      {"declined",
       ElevatedDeclined{},
       "error FIREWALL_DECLINED",
       "could not start netsh elevated",
       {{"declined", "true"}},
       false},
      {"failed",
       ElevatedFailed{"The file could not be found"},
       "error FIREWALL_FAILED",
       "could not start netsh elevated",
       {{"declined", "false"}, {"error", "The file could not be found"}},
       false},
      {"no handle", ElevatedNoHandle{}, "error FIREWALL_FAILED", "", {}, false},
      {"exit 1",
       ElevatedExited{1},
       "error FIREWALL_FAILED",
       "netsh could not add the firewall rule",
       {{"code", "1"}},
       false},
      {"exit 5",
       ElevatedExited{5},
       "error FIREWALL_FAILED",
       "netsh could not add the firewall rule",
       {{"code", "5"}},
       false},
      {"exit code unreadable",
       ElevatedExited{std::nullopt},
       "error FIREWALL_FAILED",
       "netsh could not add the firewall rule",
       {{"code", "1"}},
       false},
      // The answer is whatever a fresh read finds, "missing" included.
      {"added", ElevatedExited{0}, R"({"state":"missing","port":43211})", "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedRunner reader;
    // PowerShell prints an empty list, so the re-read after a successful add gives Missing. That
    // shows the result comes from the re-read.
    reader.outcomes[std::string(kPowerShellPath)] = printed("[]");
    CannedElevated elevated(c.outcome);
    LogCapture capture;
    EXPECT_EQ(text(add_firewall_rule(reader, elevated, 43211)), c.result);
    // Exactly one elevated start, with the same parameter text that add_rule_parameters builds.
    ASSERT_EQ(elevated.calls.size(), 1u);
    EXPECT_EQ(elevated.calls[0].first, kNetshPath);
    EXPECT_EQ(elevated.calls[0].second, add_rule_parameters(43211));
    EXPECT_EQ(reader.ran(kPowerShellPath), c.checks_again);
    const auto events = capture.find("tavro_hub::firewall", "");
    if (c.warn.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].message, c.warn);
    // Logged fields are compared as text, so the boolean "declined" reads "true" or "false".
    for (const auto& [key, value] : c.fields) EXPECT_EQ(events[0].field_value(key), value) << key;
  }
}

// The platform runners start nothing, so the read is Unknown and warns. This holds as long as no
// earlier read in the same process went through this shared runner.
TEST(FirewallRule, OnThisSystemNothingIsStarted) {
  LogCapture capture;
  EXPECT_EQ(check_firewall_rule(system_process_runner(), kLanPort),
            (FirewallStatus{FirewallRuleState::Unknown, kLanPort}));
  EXPECT_TRUE(capture.contains(Level::Warn, "tavro_hub::firewall", kReadWarn));
  // Every later read finds the same: it is not said again.
  capture.clear();
  EXPECT_EQ(check_firewall_rule(system_process_runner(), kLanPort).state, FirewallRuleState::Unknown);
  EXPECT_TRUE(capture.find("tavro_hub::firewall", "").empty());
  // The refusing elevated runner gives ElevatedFailed, so the add fails without a re-read and logs
  // its message with "declined" false.
  EXPECT_EQ(text(add_firewall_rule(system_process_runner(), system_elevated_runner(), kLanPort)),
            "error FIREWALL_FAILED");
  const auto events = capture.find("tavro_hub::firewall", "could not start netsh elevated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field_value("error"), "firewall rules are not managed by Tavro Hub on this system");
  EXPECT_EQ(events[0].field_value("declined"), "false");
}

}  // namespace
}  // namespace tavro_hub
