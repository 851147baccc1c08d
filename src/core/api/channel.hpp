// A bounded multi-producer channel (mutex + two condition variables). Closing wakes every
// waiter: receivers drain what is queued and then get nothing; senders fail at once.
//
// A receiver that wants every value and none of them soon (a stream drained to a list) gathers:
// it sleeps until a batch waits, and senders wake it for the batch, not for each value. Woken for
// each value, the receiver of many small pages slept and woke once a page, three context switches
// a page on one core.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "utils/made_counts.hpp"

namespace quarnel {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Blocks while full. False when the channel is closed (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    const bool wake = queue_.size() >= wake_at_;
    // Woken under the lock, the receiver would run only to wait for it.
    lock.unlock();
    if (wake) not_empty_.notify_one();
    return true;
  }

  // Blocks while empty. Nothing once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    if (queue_.empty() && !closed_) count_made(MadeKind::StreamReceiverSleep);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return value;
  }

  // As receive, waiting at most `timeout`: Timeout when nothing came meanwhile.
  enum class Wait { Value, Closed, Timeout };
  template <typename Rep, typename Period>
  Wait receive_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
    std::unique_lock lock(mu_);
    if (queue_.empty() && !closed_) count_made(MadeKind::StreamReceiverSleep);
    if (!not_empty_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); }))
      return Wait::Timeout;
    if (queue_.empty()) return Wait::Closed;
    out.emplace(std::move(queue_.front()));
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return Wait::Value;
  }

  // As receive_for (no timeout: as long as it takes), for the channel's only receiver, which
  // wants a value but not at once: finding none, it sleeps until `batch` values wait, for at most
  // `gather`, and then takes what came; if nothing came it waits for the first value as
  // receive_for does. A sender held up elsewhere (a byte bound the receiver frees by taking)
  // costs the receiver `gather` at most.
  template <typename Rep, typename Period>
  Wait receive_gathered(std::optional<std::chrono::duration<Rep, Period>> timeout,
                        std::size_t batch, std::chrono::microseconds gather,
                        std::optional<T>& out) {
    std::unique_lock lock(mu_);
    if (!closed_ && queue_.empty()) {
      auto first = timeout ? std::min<std::chrono::nanoseconds>(gather, *timeout)
                           : std::chrono::nanoseconds(gather);
      wake_at_ = batch < capacity_ ? batch : capacity_;
      count_made(MadeKind::StreamReceiverSleep);
      not_empty_.wait_for(lock, first, [&] { return closed_ || queue_.size() >= wake_at_; });
      wake_at_ = 1;
      if (queue_.empty() && !closed_) {
        auto ready = [&] { return closed_ || !queue_.empty(); };
        count_made(MadeKind::StreamReceiverSleep);
        if (!timeout) {
          not_empty_.wait(lock, ready);
        } else if (!not_empty_.wait_for(
                       lock, std::chrono::nanoseconds(*timeout) - first, ready)) {
          return Wait::Timeout;
        }
      }
    }
    if (queue_.empty()) return Wait::Closed;
    out.emplace(std::move(queue_.front()));
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return Wait::Value;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Whether a send would wait now (a moment later it may not).
  bool full() const {
    std::lock_guard lock(mu_);
    return !closed_ && queue_.size() >= capacity_;
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  // The queue's length at which a send wakes the receiver: 1 but while it gathers.
  std::size_t wake_at_ = 1;
  bool closed_ = false;
};

}  // namespace quarnel
