// DNS-SD on the Avahi daemon: one client on one threaded poll, made at first use and made again once the
// daemon has dropped it. Every Avahi call runs with the poll locked; callbacks run on the poll thread and
// touch only contexts that outlive the Avahi object they belong to (each is freed after its object).
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "hub-core/platform/dns_sd.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::platform {
namespace {

// How long advertise waits, per interface, for the entry group to be established, to collide or to
// fail before keeping it unconfirmed.
constexpr auto kRegisterWait = std::chrono::seconds(3);

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::platform::dns_sd");
  return logger;
}

// Holds the threaded poll's lock for its scope, so Avahi objects are never touched while a
// callback runs. Copying is deleted so the lock is released exactly once.
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

// Where the poll thread reports an entry group's outcome to the thread waiting for it.
struct GroupSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<AvahiEntryGroupState> state;
  int error = 0;
};

// Records every state change, not only final ones; the waiter in advertise decides which states
// end its wait. The client's error number is read here, on the poll thread, together with the
// state it belongs to.
void group_callback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
  auto* slot = static_cast<GroupSlot*>(userdata);
  const int error = avahi_client_errno(avahi_entry_group_get_client(group));
  {
    std::lock_guard lock(slot->mutex);
    slot->state = state;
    slot->error = error;
  }
  // Notifies after the mutex is released, so the woken waiter need not block on it.
  slot->changed.notify_all();
}

// Filled on the poll thread and drained by next_name. Names queue in arrival order, and ended is
// set only on failure and never cleared.
struct BrowseContext {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> names;
  bool ended = false;
};

// Events other than NEW and FAILURE are ignored, including removals, so a name once reported stays
// queued until it is read.
void browse_callback(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                     const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata) {
  auto* context = static_cast<BrowseContext*>(userdata);
  {
    std::lock_guard lock(context->mutex);
    if (event == AVAHI_BROWSER_NEW && name != nullptr) context->names.emplace_back(name);
    if (event == AVAHI_BROWSER_FAILURE) context->ended = true;
  }
  context->changed.notify_all();
}

// done is set by the first callback or by resolve giving up. Any later callback then drops its
// answer, so a late result cannot overwrite what resolve took.
struct ResolveContext {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::optional<DnsSdResolved> answer;
};

// Splits each TXT string at its first '='. Strings with no '=' are skipped, and values may contain
// further '=' signs: "hub=a=b" gives ("hub", "a=b").
std::vector<std::pair<std::string, std::string>> txt_pairs(AvahiStringList* txt) {
  std::vector<std::pair<std::string, std::string>> out;
  for (AvahiStringList* entry = txt; entry != nullptr; entry = avahi_string_list_get_next(entry)) {
    // The view is built from the stored size, so an embedded zero byte does not cut the value
    // short.
    const std::string_view text(reinterpret_cast<const char*>(avahi_string_list_get_text(entry)),
                                avahi_string_list_get_size(entry));
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    out.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return out;
}

void resolve_callback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                      const char*, const char*, const char*, const char*, const AvahiAddress* address,
                      uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* context = static_cast<ResolveContext*>(userdata);
  std::optional<DnsSdResolved> answer;
  // Any event other than FOUND completes the context with no answer, so resolve returns none
  // without waiting out its limit.
  if (event == AVAHI_RESOLVER_FOUND) {
    answer.emplace();
    answer->txt = txt_pairs(txt);
    answer->port = port;
    // A non-IPv4 address leaves ipv4 empty, while txt and port are still returned.
    if (address != nullptr && address->proto == AVAHI_PROTO_INET) {
      // Avahi keeps the address in network byte order.
      const auto* b = reinterpret_cast<const unsigned char*>(&address->data.ipv4.address);
      answer->ipv4 = boost::asio::ip::address_v4({b[0], b[1], b[2], b[3]});
    }
  }
  {
    std::lock_guard lock(context->mutex);
    if (!context->done) context->answer = std::move(answer);
    context->done = true;
  }
  context->changed.notify_all();
}

// The service's own host, "{instance}.local": its address record carries exactly the address asked for,
// where the daemon's host name would carry every address the machine has.
std::optional<std::string> service_host_name(const std::string& instance) {
  // Escaping can turn one byte into several characters, hence four times the label limit.
  char label[AVAHI_LABEL_MAX * 4];
  char* out = label;
  std::size_t room = sizeof label;
  // None when avahi_escape_label fails, for instance when the escaped label would not fit.
  if (avahi_escape_label(instance.data(), instance.size(), &out, &room) == nullptr) return std::nullopt;
  return std::string(label) + ".local";
}

AvahiAddress avahi_ipv4(const boost::asio::ip::address_v4& address) {
  AvahiAddress out{};
  out.proto = AVAHI_PROTO_INET;
  const auto bytes = address.to_bytes();  // network byte order, as Avahi keeps it
  std::memcpy(&out.data.ipv4.address, bytes.data(), bytes.size());
  return out;
}

class AvahiDnsSd;

// One interface's entry group and the slot its callback writes to; the slot is owned here so it
// lives as long as the group. generation records which client made the group, which decides
// whether freeing it is still valid.
struct Registration {
  AvahiEntryGroup* group = nullptr;
  std::unique_ptr<GroupSlot> slot;
  std::uint64_t generation = 0;
};

// Kept in a shared_ptr so that advertisements and browses keep it alive. Every client access goes
// through client() with the poll locked.
class AvahiDnsSd final : public DnsSd, public std::enable_shared_from_this<AvahiDnsSd> {
 public:
  // If the poll cannot be made or started, poll_ stays null, and every call then fails at once
  // without reaching D-Bus.
  AvahiDnsSd() : poll_(avahi_threaded_poll_new()) {
    if (poll_ != nullptr && avahi_threaded_poll_start(poll_) < 0) {
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
    }
  }

  // The poll is stopped first so that no callback runs while the client is freed.
  ~AvahiDnsSd() override {
    if (poll_ == nullptr) return;
    avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
  }

  std::expected<std::unique_ptr<DnsSdAdvertisement>, std::string> advertise(
      const AdvertiseRequest& request) override;
  std::expected<std::unique_ptr<DnsSdBrowse>, std::string> browse() override;
  std::optional<DnsSdResolved> resolve(const std::string& instance_name,
                                       std::chrono::milliseconds limit) override;
  bool allow_loopback_candidates() const override { return false; }
  std::string TEST_debug_text() const override { return "AvahiDnsSd"; }

  // Frees only groups made by the current client; groups from an older generation went with their
  // client. Every pointer is nulled, so withdrawing the same list again does nothing.
  void withdraw(std::vector<Registration>& registrations) {
    if (poll_ == nullptr) return;
    PollLock lock(poll_);
    for (auto& registration : registrations) {
      // A group of a client that has since been replaced went with that client.
      if (registration.group != nullptr && registration.generation == generation_) {
        avahi_entry_group_free(registration.group);
      }
      registration.group = nullptr;
    }
  }

  // Same generation rule as withdraw: after the client has been replaced, the browser is already
  // gone and is not freed twice.
  void free_browser(AvahiServiceBrowser* browser, std::uint64_t generation) {
    PollLock lock(poll_);
    if (generation == generation_) avahi_service_browser_free(browser);
  }

 private:
  // Only FAILURE is recorded; the client is then replaced on the next call to client().
  static void client_callback(AvahiClient*, AvahiClientState state, void* userdata) {
    // Runs on the poll thread with the poll locked, also from inside avahi_client_new.
    if (state == AVAHI_CLIENT_FAILURE) static_cast<AvahiDnsSd*>(userdata)->client_failed_ = true;
  }

  // With the poll locked. None when the daemon cannot be reached.
  AvahiClient* client() {
    // After the daemon drops the client, it is freed here and generation_ goes from 0 to 1, so
    // objects stamped 0 are no longer freed one by one.
    if (client_ != nullptr && !client_failed_) return client_;
    if (client_ != nullptr) {
      avahi_client_free(client_);
      client_ = nullptr;
      ++generation_;
    }
    // Cleared before avahi_client_new, because the callback may fire from inside that call and set
    // the flag again.
    client_failed_ = false;
    int error = 0;
    client_ =
        avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), client_callback, this, &error);
    // client_ stays null and the next call tries again; client_error_ keeps Avahi's reason for
    // browse's error text.
    if (client_ == nullptr) {
      log().debug("avahi client not made", {logging::field("err", avahi_strerror(error))});
      client_error_ = error;
    }
    return client_;
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool client_failed_ = false;
  int client_error_ = 0;  // why the last client could not be made
  // Bumped each time a failed client is freed; groups, browsers and resolvers record it when they
  // are made.
  std::uint64_t generation_ = 0;
};

// Holds the owner so the poll and client outlive every registration. withdraw drops the owner, so
// later withdraws and the destructor do nothing.
class AvahiAdvertisement final : public DnsSdAdvertisement {
 public:
  AvahiAdvertisement(std::shared_ptr<AvahiDnsSd> owner, std::vector<Registration> registrations)
      : owner_(std::move(owner)), registrations_(std::move(registrations)) {}
  ~AvahiAdvertisement() override { withdraw(); }
  void withdraw() override {
    if (!owner_) return;
    owner_->withdraw(registrations_);
    owner_.reset();
  }

 private:
  std::shared_ptr<AvahiDnsSd> owner_;
  std::vector<Registration> registrations_;
};

// Owns the context, and the destructor body frees the browser before the members are destroyed, so
// no callback can reach a freed context.
class AvahiBrowse final : public DnsSdBrowse {
 public:
  AvahiBrowse(std::shared_ptr<AvahiDnsSd> owner, std::unique_ptr<BrowseContext> context)
      : owner_(std::move(owner)), context_(std::move(context)) {}
  ~AvahiBrowse() override {
    if (browser_ != nullptr) owner_->free_browser(browser_, generation_);
  }
  // Called with the poll locked right after the browser is made. A session that was never started
  // has a null browser_ and frees nothing.
  void start(AvahiServiceBrowser* browser, std::uint64_t generation) {
    browser_ = browser;
    generation_ = generation;
  }
  BrowseContext* context() { return context_.get(); }

  // Queued names are still returned after the browse has ended; none only when the queue is empty
  // at time-out or at the end.
  std::optional<std::string> next_name(std::chrono::milliseconds wait) override {
    std::unique_lock lock(context_->mutex);
    context_->changed.wait_for(lock, wait, [&] { return !context_->names.empty() || context_->ended; });
    if (context_->names.empty()) return std::nullopt;
    std::string name = std::move(context_->names.front());
    context_->names.pop_front();
    return name;
  }

 private:
  std::shared_ptr<AvahiDnsSd> owner_;
  std::unique_ptr<BrowseContext> context_;
  AvahiServiceBrowser* browser_ = nullptr;
  std::uint64_t generation_ = 0;
};

// First checks under the lock that the daemon reports a host name. Then it registers each
// interface in turn, holding the lock only while it creates and commits the group, and waits for
// the outcome unlocked. A failing interface records its error, and the loop moves on to the next.
std::expected<std::unique_ptr<DnsSdAdvertisement>, std::string> AvahiDnsSd::advertise(
    const AdvertiseRequest& request) {
  if (poll_ == nullptr) return std::unexpected(std::string("DNS_SD_NO_HOST_NAME"));
  const std::string instance = dns_sd_instance_name(request.hub_id);
  // Computed once for every interface. If it cannot be escaped, group creation is skipped, and
  // every entry fails with DNS_SD_CONSTRUCT_INSTANCE_FAILED.
  const std::optional<std::string> host = service_host_name(instance);
  const std::vector<std::string> txt = dns_sd_txt_records(request.hub_id);
  std::vector<Registration> made;
  {
    PollLock lock(poll_);
    AvahiClient* const c = client();
    const char* daemon_host = c != nullptr ? avahi_client_get_host_name_fqdn(c) : nullptr;
    if (daemon_host == nullptr || *daemon_host == '\0')
      return std::unexpected(std::string("DNS_SD_NO_HOST_NAME"));
  }
  // Returned as it is when the request lists no interfaces. Otherwise each failing entry
  // overwrites it, so the last failure wins.
  std::string error = "DNS_SD_NO_INTERFACE";
  for (const auto& entry : request.interfaces) {
    Registration registration;
    registration.slot = std::make_unique<GroupSlot>();
    {
      PollLock lock(poll_);
      // Asked for again on each entry, because the daemon may have dropped the client while an
      // earlier entry waited.
      AvahiClient* const c = client();
      if (c == nullptr) {
        error = "DNS_SD_NO_HOST_NAME";
        continue;
      }
      // Stamped before the group is made, so withdraw can tell which client owns it.
      registration.generation = generation_;
      registration.group = host ? avahi_entry_group_new(c, group_callback, registration.slot.get()) : nullptr;
      if (registration.group == nullptr) {
        error = "DNS_SD_CONSTRUCT_INSTANCE_FAILED";
        continue;
      }
      // Index 0 maps to Avahi's unspecified interface.
      const AvahiIfIndex index = entry.if_index == 0 ? AVAHI_IF_UNSPEC : AvahiIfIndex(entry.if_index);
      const AvahiAddress address = avahi_ipv4(entry.address);
      // No reverse record: the machine's own host name may already own that address's.
      int result = avahi_entry_group_add_address(registration.group, index, AVAHI_PROTO_INET,
                                                 AVAHI_PUBLISH_NO_REVERSE, host->c_str(), &address);
      if (result >= 0)
        result = avahi_entry_group_add_service(
            registration.group, index, AVAHI_PROTO_INET, AvahiPublishFlags(0), instance.c_str(),
            kDnsSdServiceType, nullptr, host->c_str(), request.port, txt[0].c_str(), txt[1].c_str(), nullptr);
      if (result >= 0) result = avahi_entry_group_commit(registration.group);
      if (result < 0) {
        // The group is freed under the lock, and its slot goes with the Registration at continue.
        avahi_entry_group_free(registration.group);
        error = fmt::format("DNS_SD_REGISTER_FAILED:{}", result);
        continue;
      }
    }
    // Waits without the poll lock, so the poll thread can run group_callback.
    GroupSlot& slot = *registration.slot;
    std::unique_lock lock(slot.mutex);
    // Other states are passing ones and do not end the wait.
    const bool answered = slot.changed.wait_for(lock, kRegisterWait, [&] {
      return slot.state == AVAHI_ENTRY_GROUP_ESTABLISHED || slot.state == AVAHI_ENTRY_GROUP_COLLISION ||
             slot.state == AVAHI_ENTRY_GROUP_FAILURE;
    });
    if (answered && slot.state != AVAHI_ENTRY_GROUP_ESTABLISHED) {
      // A collision reports Avahi's collision error, and a failure reports the error number the
      // callback captured.
      const int status = slot.state == AVAHI_ENTRY_GROUP_COLLISION ? AVAHI_ERR_COLLISION : slot.error;
      // The slot mutex is released before withdraw takes the poll lock. The poll thread holds that
      // lock while group_callback takes the slot mutex, so holding both the other way round could
      // deadlock.
      lock.unlock();
      std::vector<Registration> failed;
      failed.push_back(std::move(registration));
      withdraw(failed);
      error = fmt::format("DNS_SD_REGISTER_STATUS:{}", status);
      continue;
    }
    // On time-out the registration is kept and counted as made, though its group may still fail
    // later unseen.
    if (!answered) log().warn("DNS-SD registration not confirmed in time; keeping it");
    lock.unlock();
    made.push_back(std::move(registration));
  }
  if (made.empty()) return std::unexpected(error);
  // shared_from_this works because make_avahi_dns_sd always creates the object inside a
  // shared_ptr.
  return std::make_unique<AvahiAdvertisement>(shared_from_this(), std::move(made));
}

std::expected<std::unique_ptr<DnsSdBrowse>, std::string> AvahiDnsSd::browse() {
  if (poll_ == nullptr) return std::unexpected(fmt::format("DNS_SD_BROWSE_FAILED:{}", AVAHI_ERR_NO_MEMORY));
  // The session is made first so its context can be passed as callback data. On the failure
  // returns it is destroyed with the poll lock held, which is harmless only because browser_ is
  // still null.
  auto session = std::make_unique<AvahiBrowse>(shared_from_this(), std::make_unique<BrowseContext>());
  PollLock lock(poll_);
  AvahiClient* const c = client();
  // client_error_ is Avahi's reason the last client could not be made.
  if (c == nullptr) return std::unexpected(fmt::format("DNS_SD_BROWSE_FAILED:{}", client_error_));
  AvahiServiceBrowser* const browser =
      avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kDnsSdServiceType, nullptr,
                                AvahiLookupFlags(0), browse_callback, session->context());
  if (browser == nullptr)
    return std::unexpected(fmt::format("DNS_SD_BROWSE_FAILED:{}", avahi_client_errno(c)));
  session->start(browser, generation_);
  return session;
}

std::optional<DnsSdResolved> AvahiDnsSd::resolve(const std::string& instance_name,
                                                 std::chrono::milliseconds limit) {
  if (poll_ == nullptr) return std::nullopt;
  // The context lives on the heap, so its address stays fixed for the callback until the resolver
  // is freed.
  auto context = std::make_unique<ResolveContext>();
  AvahiServiceResolver* resolver = nullptr;
  std::uint64_t generation = 0;
  {
    PollLock lock(poll_);
    AvahiClient* const c = client();
    if (c == nullptr) return std::nullopt;
    resolver = avahi_service_resolver_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, instance_name.c_str(),
                                          kDnsSdServiceType, nullptr, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                          resolve_callback, context.get());
    if (resolver == nullptr) return std::nullopt;
    generation = generation_;
  }
  std::optional<DnsSdResolved> answer;
  {
    std::unique_lock lock(context->mutex);
    // Ends at the first callback or after limit; on time-out answer is still empty.
    context->changed.wait_for(lock, limit, [&] { return context->done; });
    answer = std::move(context->answer);
    // done is set even after a time-out, so a callback that fires before the resolver is freed
    // below drops its answer.
    context->done = true;
  }
  // Freed before the context, so that no late answer can reach a freed context.
  PollLock lock(poll_);
  // A client that has since been replaced has already freed this resolver.
  if (generation == generation_) avahi_service_resolver_free(resolver);
  return answer;
}

}  // namespace

// Nothing contacts the daemon here; the first advertise, browse or resolve makes the client.
std::shared_ptr<DnsSd> make_avahi_dns_sd() {
  return std::make_shared<AvahiDnsSd>();
}

}  // namespace hub_core::platform
