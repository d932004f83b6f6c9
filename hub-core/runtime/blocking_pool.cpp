#include "hub-core/runtime/blocking_pool.hpp"

#include <system_error>

namespace hub_core::runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_time_(idle_time) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Each thread drains the queue before it ends.
  ended_.wait(lock, [this] { return live_ == 0; });
  for (auto& thread : threads_) thread.join();
}

void BlockingPool::submit(std::move_only_function<void()> task) {
  std::unique_lock lock(mutex_);
  join_finished();
  queue_.push_back(std::move(task));
  if (queue_.size() <= waiting_) {
    wake_.notify_one();
    return;
  }
  if (live_ >= max_threads_ || stopping_) {
    if (live_ > 0) return;
    // Nobody is left to run it: dropping it answers its caller.
    auto dropped = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    return;
  }
  auto self = threads_.emplace(threads_.end());
  try {
    *self = std::thread([this, self] { work(self); });
    ++live_;
  } catch (const std::system_error&) {
    // Out of threads: one that is running takes the job when it is free.
    threads_.erase(self);
    if (live_ > 0) return;
    auto dropped = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
  }
}

void BlockingPool::work(Thread self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++waiting_;
      wake_.wait_for(lock, idle_time_, [this] { return !queue_.empty() || stopping_; });
      --waiting_;
    }
    if (queue_.empty()) {
      // Stopping, or idle for the idle time: joined by the next submit or by
      // the destructor.
      --live_;
      finished_.push_back(self);
      if (live_ == 0) ended_.notify_all();
      return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Jobs from `run` catch their own; a handler that throws loses only itself.
    }
    task = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

void BlockingPool::join_finished() {
  for (auto thread : finished_) {
    thread->join();
    threads_.erase(thread);
  }
  finished_.clear();
}

bool BlockingPool::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace hub_core::runtime
