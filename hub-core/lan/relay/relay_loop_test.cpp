/*
 * Drives the relay task against a fake cloud HTTP server and a real action journal on disk,
 * checking what each pass sends, how the journal's counts and the shared relay status end up, and
 * how the loop paces itself between passes. Each test appends actions for allowed till devices and
 * sets the fake cloud's replies, then either starts the loop on a strand of a two-thread
 * io_context or runs one pass to its end. The default waits are ten minutes long, so any pass seen
 * within the twenty-second polling limit was started by a backlog, a wake-up or a short back-off
 * the test chose. A sealer that can hold and fail one token unsealing lets a test act while a pass
 * is still running.
 */
#include "hub-core/lan/relay/relay_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace test;
using testing::FakeHttpReply;

// A hub id that only stays in its path segment when encoded.
const cloud::Credential kPaired{"Hub/1#x", "hub-secret", "Biz-1",
                                "Br-1",    "Front",      "2026-12-01T10:00:00.000Z"};
// The relay route the fake cloud answers on; every request of a pass is checked against it.
const std::string kPath = "/api/pos/hubs/Hub%2F1%23x/relay/actions";
// Used for both the idle interval and the default back-off, long enough that no test can pass by
// waiting one of them out.
constexpr auto kLong = 10min;

// The journal's sealer, which can hold one unsealing until the test lets it
// go and make it fail: a pass that finds nothing it can send, and lasts.
class GatedSealer final : public platform::SecretSealer {
 public:
  explicit GatedSealer(std::filesystem::path key) : inner_(std::move(key)) {}

  std::expected<platform::SealedBytes, std::string> protect(
      std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) const override {
    return inner_.protect(plain, entropy);
  }
  std::expected<platform::SealedBytes, std::string> unprotect(
      std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) const override {
    std::unique_lock lock(mutex_);
    // Only the first unsealing after arm() is held: it clears the flag, signals wait_entered,
    // blocks its pool thread until release() and then fails, while later calls go straight to the
    // key-file sealer.
    if (!armed_) return inner_.unprotect(blob, entropy);
    armed_ = false;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return std::unexpected(std::string("held by the test"));
  }

  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // Gives up after twenty seconds and returns false, so a pass that never unseals fails the test
    // instead of hanging it.
    return changed_.wait_for(lock, 20s, [&] { return entered_; });
  }
  // TearDown calls this too, so a pool thread still held in unprotect can return before the pool
  // is destroyed.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  platform::KeyFileSecretSealer inner_;
  // Mutable because unprotect is const yet must change the flags, always under this mutex.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool armed_ = false;
  mutable bool entered_ = false;
  bool released_ = false;
};

std::string device_id(int n) {
  char text[40];
  // The last twelve digits are n, zero-padded: device_id(7) gives
  // d0000000-0000-4000-8000-000000000007.
  std::snprintf(text, sizeof text, "d0000000-0000-4000-8000-%012d", n);
  return text;
}

std::string device_token(int n) {
  return "token-of-device-" + std::to_string(n);
}

// Action `k` (from 1) of device `d`: its own id, sequence k.
int action_number(int d, int k) {
  // Device 3, action 7 is 3007; numbers stay distinct while k is below 1000, which the 150 per
  // device used here keeps.
  return d * 1000 + k;
}

json::Value applied_entry(const std::string& id) {
  return json::Object::from_entries({{"actionId", id}, {"status", "applied"}});
}

// One entry per device, each applying every listed action.
std::string applied_reply(const std::vector<std::pair<std::string, std::vector<std::string>>>& devices) {
  // The reply lists one result per device, in the given order, each with ok true and an applied
  // entry per action id.
  json::Array results;
  for (const auto& [device, ids] : devices) {
    json::Array entries;
    for (const auto& id : ids) entries.push_back(applied_entry(id));
    results.push_back(json::Object::from_entries(
        {{"deviceId", device},
         {"ok", true},
         {"result", json::Object::from_entries({{"results", std::move(entries)}})}}));
  }
  std::string text;
  json::write_json_value(text, json::Object::from_entries({{"results", std::move(results)}}));
  return text;
}

class RelayLoopTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Times move only when a test sets them, so expected status times are format_utc_ms of the
  // clock's current value.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(start_ms);
  // Kept by the fixture so tests can arm it; the cloud credentials use a separate key file, so
  // only journal unsealing can be held.
  std::shared_ptr<GatedSealer> sealer_ = std::make_shared<GatedSealer>(dir_.path() / "keys" / "seal.key");
  ActionJournalHandle journal_;
  testing::FakeHttpServer cloud_;
  std::shared_ptr<cloud::CloudLink> link_;
  std::shared_ptr<RelayStatus> status_ = std::make_shared<RelayStatus>();
  std::shared_ptr<runtime::Notify> wake_ = std::make_shared<runtime::Notify>();
  // Starts false; each task subscribes its own receiver, and sending true is the stop its loop
  // watches for.
  runtime::ShutdownSender shutdown_{false};

  // Two threads run it from SetUp on; the work guard keeps run() from returning while no handler
  // is queued.
  asio::io_context io_{2};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  // Optional so TearDown can destroy the pool only after the io threads have joined, since every
  // task holds a raw pointer to it.
  std::optional<runtime::BlockingPool> pool_{std::in_place};

  void SetUp() override {
    auto opened =
        open_action_journal_with(dir_.path() / "data" / "lan.db", clock_, default_retention_ms, sealer_);
    ASSERT_TRUE(opened) << opened.error().display();
    journal_ = std::make_shared<ActionJournal>(std::move(*opened));
    link_ = make_link(cloud_.origin());
    // Pairs the shared link, so passes built by task() send unless a test swaps in another link.
    link_->set_credential(kPaired);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    // Releasing the sealer first frees any pool thread held in an unsealing; the stop ends running
    // loops, and dropping the guard and stopping the context lets both io threads return to be
    // joined before the pool goes.
    sealer_->release();
    shutdown_.send(true);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.reset();
  }

  std::shared_ptr<cloud::CloudLink> make_link(const std::string& origin) {
    auto store = std::make_shared<cloud::FileCredentialStore>(
        cloud::credential_file_path(dir_.path() / "data"),
        std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "keys" / "cloud.key"));
    auto link = cloud::new_cloud_link(origin, std::move(store));
    EXPECT_TRUE(link);
    return *link;
  }

  RelayTask task() {
    // Ten minutes for the idle wait and for the only back-off entry; at most 10 devices and 50
    // actions per device go into each pass.
    return RelayTask{
        .backoff = {kLong},
        .interval = kLong,
        .device_limit = 10,
        .action_limit = 50,
        .cloud = link_,
        .journal = journal_,
        .status = status_,
        .wake = wake_,
        .shutdown = shutdown_.subscribe(),
        .pool = &*pool_,
        .clock = clock_,
        .request_timeout = 20s,
    };
  }

  std::future<void> start(RelayTask task) {
    // Each loop runs on its own strand; the future becomes ready when run_relay_loop returns,
    // which ended() waits for.
    return asio::co_spawn(asio::make_strand(io_), run_relay_loop(std::move(task)), asio::use_future);
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    // Blocks the test thread on the future until the awaitable finishes on the io threads.
    return asio::co_spawn(asio::make_strand(io_), std::move(work), asio::use_future).get();
  }

  // Devices 1..n as tills, each with `per_device` actions; device d's oldest
  // action is older than device d+1's.
  void allow_and_append(int devices, int per_device) {
    std::vector<AllowedDevice> allowed;
    for (int d = 1; d <= devices; ++d)
      allowed.push_back({device_id(d), sha256_digest(device_token(d)), AllowedDeviceKind::Till});
    expect_ok(sync_allowed_devices(*journal_, allowed));
    for (int d = 1; d <= devices; ++d) {
      // Stamping device d at start_ms + d makes device 1's actions the oldest, which fixes the
      // batch order the first test checks.
      clock_->set_ms(start_ms + d);
      std::vector<QueuedAction> actions;
      for (int k = 1; k <= per_device; ++k)
        actions.push_back(queued(action_object(action_number(d, k), k, device_id(d))));
      expect_ok(append_actions(*journal_, device_id(d), device_token(d), actions));
    }
  }

  model::ActionCounts counts() { return expect_ok(count_actions_by_state(*journal_)); }

  static bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls every 5 ms and gives up after 20 s, returning false.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  static bool ended(std::future<void>& loop) { return loop.wait_for(20s) == std::future_status::ready; }
};

// The ids of each batch of a recorded request, by device.
std::vector<std::pair<std::string, std::vector<std::string>>> sent_batches(
    const testing::RecordedRequest& request) {
  std::vector<std::pair<std::string, std::vector<std::string>>> batches;
  auto body = json::parse_json(request.body);
  EXPECT_TRUE(body);
  if (!body) return batches;
  // Reads deviceId and the id of each action from every entry of the body's batches array, in the
  // order sent.
  for (const auto& batch : body->as_object().find("batches")->as_array()) {
    std::vector<std::string> ids;
    for (const auto& action : batch.as_object().find("actions")->as_array())
      ids.push_back(action.as_object().find("id")->as_string());
    batches.emplace_back(batch.as_object().find("deviceId")->as_string(), std::move(ids));
  }
  return batches;
}

TEST_F(RelayLoopTest, ABacklogDrainsInFullPassesBackToBack) {
  constexpr int kDevices = 10;
  constexpr int kPerDevice = 150;
  // 1500 actions in all; a pass takes 50 from each of the 10 devices, 500 per pass, so exactly
  // three passes drain them.
  allow_and_append(kDevices, kPerDevice);
  std::vector<std::pair<std::string, std::vector<std::string>>> everything;
  for (int d = 1; d <= kDevices; ++d) {
    std::vector<std::string> ids;
    for (int k = 1; k <= kPerDevice; ++k) ids.push_back(action_id(action_number(d, k)));
    everything.emplace_back(device_id(d), std::move(ids));
  }
  // The same reply, holding every id, answers all three passes.
  cloud_.set_reply(kPath, {.status = 200, .body = applied_reply(everything)});

  // With both waits ten minutes long, only passes that follow each other at
  // once can drain it in time.
  auto loop = start(task());
  ASSERT_TRUE(wait_until([&] { return counts().relayed == kDevices * kPerDevice; }));
  EXPECT_EQ(counts().on_hub, 0u);

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t pass = 0; pass < requests.size(); ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(requests[pass].target, kPath);
    const auto batches = sent_batches(requests[pass]);
    ASSERT_EQ(batches.size(), static_cast<std::size_t>(kDevices));
    for (int d = 1; d <= kDevices; ++d) {
      const auto& [device, ids] = batches[d - 1];
      EXPECT_EQ(device, device_id(d));
      const auto& all = everything[d - 1].second;
      // Pass p carries each device's actions 50p+1 through 50p+50 in order; pass 1, for example,
      // sends actions 51 to 100.
      const std::vector<std::string> expected(all.begin() + 50 * pass, all.begin() + 50 * (pass + 1));
      EXPECT_EQ(ids, expected);
    }
  }
  const std::string now = format_utc_ms(clock_->now_ms());
  // The manual clock last moved to start_ms + 10, so contact and settled times are both that
  // instant, with no error and no failures.
  EXPECT_EQ(status_->snapshot(), (model::RelayStatus{now, now, std::nullopt, 0}));

  shutdown_.send(true);
  EXPECT_TRUE(ended(loop));
  // No fourth request: with the backlog gone the loop sat in its ten-minute idle wait until the
  // stop.
  EXPECT_EQ(cloud_.requests().size(), 3u);
}

TEST_F(RelayLoopTest, AReplySettlingNothingIsNoProgressWhileTheWaitsGrow) {
  allow_and_append(1, 1);
  // A readable reply that settles nothing.
  cloud_.set_reply(kPath, {.status = 200, .body = R"({"results":[]})"});
  const std::vector<std::chrono::milliseconds> backoff{20ms, 300ms, 600ms};
  auto relay = task();
  relay.backoff = backoff;
  auto loop = start(std::move(relay));
  // Four requests give three gaps, one for each back-off entry.
  ASSERT_TRUE(wait_until([&] { return cloud_.requests().size() >= 4; }));
  shutdown_.send(true);
  ASSERT_TRUE(ended(loop));

  const auto requests = cloud_.requests();
  // A timer never ends early, so each gap is at least its wait.
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_GE(requests[i].received_at - requests[i - 1].received_at, backoff[i - 1]) << i;
  // After the growing waits the status shows a contact time, the RELAY_NO_PROGRESS code and a
  // count of one.
  EXPECT_EQ(status_->snapshot(),
            (model::RelayStatus{format_utc_ms(clock_->now_ms()), std::nullopt, "RELAY_NO_PROGRESS", 1}));
  EXPECT_EQ(counts().on_hub, 1u);
}

TEST_F(RelayLoopTest, FailedPassesCountUntilTheNextReadableReply) {
  allow_and_append(1, 1);
  cloud_.set_replies("POST", kPath, {{.status = 503, .body = "a"}, {.status = 500, .body = "b"}});
  auto relay = task();
  // The first failure waits 1 ms, the second ten minutes.
  relay.backoff = {1ms, kLong};
  auto loop = start(std::move(relay));
  ASSERT_TRUE(wait_until([&] { return status_->snapshot().consecutive_failures == 2; }));
  // Now in the long wait: nothing else happens until the stop.
  EXPECT_EQ(status_->snapshot(),
            (model::RelayStatus{std::nullopt, std::nullopt, "HUB_RELAY_FAILED:500:b", 2}));
  shutdown_.send(true);
  ASSERT_TRUE(ended(loop));
  EXPECT_EQ(cloud_.requests().size(), 2u);
  // The link's own contact status keeps the same code.
  EXPECT_EQ(link_->cloud_contact_status().last_error, "HUB_RELAY_FAILED:500:b");

  // The next start keeps the status until its first readable reply.
  cloud_.set_replies(
      "POST", kPath,
      {{.status = 200, .body = applied_reply({{device_id(1), {action_id(action_number(1, 1))}}})}});
  // A fresh sender, as the first already holds true.
  runtime::ShutdownSender second(false);
  relay = task();
  relay.shutdown = second.subscribe();
  auto next = start(std::move(relay));
  ASSERT_TRUE(wait_until([&] { return counts().relayed == 1; }));
  second.send(true);
  ASSERT_TRUE(ended(next));
  const std::string now = format_utc_ms(clock_->now_ms());
  // The first readable reply that settles clears the error and the count of two, and sets both
  // times.
  EXPECT_EQ(status_->snapshot(), (model::RelayStatus{now, now, std::nullopt, 0}));
}

TEST_F(RelayLoopTest, AWakeUpDuringAPassEndsTheNextIdleWait) {
  allow_and_append(1, 1);
  const std::string id = action_id(action_number(1, 1));
  cloud_.set_reply(kPath, {.status = 200, .body = applied_reply({{device_id(1), {id}}})});
  // The first pass cannot unseal the token, so it sends nothing; the wake-up
  // comes while it runs.
  sealer_->arm();
  auto loop = start(task());
  // The first pass is now inside its unsealing on a pool thread.
  ASSERT_TRUE(sealer_->wait_entered());
  wake_->notify_one();
  sealer_->release();

  ASSERT_TRUE(wait_until([&] { return counts().relayed == 1; }));
  const auto requests = cloud_.requests();
  // Only the second pass sends, since the first found no token it could use.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(sent_batches(requests[0]),
            (std::vector<std::pair<std::string, std::vector<std::string>>>{{device_id(1), {id}}}));
  shutdown_.send(true);
  EXPECT_TRUE(ended(loop));
}

TEST_F(RelayLoopTest, AStopDuringASettlingPassEndsTheTaskAfterIt) {
  allow_and_append(1, 2);
  const std::string first = action_id(action_number(1, 1));
  const std::string second = action_id(action_number(1, 2));
  cloud_.set_reply(
      kPath, {.status = 200, .body = applied_reply({{device_id(1), {first, second}}}), .head_delay = 300ms});
  auto relay = task();
  // One action per pass, so the second action would need a pass that never starts.
  relay.action_limit = 1;
  auto loop = start(std::move(relay));
  ASSERT_TRUE(wait_until([&] { return cloud_.requests().size() == 1; }));
  shutdown_.send(true);
  ASSERT_TRUE(ended(loop));

  EXPECT_EQ(cloud_.requests().size(), 1u);
  // The running pass finished and wrote its outcome, and no pass followed the stop.
  EXPECT_EQ(counts(), (model::ActionCounts{.on_hub = 1, .relayed = 1}));
  EXPECT_TRUE(status_->snapshot().last_settled_at);
}

TEST_F(RelayLoopTest, AStopDuringTheIdleWaitEndsTheTaskAndAWakeUpStartsAPass) {
  allow_and_append(1, 1);
  const std::string id = action_id(action_number(1, 1));
  cloud_.set_reply(kPath, {.status = 200, .body = applied_reply({{device_id(1), {id}}})});
  // A link with no credential: every pass sends nothing, so the loop goes straight to its idle
  // wait.
  auto unpaired = make_link(cloud_.origin());
  auto relay = task();
  relay.cloud = unpaired;
  auto idle = start(std::move(relay));
  shutdown_.send(true);
  ASSERT_TRUE(ended(idle));
  EXPECT_TRUE(cloud_.requests().empty());
  // No request and an untouched status: a pass with nothing to send records neither a contact nor
  // a failure.
  EXPECT_EQ(status_->snapshot(), model::RelayStatus{});

  // Paired while it waits: the wake-up, not the ten minutes, starts the pass.
  runtime::ShutdownSender second(false);
  relay = task();
  relay.cloud = unpaired;
  relay.shutdown = second.subscribe();
  auto loop = start(std::move(relay));
  // Waits until the loop is parked in its idle wait on the notify.
  ASSERT_TRUE(wait_until([&] { return wake_->waiting() == 1; }));
  unpaired->set_credential(kPaired);
  wake_->notify_one();
  ASSERT_TRUE(wait_until([&] { return counts().relayed == 1; }));
  second.send(true);
  EXPECT_TRUE(ended(loop));
}

TEST_F(RelayLoopTest, WithoutAUsableCredentialAPassSendsNothing) {
  allow_and_append(1, 1);
  auto never_paired = make_link(cloud_.origin());
  // Saved for another cloud: a link to this one starts unpaired.
  ASSERT_TRUE(make_link("https://other-cloud.example")->install_paired_credential(kPaired));
  const std::vector<std::pair<std::string, std::shared_ptr<cloud::CloudLink>>> links{
      {"never paired", never_paired},
      {"paired with another cloud", make_link(cloud_.origin())},
  };
  for (const auto& [name, link] : links) {
    SCOPED_TRACE(name);
    // Neither link holds a credential for this origin.
    ASSERT_FALSE(link->current_credential());
    auto relay = task();
    relay.cloud = link;
    const auto pass = run(run_relay_pass(relay));
    ASSERT_TRUE(pass);
    // Without a credential the pass succeeds with every count zero rather than failing.
    EXPECT_EQ(*pass, RelayPassSummary{});
  }
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(counts().on_hub, 1u);
}

TEST_F(RelayLoopTest, JournalFailuresEndThePassWithTheirTexts) {
  allow_and_append(1, 1);
  auto broken = open_action_journal_with(dir_.path() / "data" / "lan.db", clock_, default_retention_ms,
                                         std::make_shared<ThrowingSealer>());
  ASSERT_TRUE(broken) << broken.error().display();
  auto relay = task();
  relay.journal = std::make_shared<ActionJournal>(std::move(*broken));
  // The sealer's throw ends the job; it also poisons the journal's lock.
  for (const std::string expected : {"RELAY_TASK_FAILED", "ACTION_JOURNAL_LOCK_POISONED"}) {
    // Each pass ends with its error before any request is made.
    const auto pass = run(run_relay_pass(relay));
    ASSERT_FALSE(pass);
    EXPECT_EQ(relay_error_text(pass.error()), expected);
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace hub_core::lan
