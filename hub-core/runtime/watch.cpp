#include "hub-core/runtime/watch.hpp"

namespace hub_core::runtime {

std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_watch() {
  return make_watch(false);
}

boost::asio::awaitable<void> wait_for_shutdown(ShutdownReceiver receiver) {
  while (!receiver.borrow_and_update()) {
    const bool open = co_await receiver.changed();
    if (!open) co_return;
  }
}

}  // namespace hub_core::runtime
