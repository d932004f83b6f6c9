/*
 * Checks LAN devices against the allowlist in lan.db and appends their posted actions
 * idempotently. Raw tokens are only hashed or sealed here. Their lower-case SHA-256 hex is what
 * gets matched against allowed_devices and stored in device_tokens and actions. append_actions
 * runs inside one journal write. It checks the device and records the token, then sorts each
 * action: a repeat of a stored id is accepted, a new id with a free sequence is inserted, and
 * anything else is a conflict. Reads run through journal.read; writes run through journal.write,
 * which also passes the current time.
 */
#include "hub-core/lan/store/device_auth.hpp"

#include <openssl/evp.h>

#include "hub-core/cloud/secret.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/store/action_journal_statements.hpp"

namespace hub_core::lan {
namespace {

using detail::database_failure;
using store::Connection;

// What the journal holds under a posted id.
struct KnownAction {
  std::string device_id;
  std::int64_t sequence = 0;
  std::string fingerprint;
  std::string action_type;
  std::optional<std::string> body;  // none once pruned
};

// Returns an empty optional when no row has the id. If any column can't be read, the result is a
// Database error.
std::expected<std::optional<KnownAction>, ActionJournalError> find_known_action(Connection& connection,
                                                                                std::string_view id) {
  auto statement = detail::bound_statement(connection,
                                           "SELECT device_id, sequence, fingerprint, action_type, body\n"
                                           "FROM actions WHERE id = ?1",
                                           id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return database_failure(std::move(row.error()));
  if (!*row) return std::optional<KnownAction>();
  auto device_id = statement->read_text(0);
  auto sequence = statement->read_int64(1);
  auto fingerprint = statement->read_text(2);
  auto action_type = statement->read_text(3);
  auto body = statement->read_optional_text(4);
  if (!device_id) return database_failure(std::move(device_id.error()));
  if (!sequence) return database_failure(std::move(sequence.error()));
  if (!fingerprint) return database_failure(std::move(fingerprint.error()));
  if (!action_type) return database_failure(std::move(action_type.error()));
  if (!body) return database_failure(std::move(body.error()));
  return KnownAction{std::move(*device_id), *sequence, std::move(*fingerprint), std::move(*action_type),
                     std::move(*body)};
}

// Whether a posted action repeats the one stored under its id.
std::expected<bool, ActionJournalError> repeats_known(const KnownAction& known, std::string_view device_id,
                                                      const QueuedAction& action) {
  // An id stored for another device is never a repeat, so that post is listed as a conflict.
  if (known.device_id != device_id) return false;
  // Once pruned, the body is gone, so the match falls back to sequence, fingerprint and action
  // type.
  if (!known.body) {
    return known.sequence == action.sequence && known.fingerprint == action.fingerprint &&
           known.action_type == action.action_type;
  }
  // Otherwise the stored and posted bodies are compared as parsed JSON values, not as text. A
  // stored body that doesn't parse is a Corrupt error.
  auto stored = json::parse_json(*known.body);
  if (!stored) return std::unexpected(journal_corrupt_error(stored.error()));
  return *stored == action.body;
}

// Moves last_seen_ms of a known token, or seals and stores a new one.
std::expected<void, ActionJournalError> record_token(ActionJournal& journal, Connection& connection,
                                                     std::string_view device_id, std::string_view token,
                                                     std::string_view hash, std::int64_t now) {
  // A known (device, hash) pair only moves last_seen_ms. A token is sealed only the first time it
  // is seen.
  auto known = detail::row_exists(
      connection, "SELECT 1 FROM device_tokens WHERE device_id = ?1 AND token_hash = ?2", device_id, hash);
  if (!known) return std::unexpected(std::move(known.error()));
  if (*known) {
    auto updated = detail::execute(
        connection, "UPDATE device_tokens SET last_seen_ms = ?3 WHERE device_id = ?1 AND token_hash = ?2",
        device_id, hash, now);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return {};
  }
  auto sealed = cloud::seal_secret(journal.sealer(), cloud::secret_bytes_of(token));
  if (!sealed) return std::unexpected(journal_secret_error(std::move(sealed.error())));
  // device_id and hash are bound as ?1 and ?2. The sealed blob and the time are bound next by
  // index. ?4 fills both first_seen_ms and last_seen_ms, so a new row starts with the two equal.
  auto statement =
      detail::bound_statement(connection,
                              "INSERT INTO device_tokens\n"
                              "(device_id, token_hash, token_sealed, first_seen_ms, last_seen_ms)\n"
                              "VALUES (?1, ?2, ?3, ?4, ?4)",
                              device_id, hash);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_blob(3, *sealed); !bound)
    return database_failure(std::move(bound.error()));
  if (auto bound = statement->bind(4, now); !bound) return database_failure(std::move(bound.error()));
  if (auto done = statement->execute(); !done) return database_failure(std::move(done.error()));
  return {};
}

std::expected<void, ActionJournalError> insert_action(Connection& connection, std::string_view device_id,
                                                      std::string_view hash, const QueuedAction& action,
                                                      std::int64_t now) {
  // The body is stored as JSON text. ?10 fills both received_ms and updated_ms, and each new
  // action starts in state 'on_hub'.
  const std::string body = json::json_value_to_text(action.body);
  auto inserted = detail::execute(connection,
                                  "INSERT INTO actions\n"
                                  "(id, device_id, till_id, assignment_version, sequence, action_type,\n"
                                  "fingerprint, token_hash, state, body, received_ms, updated_ms)\n"
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'on_hub', ?9, ?10, ?10)",
                                  action.id, device_id, action.till_id, action.assignment_version,
                                  action.sequence, action.action_type, action.fingerprint, hash, body, now);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

void push_action_id(std::vector<std::string>& list, const QueuedAction& action) {
  list.push_back(action.id);
}

}  // namespace

// Turns the 32-byte digest into 64 lower-case hex characters. Each byte is split into its high and
// low nibble, so 0xa7 becomes "a7".
std::string sha256_digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Only an allocation failure stops it; an empty hash then matches no device.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0x0f]);
  }
  return text;
}

// Any kind other than Kitchen maps to "till".
std::string_view allowed_device_kind_text(AllowedDeviceKind kind) {
  return kind == AllowedDeviceKind::Kitchen ? "kitchen" : "till";
}

// No row for the device gives NotSynced. A row whose kind isn't "till", or whose hash differs,
// gives NotPaired, so even a kitchen device with the right token is refused. Anything else is
// Allowed.
std::expected<DeviceAuth, ActionJournalError> check_allowed_device(Connection& connection,
                                                                   std::string_view device_id,
                                                                   std::string_view token_hash) {
  auto statement = detail::bound_statement(
      connection, "SELECT kind, token_hash FROM allowed_devices WHERE device_id = ?1", device_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return database_failure(std::move(row.error()));
  if (!*row) return DeviceAuth::NotSynced;
  auto kind = statement->read_text(0);
  if (!kind) return database_failure(std::move(kind.error()));
  auto listed_hash = statement->read_text(1);
  if (!listed_hash) return database_failure(std::move(listed_hash.error()));
  if (*kind != "till" || *listed_hash != token_hash) return DeviceAuth::NotPaired;
  return DeviceAuth::Allowed;
}

// Lets append_actions list a new id as a conflict when this device already used its sequence.
std::expected<bool, ActionJournalError> action_sequence_taken(Connection& connection,
                                                              std::string_view device_id,
                                                              std::int64_t sequence) {
  return detail::row_exists(connection, "SELECT 1 FROM actions WHERE device_id = ?1 AND sequence = ?2",
                            device_id, sequence);
}

// The token is hashed before read, so the journal's callback only runs the query.
std::expected<DeviceAuth, ActionJournalError> authorize_device(ActionJournal& journal,
                                                               std::string_view device_id,
                                                               std::string_view token) {
  const std::string hash = sha256_digest(token);
  return journal.read<DeviceAuth>(
      [&](Connection& connection) { return check_allowed_device(connection, device_id, hash); });
}

// True when any allowed device has this hash. LIMIT 1 stops at the first match.
std::expected<bool, ActionJournalError> is_token_allowed(ActionJournal& journal, std::string_view token) {
  const std::string hash = sha256_digest(token);
  return journal.read<bool>([&](Connection& connection) {
    return detail::row_exists(connection, "SELECT 1 FROM allowed_devices WHERE token_hash = ?1 LIMIT 1",
                              hash);
  });
}

std::expected<bool, ActionJournalError> is_device_allowed(ActionJournal& journal,
                                                          std::string_view device_id) {
  return journal.read<bool>([&](Connection& connection) {
    return detail::row_exists(connection, "SELECT 1 FROM allowed_devices WHERE device_id = ?1", device_id);
  });
}

// Authorization, token recording and inserts all run in the same write, so the allowlist can't
// change between the check and the inserts.
std::expected<AppendOutcome, ActionJournalError> append_actions(ActionJournal& journal,
                                                                std::string_view device_id,
                                                                std::string_view token,
                                                                std::span<const QueuedAction> actions) {
  const std::string hash = sha256_digest(token);
  return journal.write<AppendOutcome>(
      [&](Connection& connection, std::int64_t now) -> std::expected<AppendOutcome, ActionJournalError> {
        auto auth = check_allowed_device(connection, device_id, hash);
        if (!auth) return std::unexpected(std::move(auth.error()));
        // NotSynced and NotPaired become the journal errors HubDeviceNotSynced and TillNotPaired.
        // The token is recorded only once the device is allowed.
        if (*auth == DeviceAuth::NotSynced) {
          return std::unexpected(journal_error_of(ActionJournalError::Kind::HubDeviceNotSynced));
        }
        if (*auth == DeviceAuth::NotPaired) {
          return std::unexpected(journal_error_of(ActionJournalError::Kind::TillNotPaired));
        }
        if (auto recorded = record_token(journal, connection, device_id, token, hash, now); !recorded) {
          return std::unexpected(std::move(recorded.error()));
        }

        AppendOutcome outcome;
        // Example: posting x (already stored, same body) and y (new id, free sequence) gives
        // accepted [x, y] and inserted 1. If y's sequence were taken, y would go to conflicts and
        // nothing would be inserted.
        for (const QueuedAction& action : actions) {
          auto known = find_known_action(connection, action.id);
          if (!known) return std::unexpected(std::move(known.error()));
          bool accept = false;
          if (*known) {
            auto repeat = repeats_known(**known, device_id, action);
            if (!repeat) return std::unexpected(std::move(repeat.error()));
            accept = *repeat;
          } else {
            auto taken = action_sequence_taken(connection, device_id, action.sequence);
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (!*taken) {
              if (auto inserted = insert_action(connection, device_id, hash, action, now); !inserted) {
                return std::unexpected(std::move(inserted.error()));
              }
              ++outcome.inserted;
              accept = true;
            }
          }
          push_action_id(accept ? outcome.accepted : outcome.conflicts, action);
        }
        // Only newly inserted rows are staged as on_hub, so repeated posts don't raise the count.
        journal.stage_count(model::ActionState::OnHub, static_cast<std::int64_t>(outcome.inserted));
        return outcome;
      });
}

// Replaces the whole allowlist in one write: every row is deleted, then the given devices are
// inserted. An empty span leaves the allowlist empty.
std::expected<void, ActionJournalError> sync_allowed_devices(ActionJournal& journal,
                                                             std::span<const AllowedDevice> devices) {
  return journal.write<void>([&](Connection& connection,
                                 std::int64_t now) -> std::expected<void, ActionJournalError> {
    if (auto cleared = detail::execute(connection, "DELETE FROM allowed_devices"); !cleared) {
      return std::unexpected(std::move(cleared.error()));
    }
    for (const AllowedDevice& device : devices) {
      // OR REPLACE lets an input row that hits a uniqueness constraint replace the earlier row
      // instead of failing the sync. synced_ms is the same write time for every row.
      auto inserted =
          detail::execute(connection,
                          "INSERT OR REPLACE INTO allowed_devices (device_id, kind, "
                          "token_hash, synced_ms)\n"
                          "VALUES (?1, ?2, ?3, ?4)",
                          device.device_id, allowed_device_kind_text(device.kind), device.token_hash, now);
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    return {};
  });
}

}  // namespace hub_core::lan
