#include "hub-core/runtime/blocking_pool.hpp"

namespace hub_core::runtime {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}

BlockingPool::~BlockingPool() {
  pool_.join();
}

}  // namespace hub_core::runtime
