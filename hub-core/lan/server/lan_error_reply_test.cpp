#include "hub-core/lan/server/lan_error_reply.hpp"

#include <gtest/gtest.h>

#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using Kind = ActionJournalError::Kind;

TEST(LanErrorReply, JournalErrorsByKind) {
  struct Case {
    ActionJournalError error;
    std::uint16_t status;
    std::string_view code;
    bool logged;
  };
  const Case cases[] = {
      {journal_error_of(Kind::TillNotPaired), 403, "TILL_NOT_PAIRED", false},
      {journal_error_of(Kind::HubDeviceNotSynced), 403, "HUB_DEVICE_NOT_SYNCED", false},
      {journal_database_error({11, "database disk image is malformed"}), 500, "HUB_JOURNAL_FAILED", true},
      {journal_secret_error("unseal"), 500, "HUB_JOURNAL_FAILED", true},
      {journal_corrupt_error(std::string("row")), 500, "HUB_JOURNAL_FAILED", true},
      {journal_io_error("disk"), 500, "HUB_JOURNAL_FAILED", true},
      {journal_error_of(Kind::LockPoisoned), 500, "HUB_JOURNAL_FAILED", true},
  };
  for (const auto& c : cases) {
    logging::LogCapture capture;
    const auto reply = journal_error_response(c.error);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.message, c.code);
    const auto events = capture.find("hub_core::lan::server", "LAN journal failure");
    ASSERT_EQ(events.size(), c.logged ? 1u : 0u) << c.code;
    EXPECT_EQ(capture.events().size(), events.size());
    if (c.logged) {
      EXPECT_EQ(events[0].level, logging::Level::Error);
      ASSERT_EQ(events[0].fields.size(), 1u);
      EXPECT_EQ(events[0].fields[0].key, "error");
      EXPECT_EQ(events[0].fields[0].value, action_journal_error_code(c.error));
    }
  }
}

TEST(LanErrorReply, LiveStoreErrorsAreAlwaysLogged) {
  for (const auto& error :
       {LiveStoreError::of_database({5, "database is locked"}), LiveStoreError::corrupt("x"),
        LiveStoreError::io("disk full"), LiveStoreError::lock_poisoned()}) {
    logging::LogCapture capture;
    const auto reply = live_store_error_response(error);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.message, "HUB_LIVE_STORE_FAILED");
    const auto events = capture.find("hub_core::lan::server", "LAN live store failure");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, logging::Level::Error);
    EXPECT_EQ(events[0].fields.at(0).value, live_store_error_code(error));
  }
}

}  // namespace
}  // namespace hub_core::lan
