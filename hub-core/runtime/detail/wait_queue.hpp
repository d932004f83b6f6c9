// The suspended-coroutine queue under every primitive of runtime/.
//
// A waiter is one pending asynchronous operation: its completion handler, the
// handler's executor (kept busy while it waits) and its cancellation slot. An
// owner keeps its own state under `mutex` and queues, pops and completes
// waiters. Exactly one party takes a waiter out of the queue (a grant under the
// lock, or the waiter's cancellation), so each completes once. Completion is
// always posted to the waiter's executor, never run inline, so no handler runs
// under an owner's lock or inside a guard's destructor.
//
// Per-operation cancellation (a race lost in `||`) removes the waiter and
// completes it with `operation_aborted` and a default `T`. As with Asio's own
// operations, the cancelling side and the waiting coroutine must share an
// executor that runs one handler at a time (a strand, as `spawn_task` uses).
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hub_core::runtime::detail {

template <typename T>
class WaitQueue : public std::enable_shared_from_this<WaitQueue<T>> {
 public:
  using Signature = void(boost::system::error_code, T);
  using Handler = boost::asio::any_completion_handler<Signature>;

  struct Waiter {
    template <typename H>
    explicit Waiter(H&& h)
        : executor(boost::asio::prefer(boost::asio::get_associated_executor(h),
                                       boost::asio::execution::outstanding_work.tracked)),
          slot(boost::asio::get_associated_cancellation_slot(h)),
          handler(std::forward<H>(h)) {}

    boost::asio::any_io_executor executor;
    boost::asio::cancellation_slot slot;
    // Never assigned: Asio 1.81's move assignment of any_completion_handler recurses.
    Handler handler;
    typename std::list<std::shared_ptr<Waiter>>::iterator position;
    bool queued = false;
  };
  using WaiterPtr = std::shared_ptr<Waiter>;

  virtual ~WaitQueue() = default;

  // Wraps a completion handler; the waiter is not queued yet.
  template <typename H>
  static WaiterPtr make_waiter(H&& handler) {
    return std::make_shared<Waiter>(std::forward<H>(handler));
  }

  // Caller holds `mutex`.
  void enqueue(const WaiterPtr& waiter) {
    waiters_.push_back(waiter);
    waiter->position = std::prev(waiters_.end());
    waiter->queued = true;
    if (waiter->slot.is_connected()) {
      waiter->slot.assign([queue = this->weak_from_this(),
                           weak = std::weak_ptr<Waiter>(waiter)](boost::asio::cancellation_type) {
        if (auto owner = queue.lock()) owner->cancel(weak);
      });
    }
  }

  // Caller holds `mutex`. Null when nobody waits.
  WaiterPtr pop_front() {
    if (waiters_.empty()) return nullptr;
    WaiterPtr waiter = std::move(waiters_.front());
    waiters_.pop_front();
    waiter->queued = false;
    return waiter;
  }

  // Caller holds `mutex`.
  std::vector<WaiterPtr> take_all() {
    std::vector<WaiterPtr> all;
    while (auto waiter = pop_front()) all.push_back(std::move(waiter));
    return all;
  }

  // Caller holds `mutex`.
  std::size_t waiter_count() const { return waiters_.size(); }

  // Caller must not hold `mutex`: delivers the result on the waiter's executor.
  static void complete(WaiterPtr waiter, boost::system::error_code ec, T value) {
    // The waiter's tracked executor travels inside the posted function, so the
    // context stays busy until the handler has run and nothing here touches
    // the context after posting.
    auto target = boost::asio::prefer(waiter->executor, boost::asio::execution::outstanding_work.untracked);
    boost::asio::post(target, [waiter = std::move(waiter), ec, value = std::move(value)]() mutable {
      if (waiter->slot.is_connected()) waiter->slot.clear();
      Handler handler = std::move(waiter->handler);
      waiter->executor = {};
      std::move(handler)(ec, std::move(value));
    });
  }

  mutable std::mutex mutex;

 private:
  void cancel(const std::weak_ptr<Waiter>& weak) {
    WaiterPtr waiter = weak.lock();
    if (!waiter) return;
    {
      std::lock_guard lock(mutex);
      if (!waiter->queued) return;
      waiters_.erase(waiter->position);
      waiter->queued = false;
    }
    complete(std::move(waiter), boost::asio::error::operation_aborted, T{});
  }

  std::list<WaiterPtr> waiters_;
};

}  // namespace hub_core::runtime::detail
