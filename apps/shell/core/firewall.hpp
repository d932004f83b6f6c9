// Whether an inbound allow rule for the LAN port exists under the rule name
// "Tavro Hub LAN", read with PowerShell (netsh as the fallback), and adding
// one through netsh started elevated. The programs are run through
// `ProcessRunner` and `ElevatedRunner`; on Linux neither starts anything, so
// the state reads "unknown" and adding is refused as not managed here.
//
// Blocking: call on the blocking pool. Any thread; no state between calls.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub-core/json/enum.hpp"
#include "hub-core/json/value.hpp"

namespace tavro_hub {

inline constexpr std::string_view kFirewallRuleName = "Tavro Hub LAN";
inline constexpr std::uint16_t kLanPort = 43211;
// By full system path: a program found through the search path could be one
// planted there, and the add runs with administrator rights.
inline constexpr std::string_view kPowerShellPath =
    R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)";
inline constexpr std::string_view kNetshPath = R"(C:\Windows\System32\netsh.exe)";
// A reader child still running after this is killed and counts as not run.
inline constexpr std::chrono::seconds kFirewallReadLimit{30};

enum class FirewallRuleState : std::uint8_t { Allowed, Missing, Unknown };

struct FirewallStatus {
  FirewallRuleState state = FirewallRuleState::Unknown;
  std::uint16_t port = kLanPort;

  bool operator==(const FirewallStatus&) const = default;
};

// {"state":"allowed","port":43211}
std::string serialize_firewall_status(const FirewallStatus& status);

struct ProcessOutcome {
  bool started = false;  // false also for a child killed at the time limit
  int exit_code = -1;
  std::string output;  // standard output
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessOutcome run(std::string_view program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) = 0;

  // True only the first time: a runner that can start neither reader says so
  // once, not at every status read (on Linux neither program exists).
  bool first_read_failure() { return !read_failure_told_.exchange(true); }

 private:
  std::atomic<bool> read_failure_told_{false};
};

struct ElevatedDeclined {};
struct ElevatedFailed {
  std::string error;
};
struct ElevatedNoHandle {};
struct ElevatedExited {
  std::optional<int> exit_code;  // none when it could not be read
};
using ElevatedOutcome = std::variant<ElevatedDeclined, ElevatedFailed, ElevatedNoHandle, ElevatedExited>;

class ElevatedRunner {
 public:
  virtual ~ElevatedRunner() = default;
  // Waits for the consent prompt and then for the program to end.
  virtual ElevatedOutcome run(std::string_view program, const std::string& parameters) = 0;
};

// The runners of this platform: on Linux the reader cannot start either
// program and the elevated runner refuses.
ProcessRunner& system_process_runner();
ElevatedRunner& system_elevated_runner();

// `text` is taken lower-cased.
bool rule_protocol_is_tcp(std::string_view text);
bool rule_port_matches(std::uint16_t port, const hub_core::json::Value& rule);
std::vector<std::string> quote_netsh_args(const std::vector<std::string>& args);
// The query script with the rule name put in.
std::string firewall_query_script();
// The elevated netsh's parameter text.
std::string add_rule_parameters(std::uint16_t port);

FirewallStatus check_firewall_rule(ProcessRunner& runner, std::uint16_t port);
// The new status, or "FIREWALL_DECLINED", "FIREWALL_FAILED".
std::expected<FirewallStatus, std::string> add_firewall_rule(ProcessRunner& reader, ElevatedRunner& elevated,
                                                             std::uint16_t port);

}  // namespace tavro_hub

namespace hub_core {

template <>
struct json::EnumTraits<tavro_hub::FirewallRuleState> {
  static constexpr std::array<std::string_view, 3> texts{"allowed", "missing", "unknown"};
};

}  // namespace hub_core
