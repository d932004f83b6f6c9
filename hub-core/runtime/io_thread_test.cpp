/*
 * Runs run_io_thread on a thread and posts two throwing handlers and one that signals. It then
 * checks that the thread served on and that the two exceptions were logged.
 */
#include "hub-core/runtime/io_thread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <stdexcept>
#include <thread>

#include "hub-core/util/logging.hpp"

namespace hub_core::runtime {
namespace {

namespace asio = boost::asio;

TEST(IoThread, AThrowingHandlerIsLoggedAndTheThreadServesOn) {
  logging::LogCapture capture;
  asio::io_context io;
  // The guard keeps run from returning when the queue is briefly empty between posts.
  auto work = asio::make_work_guard(io);
  std::thread thread([&] { run_io_thread(io); });

  std::promise<void> served;
  asio::post(io, [] { throw std::length_error("field value too large"); });
  // A non-std exception reaches the catch-all, which logs the text "unknown".
  asio::post(io, [] { throw 42; });
  asio::post(io, [&] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Dropping the guard lets run return once the queue is drained, so the join ends.
  work.reset();
  thread.join();
  auto caught = capture.find("hub_core::runtime", "io thread caught an exception");
  ASSERT_EQ(caught.size(), 2u);
  EXPECT_EQ(caught[0].level, logging::Level::Error);
  EXPECT_EQ(caught[0].field_value("error"), "field value too large");
  EXPECT_EQ(caught[1].field_value("error"), "unknown");
}

}  // namespace
}  // namespace hub_core::runtime
