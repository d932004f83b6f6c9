// Which LAN devices may post, and the append of what they post: the token
// hash, the cloud's allowlist of branch devices kept in lan.db, the device
// checks of the LAN routes, and `append_actions`, which stores a device's
// batch exactly once per action in one transaction.
//
// Tokens are compared only as their hash; the token itself is kept only
// sealed. The journal operations follow the lock rules of action_journal.hpp
// and block: run them on the blocking pool.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/queued_action.hpp"

namespace hub_core::lan {

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_digest(std::string_view bytes);

enum class AllowedDeviceKind { Till, Kitchen };
std::string_view allowed_device_kind_text(AllowedDeviceKind kind);  // "till", "kitchen"

// One entry of the cloud's device list, as the cloud poll hands it over.
struct AllowedDevice {
  std::string device_id;
  std::string token_hash;  // lower-case hex, as the poll lower-cased it
  AllowedDeviceKind kind = AllowedDeviceKind::Till;

  bool operator==(const AllowedDevice&) const = default;
};

enum class DeviceAuth {
  Allowed,    // listed as a till with this token
  NotSynced,  // not listed
  NotPaired,  // listed, but as a kitchen device or with another token
};

struct AppendOutcome {
  // In posted order; each posted id is in exactly one of the two.
  std::vector<std::string> accepted;  // stored now, or an exact repeat
  std::vector<std::string> conflicts;
  std::uint64_t inserted = 0;

  bool operator==(const AppendOutcome&) const = default;
};

// Inside an operation that holds the journal's lock.
std::expected<DeviceAuth, ActionJournalError> check_allowed_device(store::Connection& connection,
                                                                   std::string_view device_id,
                                                                   std::string_view token_hash);
std::expected<bool, ActionJournalError> action_sequence_taken(store::Connection& connection,
                                                              std::string_view device_id,
                                                              std::int64_t sequence);

std::expected<DeviceAuth, ActionJournalError> authorize_device(ActionJournal& journal,
                                                               std::string_view device_id,
                                                               std::string_view token);
// Whether any listed device, till or kitchen, has this token.
std::expected<bool, ActionJournalError> is_token_allowed(ActionJournal& journal, std::string_view token);
// Whether the device is listed, of either kind.
std::expected<bool, ActionJournalError> is_device_allowed(ActionJournal& journal, std::string_view device_id);

// Authorises the device, records its token (sealed, the first time it is
// seen) and stores each new action as on_hub. A known id is accepted when
// its stored body equals the posted object (or, once pruned, its sequence,
// type and fingerprint match), a conflict otherwise; a new id whose sequence
// the device already used is a conflict. A refused device, and any failure,
// leaves nothing written.
std::expected<AppendOutcome, ActionJournalError> append_actions(ActionJournal& journal,
                                                                std::string_view device_id,
                                                                std::string_view token,
                                                                std::span<const QueuedAction> actions);

// Replaces the whole allowlist; of two entries for one device the later wins.
std::expected<void, ActionJournalError> sync_allowed_devices(ActionJournal& journal,
                                                             std::span<const AllowedDevice> devices);

}  // namespace hub_core::lan
