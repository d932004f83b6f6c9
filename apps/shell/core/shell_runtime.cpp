/*
 * Starts the io threads on the shared context; teardown drains the pool, releases the work guard,
 * stops the context and joins the threads.
 */
#include "apps/shell/core/shell_runtime.hpp"

#include "hub-core/runtime/io_thread.hpp"

namespace tavro_hub {

ShellRuntime::ShellRuntime(unsigned io_threads, std::size_t pool_threads)
    : pool_(std::in_place, pool_threads) {
  for (unsigned i = 0; i < io_threads; ++i)
    threads_.emplace_back([this] { hub_core::runtime::run_io_thread(io_); });
}

ShellRuntime::~ShellRuntime() {
  pool_.reset();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace tavro_hub
