/*
 * Checks the display text of both error kinds: a corrupt error made from the parser's failure on
 * empty input, a secret error, and a corrupt error made from a plain record read error.
 */
#include "hub-core/lan/action_journal_error.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/text_reader.hpp"

namespace hub_core::lan {
namespace {

TEST(ActionJournalError, DisplayTexts) {
  auto empty_body = json::parse_json("");
  ASSERT_FALSE(empty_body);
  EXPECT_EQ(journal_corrupt_error(empty_body.error()).display(),
            "ACTION_JOURNAL_CORRUPT: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(journal_secret_error("SECRET_TOO_LARGE").display(), "ACTION_JOURNAL_SECRET:SECRET_TOO_LARGE");
  // A value-path error has no position to add.
  EXPECT_EQ(journal_corrupt_error(json::RecordReadError{"missing field `id`"}).display(),
            "ACTION_JOURNAL_CORRUPT: missing field `id`");
}

}  // namespace
}  // namespace hub_core::lan
