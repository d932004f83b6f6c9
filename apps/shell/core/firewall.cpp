/*
 * Reads whether an inbound TCP allow rule for a port exists, and adds one through an elevated
 * netsh. check_firewall_rule asks PowerShell for the named rules as JSON and judges each with
 * rule_allows and rule_port_matches. It falls back to netsh's exit code only when PowerShell gives
 * no usable answer. add_firewall_rule maps each elevated outcome to an error code and, on success,
 * reads the state again. The only state kept between calls is the runner's once-only warning flag.
 */
#include "apps/shell/core/firewall.hpp"

#include <fmt/format.h>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace tavro_hub {

namespace json = hub_core::json;
using hub_core::logging::field;

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::firewall");
  return logger;
}

// The member lower-cased, none when it is absent or not a string.
std::optional<std::string> lower_member(const json::Value& rule, std::string_view key) {
  const json::Value* member = rule.as_object().find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return hub_core::ascii_lower(member->as_string());
}

// Each check reads only string members, after ASCII lower-casing. The strings "TRUE" or "1" pass
// for "enabled", but JSON true or the number 1 fail. A protocol of "Any" or "UDP" fails too.
bool rule_allows(const json::Value& rule, std::uint16_t port) {
  if (!rule.is_object()) return false;
  const auto is_one_of = [&](std::string_view key, std::string_view a, std::string_view b) {
    const auto value = lower_member(rule, key);
    return value && (*value == a || *value == b);
  };
  if (!is_one_of("enabled", "true", "1")) return false;
  if (!is_one_of("direction", "inbound", "1")) return false;
  if (!is_one_of("action", "allow", "2")) return false;
  const auto protocol = lower_member(rule, "protocol");
  if (!protocol || !rule_protocol_is_tcp(*protocol)) return false;
  return rule_port_matches(port, rule);
}

// What the PowerShell query says, none when it says nothing usable.
std::optional<FirewallRuleState> read_with_powershell(ProcessRunner& runner, std::uint16_t port) {
  const std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                      "Bypass",     "-Command",        firewall_query_script()};
  const ProcessOutcome outcome = runner.run(kPowerShellPath, args, kFirewallReadLimit);
  // On a non-zero exit the output is not looked at, even a list holding an allowing rule; netsh is
  // asked instead.
  if (!outcome.started || outcome.exit_code != 0) return std::nullopt;
  const std::string text = hub_core::utf8_lossy(outcome.output);
  // Trimming lets output framed by line breaks parse. Empty output, plain error text or trailing
  // text such as "[] []" fail to parse and fall through to netsh.
  auto parsed = json::parse_json(hub_core::trim_white_space(text));
  if (!parsed) return std::nullopt;
  if (parsed->is_object())
    return rule_allows(*parsed, port) ? FirewallRuleState::Allowed : FirewallRuleState::Missing;
  // null, a number or a string counts as no answer, so netsh is asked.
  if (!parsed->is_array()) return std::nullopt;
  for (const json::Value& rule : parsed->as_array()) {
    if (rule_allows(rule, port)) return FirewallRuleState::Allowed;
  }
  return FirewallRuleState::Missing;
}

}  // namespace

std::string serialize_firewall_status(const FirewallStatus& status) {
  // Doubled braces print as literal ones: Missing and port 80 give {"state":"missing","port":80}.
  return fmt::format(R"({{"state":"{}","port":{}}})", json::wire_text(status.state), status.port);
}

bool rule_protocol_is_tcp(std::string_view text) {
  return text == "tcp" || text == "6";
}

// Matching is on the exact decimal text, so "043211", "Any", "43000-44000" or "43211,443" do not
// match 43211.
bool rule_port_matches(std::uint16_t port, const json::Value& rule) {
  if (!rule.is_object()) return false;
  const json::Value* local = rule.as_object().find("localPort");
  if (local == nullptr) return false;
  const std::string wanted = std::to_string(port);
  if (local->is_string()) return local->as_string() == wanted;
  if (local->is_number()) return json::json_value_to_text(*local) == wanted;
  if (!local->is_array()) return false;
  // Inside a list only string entries count: [43211] does not match, while ["80",43211,"43211"]
  // matches through its last entry.
  for (const json::Value& entry : local->as_array()) {
    if (entry.is_string() && entry.as_string() == wanted) return true;
  }
  return false;
}

// An argument without a space stays as it is, tabs included. One with a space is quoted after its
// first '=', or whole when it has no '=': "a b=c" becomes a b="c".
std::vector<std::string> quote_netsh_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    if (arg.find(' ') == std::string::npos) {
      out.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      out.push_back("\"" + arg + "\"");
    } else {
      out.push_back(arg.substr(0, equals + 1) + "\"" + arg.substr(equals + 1) + "\"");
    }
  }
  return out;
}

std::string firewall_query_script() {
  // The rule name goes in twice, to match by Name or by DisplayName. Rules found both ways are
  // kept once, each as an object of strings with a localPort list of strings, the shape
  // rule_allows reads.
  return fmt::format(
      "$ErrorActionPreference='SilentlyContinue';$found=@(Get-NetFirewallRule -Name "
      "'{0}')+@(Get-NetFirewallRule "
      "-DisplayName '{0}');$out=@($found|Sort-Object -Property Name -Unique|ForEach-Object{{$p=$_|Get-"
      "NetFirewallPortFilter;[pscustomobject]@{{enabled=[string]$_.Enabled;direction=[string]$_.Direction;"
      "action=["
      "string]$_.Action;protocol=[string]$p.Protocol;localPort=@($p.LocalPort|ForEach-Object{{[string]$_}})}}"
      "}});"
      "ConvertTo-Json -InputObject $out -Compress",
      kFirewallRuleName);
}

std::string add_rule_parameters(std::uint16_t port) {
  const std::vector<std::string> args{"advfirewall",
                                      "firewall",
                                      "add",
                                      "rule",
                                      fmt::format("name={}", kFirewallRuleName),
                                      "dir=in",
                                      "action=allow",
                                      "protocol=TCP",
                                      fmt::format("localport={}", port),
                                      "profile=private,domain"};
  // The arguments are joined with single spaces because the elevated runner takes one parameter
  // string, not a list.
  std::string text;
  for (const std::string& arg : quote_netsh_args(args)) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

FirewallStatus check_firewall_rule(ProcessRunner& runner, std::uint16_t port) {
  // Any state PowerShell reads is final, Missing included; netsh runs only when PowerShell gave no
  // usable answer.
  if (auto state = read_with_powershell(runner, port)) return {*state, port};
  const std::vector<std::string> args{"advfirewall", "firewall", "show", "rule",
                                      fmt::format("name={}", kFirewallRuleName)};
  // netsh's output is not read: exit code 0 is taken as Allowed and any other as Missing, without
  // checking the rule's port, direction or action.
  const ProcessOutcome netsh = runner.run(kNetshPath, args, kFirewallReadLimit);
  if (!netsh.started) {
    // The flag lives on the runner, so each runner warns only on its first read where neither
    // program started.
    if (runner.first_read_failure()) log().warn("could not read the firewall rule with PowerShell or netsh");
    return {FirewallRuleState::Unknown, port};
  }
  return {netsh.exit_code == 0 ? FirewallRuleState::Allowed : FirewallRuleState::Missing, port};
}

std::expected<FirewallStatus, std::string> add_firewall_rule(ProcessRunner& reader, ElevatedRunner& elevated,
                                                             std::uint16_t port) {
  const ElevatedOutcome outcome = elevated.run(kNetshPath, add_rule_parameters(port));
  if (std::holds_alternative<ElevatedDeclined>(outcome)) {
    log().warn("could not start netsh elevated",
               {field("error", "the consent prompt was refused"), field("declined", true)});
    return std::unexpected(std::string("FIREWALL_DECLINED"));
  }
  if (const auto* failed = std::get_if<ElevatedFailed>(&outcome)) {
    log().warn("could not start netsh elevated", {field("error", failed->error), field("declined", false)});
    return std::unexpected(std::string("FIREWALL_FAILED"));
  }
  if (std::holds_alternative<ElevatedNoHandle>(outcome))
    return std::unexpected(std::string("FIREWALL_FAILED"));
  const auto& exited = std::get<ElevatedExited>(outcome);
  if (exited.exit_code != 0) {
    // An unreadable exit code is not 0, so it fails too and is logged as code 1.
    log().warn("netsh could not add the firewall rule", {field("code", exited.exit_code.value_or(1))});
    return std::unexpected(std::string("FIREWALL_FAILED"));
  }
  // The answer is whatever a fresh read finds, Missing included.
  return check_firewall_rule(reader, port);
}

namespace {

// Neither program exists here.
class NoProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(std::string_view, const std::vector<std::string>&, std::chrono::milliseconds) override {
    return {};
  }
};

class RefusingElevatedRunner final : public ElevatedRunner {
 public:
  ElevatedOutcome run(std::string_view, const std::string&) override {
    return ElevatedFailed{"firewall rules are not managed by Tavro Hub on this system"};
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  // There is one instance per process, so its once-only warning flag holds across every read
  // through it.
  static NoProcessRunner runner;
  return runner;
}

ElevatedRunner& system_elevated_runner() {
  static RefusingElevatedRunner runner;
  return runner;
}

}  // namespace tavro_hub
