/*
 * Reads and settles the journal's waiting ('on_hub') actions. Inside one journal read,
 * load_relay_batches picks devices by their oldest waiting action. For each device it takes the
 * run of actions sharing one till, assignment version and token hash, then looks up and unseals
 * that token and parses the stored bodies. Inside one journal write, record_relay_outcomes moves
 * still-waiting rows to their cloud state and stages matching changes to the journal's kept
 * per-state counts. action_status checks the device and token, then reports each requested id that
 * device posted.
 */
#include "hub-core/lan/store/action_journal_relay.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "hub-core/cloud/secret.hpp"
#include "hub-core/json/enum.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/store/action_journal_statements.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::lan {
namespace {

using detail::database_failure;
using store::Connection;

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::journal");
  return logger;
}

// SQLite binds LIMIT as a signed 64-bit value, so larger limits are clamped to INT64_MAX. For
// example, 50 stays 50, and UINT64_MAX becomes 9223372036854775807, which in effect means no
// limit.
std::int64_t bound_limit(std::uint64_t limit) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// Groups waiting rows by device and orders the groups by their earliest received_ms. Ties fall to
// device_id, so the order is fixed. A device received at 1000 comes before one received at 2000,
// even if it was appended later.
std::expected<std::vector<std::string>, ActionJournalError> waiting_devices(Connection& connection,
                                                                            std::uint64_t max_devices) {
  auto statement = detail::bound_statement(connection,
                                           "SELECT device_id FROM actions WHERE state = 'on_hub'\n"
                                           "GROUP BY device_id ORDER BY MIN(received_ms), device_id LIMIT ?1",
                                           bound_limit(max_devices));
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<std::string> devices;
  for (;;) {
    auto row = statement->step();
    if (!row) return database_failure(std::move(row.error()));
    // A step with no row ends the result set. An empty journal gives an empty list, not an error.
    if (!*row) return devices;
    auto device = statement->read_text(0);
    if (!device) return database_failure(std::move(device.error()));
    devices.push_back(std::move(*device));
  }
}

// The waiting actions of a device up to the first change of till, assignment
// version or token: ids with their stored bodies, and that token's hash.
struct WaitingRun {
  std::string till_id;
  std::int64_t assignment_version = 0;
  std::string token_hash;
  std::vector<std::string> ids;
  std::vector<std::optional<std::string>> bodies;
};

// The LIMIT applies before the run is cut, so a run never exceeds max_actions. Rows are walked in
// sequence order, and the run stops at the first row whose till, version or hash differs from the
// first row's. Example: if sequence 3 of 1 to 5 has another till, the run is 1 and 2. After those
// settle, the next run is just 3, because 4 differs from it.
std::expected<WaitingRun, ActionJournalError> waiting_run(Connection& connection, std::string_view device_id,
                                                          std::uint64_t max_actions) {
  auto statement =
      detail::bound_statement(connection,
                              "SELECT id, till_id, assignment_version, token_hash, body FROM "
                              "actions\n"
                              "WHERE device_id = ?1 AND state = 'on_hub' ORDER BY sequence LIMIT ?2",
                              device_id, bound_limit(max_actions));
  if (!statement) return std::unexpected(std::move(statement.error()));
  WaitingRun run;
  for (;;) {
    auto row = statement->step();
    if (!row) return database_failure(std::move(row.error()));
    if (!*row) return run;
    // All five columns are read before any is checked. The first failing column, in column order,
    // decides the error.
    auto id = statement->read_text(0);
    auto till_id = statement->read_text(1);
    auto version = statement->read_int64(2);
    auto hash = statement->read_text(3);
    // The body is read as optional, so a NULL body does not fail here. device_batch turns it into
    // a Corrupt error.
    auto body = statement->read_optional_text(4);
    if (!id) return database_failure(std::move(id.error()));
    if (!till_id) return database_failure(std::move(till_id.error()));
    if (!version) return database_failure(std::move(version.error()));
    if (!hash) return database_failure(std::move(hash.error()));
    if (!body) return database_failure(std::move(body.error()));
    // The first row fixes the run's keys; every later row is compared against them.
    if (run.ids.empty()) {
      run.till_id = std::move(*till_id);
      run.assignment_version = *version;
      run.token_hash = std::move(*hash);
    } else if (*till_id != run.till_id || *version != run.assignment_version || *hash != run.token_hash) {
      return run;
    }
    run.ids.push_back(std::move(*id));
    run.bodies.push_back(std::move(*body));
  }
}

// Finds the sealed token by device and hash. Because the hash comes from the run, a rotated token
// resolves to its own row. No matching row is reported as a Database error, which fails the whole
// load rather than skipping the device.
std::expected<std::vector<std::uint8_t>, ActionJournalError> sealed_token(Connection& connection,
                                                                          std::string_view device_id,
                                                                          std::string_view token_hash) {
  auto statement = detail::bound_statement(
      connection, "SELECT token_sealed FROM device_tokens WHERE device_id = ?1 AND token_hash = ?2",
      device_id, token_hash);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return database_failure(std::move(row.error()));
  if (!*row) return database_failure(store::SqliteError{SQLITE_ERROR, "query returned no rows"});
  auto sealed = statement->read_blob(0);
  if (!sealed) return database_failure(std::move(sealed.error()));
  return std::move(*sealed);
}

// An unseal failure becomes a Secret error carrying the unsealer's text. Bytes that unseal but are
// not valid UTF-8 become TOKEN_NOT_UTF8.
std::expected<std::string, ActionJournalError> unsealed_token(const platform::SecretSealer& sealer,
                                                              std::span<const std::uint8_t> sealed) {
  auto plain = cloud::unseal_secret(sealer, sealed);
  if (!plain) return std::unexpected(journal_secret_error(std::move(plain.error())));
  std::string token(plain->begin(), plain->end());
  if (!is_valid_utf8(token)) return std::unexpected(journal_secret_error("TOKEN_NOT_UTF8"));
  return token;
}

// None when the device has nothing waiting or its token is unreadable.
std::expected<std::optional<RelayBatch>, ActionJournalError> device_batch(
    Connection& connection, const platform::SecretSealer& sealer, const std::string& device_id,
    std::uint64_t max_actions) {
  auto run = waiting_run(connection, device_id, max_actions);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->ids.empty()) return std::optional<RelayBatch>();
  auto sealed = sealed_token(connection, device_id, run->token_hash);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto token = unsealed_token(sealer, *sealed);
  // Only an unseal or UTF-8 failure skips the device, with a warning. Database errors from
  // sealed_token above, and corrupt bodies below, abort the caller.
  if (!token) {
    log().warn("device token unreadable; skipping device",
               {logging::field("device_id", device_id), logging::field("error", token.error().display())});
    return std::optional<RelayBatch>();
  }

  RelayBatch batch;
  batch.device_id = device_id;
  batch.device_token = std::move(*token);
  batch.till_id = std::move(run->till_id);
  batch.assignment_version = run->assignment_version;
  for (std::size_t i = 0; i < run->ids.size(); ++i) {
    // A waiting action must have a body to relay. A NULL body is reported as Corrupt, naming the
    // action id.
    if (!run->bodies[i]) {
      return std::unexpected(journal_corrupt_error("on_hub " + run->ids[i] + " has no body"));
    }
    auto body = json::parse_json(*run->bodies[i]);
    if (!body) return std::unexpected(journal_corrupt_error(body.error()));
    batch.bodies.push_back(std::move(*body));
  }
  // The ids are moved only after the loop, because the loop's error message still reads
  // run->ids[i].
  batch.ids = std::move(run->ids);
  return batch;
}

// The device_id filter means an id posted by another device, or an unknown id, yields no status
// rather than an error.
std::expected<std::optional<model::ActionStatus>, ActionJournalError> stored_status(
    Connection& connection, const std::string& id, std::string_view device_id) {
  auto statement = detail::bound_statement(
      connection, "SELECT state, error_code, outcome FROM actions WHERE id = ?1 AND device_id = ?2", id,
      device_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return database_failure(std::move(row.error()));
  if (!*row) return std::optional<model::ActionStatus>();
  auto state_text = statement->read_text(0);
  auto error_code = statement->read_optional_text(1);
  auto outcome_text = statement->read_optional_text(2);
  if (!state_text) return database_failure(std::move(state_text.error()));
  if (!error_code) return database_failure(std::move(error_code.error()));
  if (!outcome_text) return database_failure(std::move(outcome_text.error()));
  model::ActionStatus status;
  status.id = id;
  status.error_code = std::move(*error_code);
  // The outcome is parsed only when stored. A malformed outcome fails as Corrupt before the state
  // is parsed.
  if (*outcome_text) {
    auto outcome = json::parse_json(**outcome_text);
    if (!outcome) return std::unexpected(journal_corrupt_error(outcome.error()));
    status.outcome = std::move(*outcome);
  }
  // An unreadable state text is passed on as the error parse_action_state returns.
  auto state = parse_action_state(*state_text);
  if (!state) return std::unexpected(std::move(state.error()));
  status.status = *state;
  return status;
}

}  // namespace

std::expected<std::vector<RelayBatch>, ActionJournalError> load_relay_batches(ActionJournal& journal,
                                                                              std::uint64_t max_devices,
                                                                              std::uint64_t max_actions) {
  // Runs entirely in one read callback on one connection. Any error from any device fails the
  // whole call and discards batches already built. Skipped devices simply do not appear in the
  // result.
  return journal.read<std::vector<RelayBatch>>(
      [&](Connection& connection) -> std::expected<std::vector<RelayBatch>, ActionJournalError> {
        auto devices = waiting_devices(connection, max_devices);
        if (!devices) return std::unexpected(std::move(devices.error()));
        std::vector<RelayBatch> batches;
        for (const std::string& device_id : *devices) {
          auto batch = device_batch(connection, journal.sealer(), device_id, max_actions);
          if (!batch) return std::unexpected(std::move(batch.error()));
          if (*batch) batches.push_back(std::move(**batch));
        }
        return batches;
      });
}

std::expected<std::uint64_t, ActionJournalError> record_relay_outcomes(
    ActionJournal& journal, std::span<const RelayOutcome> outcomes) {
  // The write callback also receives `now`, which becomes both updated_ms and outcome_ms of every
  // settled row.
  return journal.write<std::uint64_t>(
      [&](Connection& connection, std::int64_t now) -> std::expected<std::uint64_t, ActionJournalError> {
        std::uint64_t changed = 0;
        for (const RelayOutcome& entry : outcomes) {
          // On_hub entries carry no new state and are skipped without touching the database.
          if (entry.state == model::ActionState::OnHub) continue;
          const std::string outcome = json::json_value_to_text(entry.outcome);
          // The `state = 'on_hub'` guard leaves settled rows and unknown ids unchanged, so updated
          // is 0 for them. Sending the same outcomes twice therefore changes 2 rows and then 0.
          auto updated =
              detail::execute(connection,
                              "UPDATE actions\n"
                              "SET state = ?2, error_code = ?3, outcome = ?4, updated_ms = ?5, "
                              "outcome_ms = ?5\n"
                              "WHERE id = ?1 AND state = 'on_hub'",
                              entry.id, json::wire_text(entry.state), entry.error_code, outcome, now);
          if (!updated) return std::unexpected(std::move(updated.error()));
          // Moves the changed rows, 0 or 1 here, from the on_hub count to the new state's count.
          // This keeps the kept counts equal to a fresh count of the table.
          journal.stage_count(model::ActionState::OnHub, -*updated);
          journal.stage_count(entry.state, *updated);
          changed += static_cast<std::uint64_t>(*updated);
        }
        return changed;
      });
}

std::expected<model::ActionCounts, ActionJournalError> count_actions_by_state(ActionJournal& journal) {
  return journal.action_counts();
}

std::expected<std::optional<std::vector<model::ActionStatus>>, ActionJournalError> action_status(
    ActionJournal& journal, std::string_view device_id, std::string_view token,
    std::span<const std::string> ids) {
  using Answer = std::optional<std::vector<model::ActionStatus>>;
  // Only the SHA-256 digest of the token is compared against the stored allowlist, so the plain
  // token is never queried.
  const std::string hash = sha256_digest(token);
  return journal.read<Answer>([&](Connection& connection) -> std::expected<Answer, ActionJournalError> {
    auto auth = check_allowed_device(connection, device_id, hash);
    if (!auth) return std::unexpected(std::move(auth.error()));
    // An unlisted device is an error. A listed device with the wrong token, or not listed as a
    // till, gives an empty optional, which the route answers as TILL_NOT_PAIRED.
    if (*auth == DeviceAuth::NotSynced) {
      return std::unexpected(journal_error_of(ActionJournalError::Kind::HubDeviceNotSynced));
    }
    if (*auth == DeviceAuth::NotPaired) return Answer();
    std::vector<model::ActionStatus> list;
    // Ids are answered in request order, and duplicates are answered again. Ids without a row for
    // this device are dropped.
    for (const std::string& id : ids) {
      auto status = stored_status(connection, id, device_id);
      if (!status) return std::unexpected(std::move(status.error()));
      if (*status) list.push_back(std::move(**status));
    }
    return list;
  });
}

}  // namespace hub_core::lan
