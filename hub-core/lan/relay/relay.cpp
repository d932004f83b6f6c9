#include "hub-core/lan/relay/relay.hpp"

#include <algorithm>

namespace hub_core::lan {

namespace {

struct ErrorText {
  std::string operator()(const cloud::CloudError& error) const { return cloud::fmt_cloud_error(error); }
  std::string operator()(const ActionJournalError& error) const { return action_journal_error_code(error); }
  std::string operator()(const RelayTaskFailed&) const { return "RELAY_TASK_FAILED"; }
};

}  // namespace

std::string relay_error_text(const RelayError& error) {
  return std::visit(ErrorText{}, error);
}

std::chrono::milliseconds relay_backoff_delay(std::span<const std::chrono::milliseconds> backoff,
                                              std::uint32_t failures) {
  if (backoff.empty()) return std::chrono::seconds(60);
  const std::size_t index = std::min<std::size_t>(failures == 0 ? 0 : failures - 1, backoff.size() - 1);
  return backoff[index];
}

}  // namespace hub_core::lan
