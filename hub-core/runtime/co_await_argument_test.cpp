// The ways this code base hands a value to an awaited call, each checked to
// destroy the value exactly once. g++ 12 destroys some temporaries inside a
// co_await twice (blocking_pool.hpp says which and the form that avoids it);
// the sanitizer pass and a g++ build catch a slip here as a freed string and
// as a destructor run on an object already gone.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/testing/async_test.hpp"

namespace hub_core::runtime {
namespace {

namespace asio = boost::asio;
using hub_core::testing::AsyncRig;

// Every live Tracked by address; the pool's thread destroys some of them.
struct Ledger {
  std::mutex mutex;
  std::set<const void*> alive;
  int created = 0;
  int destroyed_twice = 0;
};
Ledger ledger;

class Tracked {
 public:
  Tracked() { enter(); }
  Tracked(const Tracked&) { enter(); }
  Tracked(Tracked&&) noexcept { enter(); }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) noexcept = default;
  ~Tracked() {
    std::lock_guard lock(ledger.mutex);
    if (ledger.alive.erase(this) == 0) ++ledger.destroyed_twice;
  }

 private:
  void enter() {
    std::lock_guard lock(ledger.mutex);
    ledger.alive.insert(this);
    ++ledger.created;
  }
};

// Shaped like the hub's configs: an aggregate owning heap memory.
struct Settings {
  std::string origin = std::string(64, 'o');
  std::vector<std::string> names = std::vector<std::string>(2, std::string(64, 'n'));
  Tracked tracked;
};

Settings make_settings() {
  return Settings{};
}

asio::awaitable<std::size_t> take(Settings settings) {
  co_return settings.origin.size() + settings.names.size();
}

using Starter = std::function<asio::awaitable<std::size_t>(Settings)>;

asio::awaitable<std::size_t> call_result_into_coroutine(BlockingPool&) {
  co_return co_await take(make_settings());
}

asio::awaitable<std::size_t> call_result_through_function(BlockingPool&) {
  const Starter starter = [](Settings settings) { return take(std::move(settings)); };
  co_return co_await starter(make_settings());
}

asio::awaitable<std::size_t> named_value_moved_in(BlockingPool&) {
  const Starter starter = [](Settings settings) { return take(std::move(settings)); };
  auto settings = make_settings();
  co_return co_await starter(std::move(settings));
}

asio::awaitable<std::size_t> named_job_moved_into_pool(BlockingPool& pool) {
  auto job = [settings = make_settings()] { return settings.origin.size() + settings.names.size(); };
  auto done = co_await pool.run(std::move(job));
  co_return done.value_or(0);
}

TEST(CoAwaitArgument, EveryFormInUseDestroysTheValueOnce) {
  struct Case {
    const char* name;
    asio::awaitable<std::size_t> (*form)(BlockingPool&);
  };
  const Case cases[] = {
      {"a call's result into a coroutine", call_result_into_coroutine},
      {"a call's result through a std::function", call_result_through_function},
      {"a named value moved in", named_value_moved_in},
      {"a named job moved into the pool", named_job_moved_into_pool},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(ledger.mutex);
      ledger.created = 0;
      ledger.destroyed_twice = 0;
    }
    AsyncRig rig;
    EXPECT_EQ(rig.run(c.form(rig.pool())), 66U) << c.name;
    std::lock_guard lock(ledger.mutex);
    EXPECT_GT(ledger.created, 0) << c.name;
    EXPECT_EQ(ledger.destroyed_twice, 0) << c.name;
    EXPECT_TRUE(ledger.alive.empty()) << c.name;
  }
}

}  // namespace
}  // namespace hub_core::runtime
