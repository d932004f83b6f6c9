#include "apps/shell/core/shell_runtime.hpp"

namespace tavro_hub {

ShellRuntime::ShellRuntime(unsigned io_threads, std::size_t pool_threads)
    : pool_(std::in_place, pool_threads) {
  for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

ShellRuntime::~ShellRuntime() {
  pool_.reset();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace tavro_hub
