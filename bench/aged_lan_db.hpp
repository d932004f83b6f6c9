// A lan.db as a year of a busy branch leaves it, for the benchmarks that
// show what the size of the history costs a request.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_actions.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/store/connection.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::bench {

// Writes `rows` settled actions (bodies long pruned, the last 1,000 still
// waiting) of 40 devices into the journal file at `path`, as a year of a
// busy branch leaves it. One statement, so a million rows take seconds.
inline bool age_lan_db(const std::filesystem::path& path, std::int64_t rows,
                       std::shared_ptr<const platform::SecretSealer> sealer) {
  // The schema first, from a journal opened and closed again.
  if (!lan::open_action_journal_with(path, system_clock(), default_retention_ms, std::move(sealer)))
    return false;
  auto db = store::open_store(path);
  if (!db) return false;
  const std::string sql = fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
      "INSERT INTO actions (id, device_id, till_id, assignment_version, sequence, action_type, fingerprint, "
      "token_hash, state, body, outcome, error_code, received_ms, updated_ms, outcome_ms) "
      "SELECT printf('%08x-0000-4000-8000-%012d', 44781, i), printf('%08x-0000-4000-8000-%012d', 3566, i % "
      "40), '{1}', 3, i / 40 + 1, 'sale.create', printf('%064d', i), 'aged', "
      "CASE WHEN i >= {0} - 1000 THEN 'on_hub' ELSE 'relayed' END, NULL, NULL, NULL, i, i, "
      "CASE WHEN i >= {0} - 1000 THEN NULL ELSE i + 500 END FROM n;"
      "COMMIT;",
      rows, action_till_id());
  return db->execute_script(sql).has_value();
}

}  // namespace hub_core::bench
