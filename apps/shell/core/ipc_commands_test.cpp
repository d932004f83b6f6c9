#include "apps/shell/core/ipc_commands.hpp"

#include <gtest/gtest.h>

namespace tavro_hub {
namespace {

TEST(IpcCommands, GrantsByCaller) {
  // Title bar, settings, Till.
  const std::array<std::array<bool, 3>, 11> grants{{
      {true, false, false},  // bar_state
      {true, false, false},  // bar_action
      {false, true, false},  // get_settings
      {false, true, false},  // save_settings
      {true, true, false},   // hub_status
      {false, true, false},  // hub_pair
      {false, true, false},  // hub_print_jobs
      {false, true, false},  // hub_discover_printers
      {false, true, false},  // hub_resolve_unknown
      {false, true, false},  // firewall_status
      {false, true, false},  // firewall_allow
  }};
  for (std::size_t i = 0; i < kIpcCommandNames.size(); ++i) {
    const auto command = parse_ipc_command(kIpcCommandNames[i]);
    ASSERT_EQ(command, static_cast<IpcCommand>(i));
    EXPECT_EQ(ipc_command_name(*command), kIpcCommandNames[i]);
    EXPECT_EQ(ipc_command_granted(*command, IpcCaller::TitleBar), grants[i][0]) << kIpcCommandNames[i];
    EXPECT_EQ(ipc_command_granted(*command, IpcCaller::Settings), grants[i][1]) << kIpcCommandNames[i];
    EXPECT_EQ(ipc_command_granted(*command, IpcCaller::Till), grants[i][2]) << kIpcCommandNames[i];
  }
  using namespace std::string_view_literals;
  for (std::string_view other :
       {""sv, "Bar_state"sv, "bar_state "sv, "hub_status\0"sv, "window:start-move"sv}) {
    EXPECT_EQ(parse_ipc_command(other), std::nullopt) << other;
  }
  EXPECT_TRUE(ipc_command_inline(IpcCommand::GetSettings));
  EXPECT_FALSE(ipc_command_inline(IpcCommand::HubStatus));
}

TEST(IpcCommands, Arguments) {
  const auto args = parse_ipc_arguments("hub_resolve_unknown", R"({"jobId":"j1","printed":"true"})");
  ASSERT_TRUE(args);
  EXPECT_EQ(string_argument("hub_resolve_unknown", *args, "jobId"), "j1");
  EXPECT_EQ(bool_argument("hub_resolve_unknown", *args, "printed").error(),
            "invalid args printed for command hub_resolve_unknown: expected a boolean");
  EXPECT_EQ(string_argument("hub_pair", *args, "code").error(), "command hub_pair missing required key code");
  const auto none = parse_ipc_arguments("hub_pair", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(string_argument("hub_pair", *none, "code"));
  EXPECT_FALSE(parse_ipc_arguments("hub_pair", "[1]"));
  EXPECT_FALSE(parse_ipc_arguments("hub_pair", "{"));
  EXPECT_EQ(ipc_error_json("UNKNOWN_ACTION"), "\"UNKNOWN_ACTION\"");
  // Refusals are never one of the system's codes.
  EXPECT_EQ(ipc_refusal("hub_pair"), "command \"hub_pair\" not allowed here");
}

}  // namespace
}  // namespace tavro_hub
