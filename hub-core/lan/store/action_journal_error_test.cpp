/*
 * Checks that each error kind, built through its factory, displays the exact fixed text, and that
 * action_journal_error_code gives the same text.
 */
#include "hub-core/lan/store/action_journal_error.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/text_reader.hpp"

namespace hub_core::lan {
namespace {

TEST(ActionJournalError, DisplayTexts) {
  using Kind = ActionJournalError::Kind;
  // Parsing empty input is a real way to get a parse-failure RecordReadError whose text carries a
  // position. The assert guards that it really failed before `.error()` is read.
  auto empty_body = json::parse_json("");
  ASSERT_FALSE(empty_body);
  const std::vector<std::pair<ActionJournalError, std::string>> cases = {
      {journal_database_error({5, "database is locked"}), "ACTION_JOURNAL_DATABASE: database is locked"},
      {journal_error_of(Kind::TillNotPaired), "TILL_NOT_PAIRED"},
      {journal_error_of(Kind::HubDeviceNotSynced), "HUB_DEVICE_NOT_SYNCED"},
      {journal_secret_error("SECRET_TOO_LARGE"), "ACTION_JOURNAL_SECRET:SECRET_TOO_LARGE"},
      {journal_corrupt_error(empty_body.error()),
       "ACTION_JOURNAL_CORRUPT: EOF while parsing a value at line 1 column 0"},
      // A value-path error has no position to add.
      {journal_corrupt_error(json::RecordReadError{"missing field `id`"}),
       "ACTION_JOURNAL_CORRUPT: missing field `id`"},
      {journal_io_error("Permission denied"), "ACTION_JOURNAL_IO: Permission denied"},
      {journal_error_of(Kind::LockPoisoned), "ACTION_JOURNAL_LOCK_POISONED"},
  };
  // Both entry points are checked, so the code function cannot drift from display.
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.display(), text);
    EXPECT_EQ(action_journal_error_code(error), text);
  }
}

}  // namespace
}  // namespace hub_core::lan
