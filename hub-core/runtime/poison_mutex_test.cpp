#include "hub-core/runtime/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace hub_core::runtime {
namespace {

TEST(PoisonMutex, OnlyAnAbnormalEndWhileHeldPoisons) {
  PoisonMutex<std::string> store("rows");

  // An operation that returns (also with an error of its own) leaves it clean.
  {
    auto guard = store.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->append("+1");
  }
  EXPECT_FALSE(store.poisoned());

  // An exception thrown and caught inside the held section does not count.
  {
    auto guard = store.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(store.poisoned());

  // An exception unwinding through the holder does.
  try {
    auto guard = store.lock();
    (*guard)->append("+half");
    throw std::runtime_error("fault mid-transaction");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(store.poisoned());

  EXPECT_FALSE(store.lock().has_value());
  EXPECT_FALSE(store.lock().has_value()) << "stays poisoned";
  auto through = store.lock_through();
  EXPECT_EQ(*through, "rows+1+half");
}

TEST(PoisonMutex, GuardTakenWhileAnotherExceptionUnwindsStillJudgesItsOwnEnd) {
  PoisonMutex<int> store(0);
  struct LocksInDestructor {
    PoisonMutex<int>& store;
    ~LocksInDestructor() {
      auto guard = store.lock();
      if (guard) ++**guard;
    }
  };
  try {
    LocksInDestructor cleanup{store};
    throw std::runtime_error("outer");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(store.poisoned());
  EXPECT_EQ(*store.lock_through(), 1);
}

}  // namespace
}  // namespace hub_core::runtime
