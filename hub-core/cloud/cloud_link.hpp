// `CloudLink`: the hub core's one object for everything that concerns the
// cloud: its base address, the HTTP client that the pairing step, the cloud
// poll and the relay send through, the credential store and the current
// `Credential`, the record of the last cloud contact, and the branch hub
// assignment with a watch of its changes.
//
// One link exists per running hub core, shared by reference count. Every
// operation is synchronous and short: the credential and the assignment sit
// behind their own read-write locks, the contact behind a mutex, each held
// only to copy or replace a value and never two at once. Assignment changes
// and pairings are each serialised so that memory, file and watch move in the
// same order. The hub token only ever goes to the origin it was paired with:
// a saved credential of another origin leaves the hub unpaired.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "hub-core/cloud/branch_assignment.hpp"
#include "hub-core/cloud/cloud_error.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::cloud {

struct CloudContact {
  std::optional<std::string> last_contact_at;  // format_utc_ms of the last success
  std::optional<std::string> last_error;       // the CloudError text of the last failure

  bool operator==(const CloudContact&) const = default;
};

using AssignmentReceiver = runtime::WatchReceiver<std::optional<BranchHubAssignment>>;

struct CloudLinkOptions {
  // The client's settings; the user agent, connect limit and system roots are
  // the defaults, tests add the root of their loopback server.
  net::HttpClientConfig client{};
  // The wall clock of `note_cloud_contact`.
  ClockHandle clock = system_clock();
};

class CloudLink {
 public:
  // The origin of the configured address ("https://cloud.example.com"); every
  // cloud URL is this text followed by a path.
  const std::string& origin() const { return origin_; }
  const std::shared_ptr<net::HttpClient>& client() const { return client_; }
  const std::shared_ptr<CredentialStore>& store() const { return store_; }
  const std::optional<std::filesystem::path>& assignment_path() const { return assignment_path_; }

  // A copy; none while unpaired.
  std::optional<Credential> current_credential() const;
  void set_credential(Credential credential);

  // The pairing step's bookkeeping after the cloud granted a credential: saves
  // it beside this link's origin, then makes it current and forgets the
  // assignment learned under the old one. A failed save changes nothing.
  // Pairings are serialised, so the saved and the current credential agree.
  std::expected<void, CloudError> install_paired_credential(Credential credential);

  // The origin followed directly by `path` (which begins with "/").
  std::string cloud_url(std::string_view path) const;

  // The outcome of one cloud exchange: none is a success.
  void note_cloud_contact(const std::optional<CloudError>& error);
  CloudContact cloud_contact_status() const;

  std::optional<BranchHubAssignment> current_assignment() const;
  // A receiver that counts the present value as seen: it reports later changes.
  AssignmentReceiver watch_assignment() const;
  bool is_assigned_branch_hub() const;
  // Forgets the assignment, deletes its file (failures ignored), tells watchers.
  void clear_assignment();
  // Takes the assignment of a hub-status reply (see the rules in the .cpp).
  void apply_assignment(const BranchHubAssignment& assignment);

  struct Private;
  CloudLink(Private, std::string origin, std::shared_ptr<net::HttpClient> client,
            std::shared_ptr<CredentialStore> store, std::optional<Credential> credential, ClockHandle clock);

 private:
  friend std::expected<std::shared_ptr<CloudLink>, CloudError> open_cloud_link(
      std::string_view, std::shared_ptr<CredentialStore>, const std::filesystem::path&, CloudLinkOptions);
  void persist_assignment(const Credential& credential, const BranchHubAssignment& assignment) const;

  const std::string origin_;
  const std::shared_ptr<net::HttpClient> client_;
  const std::shared_ptr<CredentialStore> store_;
  const ClockHandle clock_;
  std::optional<std::filesystem::path> assignment_path_;  // set once by open_cloud_link

  mutable std::shared_mutex credential_mutex_;
  std::optional<Credential> credential_;

  mutable std::mutex contact_mutex_;
  CloudContact contact_;

  mutable std::shared_mutex assignment_mutex_;
  std::optional<BranchHubAssignment> assignment_;
  runtime::WatchSender<std::optional<BranchHubAssignment>> assignment_sender_{std::nullopt};

  // Serialise whole assignment changes (memory, file, watch) and whole
  // pairings (save, install, clear); never held by readers.
  std::mutex assignment_change_mutex_;
  std::mutex pairing_mutex_;
};

// A link for `configured_origin` (blanks around it and trailing slashes
// dropped; https, or http to a loopback host only) with the store's credential
// loaded. An unreadable credential, or one saved for another origin, is logged
// and the link starts unpaired. Fails only on the origin or the client, with
// "CREDENTIAL_STORE_FAILED:{}".
std::expected<std::shared_ptr<CloudLink>, CloudError> new_cloud_link(std::string_view configured_origin,
                                                                     std::shared_ptr<CredentialStore> store,
                                                                     CloudLinkOptions options = {});

// `new_cloud_link` plus `branch-assignment.json` in `data_folder`: its
// assignment is restored only when it was written under this origin and the
// current credential's business and branch.
std::expected<std::shared_ptr<CloudLink>, CloudError> open_cloud_link(
    std::string_view configured_origin, std::shared_ptr<CredentialStore> store,
    const std::filesystem::path& data_folder, CloudLinkOptions options = {});

}  // namespace hub_core::cloud
