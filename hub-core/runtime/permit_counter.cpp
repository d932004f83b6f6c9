#include "hub-core/runtime/permit_counter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hub-core/runtime/detail/wait_queue.hpp"

namespace hub_core::runtime {

namespace detail {

class PermitState : public WaitQueue<Permit> {
 public:
  explicit PermitState(std::size_t permits) : available_(permits) {}

  std::optional<Permit> try_take() {
    std::lock_guard lock(mutex);
    if (available_ == 0) return std::nullopt;
    --available_;
    return Permit(self());
  }

  template <typename Handler>
  void take_or_wait(Handler&& handler) {
    auto waiter = make_waiter(std::forward<Handler>(handler));
    std::unique_lock lock(mutex);
    if (available_ > 0) {
      --available_;
      lock.unlock();
      complete(std::move(waiter), {}, Permit(self()));
      return;
    }
    enqueue(waiter);
  }

  // A released permit goes to the oldest waiter before it counts as free.
  void give_back() {
    std::unique_lock lock(mutex);
    if (auto next = pop_front()) {
      lock.unlock();
      complete(std::move(next), {}, Permit(self()));
      return;
    }
    ++available_;
  }

  std::size_t available() const {
    std::lock_guard lock(mutex);
    return available_;
  }

  std::size_t waiting() const {
    std::lock_guard lock(mutex);
    return waiter_count();
  }

 private:
  std::shared_ptr<PermitState> self() { return std::static_pointer_cast<PermitState>(shared_from_this()); }

  std::size_t available_;
};

}  // namespace detail

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Permit::~Permit() {
  release();
}

void Permit::release() {
  if (auto state = std::move(state_)) state->give_back();
}

PermitCounter::PermitCounter(std::size_t permits) : state_(std::make_shared<detail::PermitState>(permits)) {}

boost::asio::awaitable<Permit> PermitCounter::acquire() {
  if (auto permit = state_->try_take()) co_return std::move(*permit);
  // Named and moved in (runtime/blocking_pool.hpp).
  auto initiation = [state = state_](auto handler) { state->take_or_wait(std::move(handler)); };
  Permit permit = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       detail::WaitQueue<Permit>::Signature>(
      std::move(initiation), boost::asio::use_awaitable);
  co_return permit;
}

std::optional<Permit> PermitCounter::try_acquire() {
  return state_->try_take();
}

std::size_t PermitCounter::available() const {
  return state_->available();
}

std::size_t PermitCounter::waiting() const {
  return state_->waiting();
}

}  // namespace hub_core::runtime
