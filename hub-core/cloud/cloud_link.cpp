/*
 * Implements CloudLink. new_cloud_link checks the origin, builds the HTTP client and keeps only a
 * credential saved for that origin; open_cloud_link then restores branch-assignment.json when its
 * identifiers match. The credential, the contact and the assignment each sit behind their own
 * lock, held only to copy or replace a value. apply_assignment and clear_assignment hold
 * assignment_change_mutex_ across the memory update, the file write or removal and the watch send,
 * so concurrent changes reach all three in the same order. install_paired_credential saves before
 * installing, under pairing_mutex_, so disk and memory end with the same credential.
 */
#include "hub-core/cloud/cloud_link.hpp"

#include <system_error>

#include "hub-core/cloud/cloud_origin.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::cloud {
namespace {

// Pairing and assignment warnings share this logger target, which the tests match on.
const logging::Logger& pairing_log() {
  static const logging::Logger log("hub_core::pairing");
  return log;
}

}  // namespace

// Empty tag defined only in this file. Elsewhere the type stays incomplete and cannot be created,
// so only this file can call the public constructor, which std::make_shared needs.
struct CloudLink::Private {};

CloudLink::CloudLink(Private, std::string origin, std::shared_ptr<net::HttpClient> client,
                     std::shared_ptr<CredentialStore> store, std::optional<Credential> credential,
                     ClockHandle clock)
    : origin_(std::move(origin)),
      client_(std::move(client)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      credential_(std::move(credential)) {}

std::optional<Credential> CloudLink::current_credential() const {
  std::shared_lock lock(credential_mutex_);
  return credential_;
}

void CloudLink::set_credential(Credential credential) {
  std::unique_lock lock(credential_mutex_);
  credential_ = std::move(credential);
}

std::expected<void, CloudError> CloudLink::install_paired_credential(Credential credential) {
  std::lock_guard pairing(pairing_mutex_);
  // Save comes first: on failure the error returns and the current credential and assignment are
  // untouched.
  if (auto saved = store_->save(credential, origin_); !saved) return saved;
  set_credential(std::move(credential));
  // The held assignment was learned under the previous credential, so it and its file are dropped
  // and watchers receive none.
  clear_assignment();
  return {};
}

std::string CloudLink::cloud_url(std::string_view path) const {
  // No separator is added: the origin never ends in a slash and the path must start with "/".
  return origin_ + std::string(path);
}

void CloudLink::note_cloud_contact(const std::optional<CloudError>& error) {
  std::string now;
  // The time is read before the lock is taken, so the clock is never called while holding
  // contact_mutex_.
  if (!error) now = format_utc_ms(clock_->now_ms());
  std::lock_guard lock(contact_mutex_);
  // A failure keeps the last success time and replaces only the error; a success records the time
  // and clears the error.
  if (error) {
    contact_.last_error = fmt_cloud_error(*error);
  } else {
    contact_.last_contact_at = std::move(now);
    contact_.last_error.reset();
  }
}

CloudContact CloudLink::cloud_contact_status() const {
  std::lock_guard lock(contact_mutex_);
  return contact_;
}

std::optional<BranchHubAssignment> CloudLink::current_assignment() const {
  std::shared_lock lock(assignment_mutex_);
  return assignment_;
}

AssignmentReceiver CloudLink::watch_assignment() const {
  return assignment_sender_.subscribe();
}

bool CloudLink::is_assigned_branch_hub() const {
  const auto credential = current_credential();
  if (!credential) return false;
  const auto assignment = current_assignment();
  if (!assignment) return false;
  // Both ids are compared ignoring case. A none assigned hub means the branch has no hub, so the
  // result is false.
  return iequals(assignment->branch_id, credential->branch_id) && assignment->assigned_hub_id &&
         iequals(*assignment->assigned_hub_id, credential->hub_id);
}

void CloudLink::clear_assignment() {
  // Held across memory, file and watch so that a concurrent apply cannot interleave, for example
  // by writing its file after this removal.
  std::lock_guard change(assignment_change_mutex_);
  {
    std::unique_lock lock(assignment_mutex_);
    // The inner scope releases the read-write lock before file work and the send, so readers never
    // wait on the disk.
    assignment_.reset();
  }
  if (assignment_path_) {
    std::error_code ignored;
    std::filesystem::remove(*assignment_path_, ignored);
  }
  // Sent even when nothing was held, so watchers see a change on every clear.
  assignment_sender_.send(std::nullopt);
}

// A reply's assignment replaces the held one unless it is for another branch
// than the credential's, older than the held one of the same branch, or the
// same revision naming the same hub (then nothing is written or told).
void CloudLink::apply_assignment(const BranchHubAssignment& assignment) {
  // Unpaired links ignore every offer; the credential copy also supplies the business and branch
  // for the file.
  const auto credential = current_credential();
  if (!credential) return;
  // Matched ignoring case against the credential, so "BR-1" is accepted under a credential for
  // "Br-1".
  if (!iequals(assignment.branch_id, credential->branch_id)) return;

  std::lock_guard change(assignment_change_mutex_);
  {
    std::unique_lock lock(assignment_mutex_);
    // This comparison is exact. A held "Br-1" and an offered "BR-1" count as different branches,
    // so the offer replaces the held one whatever its revision.
    if (assignment_ && assignment_->branch_id == assignment.branch_id) {
      // Example: with revision 5 held, an offer at revision 4 returns here and nothing is written
      // or sent.
      if (assignment.assignment_revision < assignment_->assignment_revision) return;
      if (assignment.assignment_revision == assignment_->assignment_revision &&
          assignment.assigned_hub_id == assignment_->assigned_hub_id &&
          assignment.assigned_hub_name == assignment_->assigned_hub_name) {
        return;
      }
    }
    // Stored before the lock is released; the file and the watch follow under the change mutex
    // only.
    assignment_ = assignment;
  }
  // A failed write is only logged, so memory and watchers still move even when the file does not.
  persist_assignment(*credential, assignment);
  assignment_sender_.send(assignment);
}

void CloudLink::persist_assignment(const Credential& credential,
                                   const BranchHubAssignment& assignment) const {
  // A link from new_cloud_link alone has no path; its assignment lives only in memory.
  if (!assignment_path_) return;
  const PersistedAssignment persisted{origin_, credential.business_id, credential.branch_id, assignment};
  // The text is written through a temporary path beside the target. The file carries the
  // credential's business and branch, not the offer's spelling of the branch.
  auto written = replace_file(*assignment_path_, temp_path_beside(*assignment_path_),
                              write_persisted_assignment_json(persisted));
  if (!written) {
    pairing_log().warn("failed to persist branch-assignment.json", {logging::field("err", written.error())});
  }
}

std::expected<std::shared_ptr<CloudLink>, CloudError> new_cloud_link(std::string_view configured_origin,
                                                                     std::shared_ptr<CredentialStore> store,
                                                                     CloudLinkOptions options) {
  // Checked before the store is loaded, so a refused address never reads the credential. The
  // parser's text, such as "CLOUD_ORIGIN_INVALID", becomes the store-kind error's detail.
  auto cloud_origin = cloud_origin_of(configured_origin);
  if (!cloud_origin) return std::unexpected(CloudError::credential_store(std::move(cloud_origin.error())));
  std::string origin = std::move(*cloud_origin);

  auto client = net::HttpClient::create(std::move(options.client));
  // A client that cannot be built, for example because of an unusable extra root, fails the same
  // way.
  if (!client) return std::unexpected(CloudError::credential_store(client.error()));

  std::optional<Credential> credential;
  // Three outcomes: a load error warns and starts unpaired, an empty result starts unpaired
  // silently, and a saved credential goes on to the origin check.
  if (auto loaded = store->load(); !loaded) {
    pairing_log().warn("saved Hub credential is unreadable; the Hub starts unpaired",
                       {logging::field("error", fmt_cloud_error(loaded.error()))});
  } else if (*loaded) {
    // The saved origin is optional and compared exactly. A none or a different origin leaves the
    // link unpaired with a warning.
    if ((*loaded)->cloud_origin == origin) {
      credential = std::move((*loaded)->credential);
    } else {
      pairing_log().warn("saved Hub credential was paired with another cloud; the Hub starts unpaired",
                         {logging::field("saved_origin", (*loaded)->cloud_origin.value_or("")),
                          logging::field("origin", origin)});
    }
  }

  // Private{} can be written here because the tag is complete in this file.
  return std::make_shared<CloudLink>(CloudLink::Private{}, std::move(origin), std::move(*client),
                                     std::move(store), std::move(credential), std::move(options.clock));
}

std::expected<std::shared_ptr<CloudLink>, CloudError> open_cloud_link(
    std::string_view configured_origin, std::shared_ptr<CredentialStore> store,
    const std::filesystem::path& data_folder, CloudLinkOptions options) {
  auto link = new_cloud_link(configured_origin, std::move(store), std::move(options));
  // A failed link is returned unchanged.
  if (!link) return link;
  CloudLink& l = **link;
  const std::filesystem::path path = data_folder / "branch-assignment.json";

  std::optional<BranchHubAssignment> restored;
  // Only a paired link reads the file; an unpaired one leaves any file untouched.
  if (const auto credential = l.current_credential()) {
    // A missing, unreadable or unparsable file just leaves nothing restored; no file is deleted
    // here.
    if (auto text = read_whole_file(path)) {
      if (auto persisted = read_persisted_assignment(*text)) {
        // The origin is compared exactly and the ids ignoring case. The inner assignment's branch
        // must match the credential's as well as the outer record's branch.
        if (persisted->cloud_origin == l.origin() &&
            iequals(persisted->business_id, credential->business_id) &&
            iequals(persisted->branch_id, credential->branch_id) &&
            iequals(persisted->assignment.branch_id, credential->branch_id)) {
          restored = std::move(persisted->assignment);
        }
      }
    }
  }

  // Set without locks because no other holder of the link exists yet.
  l.assignment_path_ = path;
  l.assignment_ = restored;
  // The sender is rebuilt holding the restored value, so receivers created by watch_assignment
  // start having seen it rather than reporting a change from none.
  l.assignment_sender_ = runtime::WatchSender<std::optional<BranchHubAssignment>>(std::move(restored));
  return link;
}

}  // namespace hub_core::cloud
