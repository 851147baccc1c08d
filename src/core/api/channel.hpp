// A bounded multi-producer channel (mutex + two condition variables). Closing wakes every
// waiter: receivers drain what is queued and then get nothing; senders fail at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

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
    not_empty_.notify_one();
    return true;
  }

  // Blocks while empty. Nothing once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return value;
  }

  // As receive, waiting at most `timeout`: Timeout when nothing came meanwhile.
  enum class Wait { Value, Closed, Timeout };
  template <typename Rep, typename Period>
  Wait receive_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
    std::unique_lock lock(mu_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); }))
      return Wait::Timeout;
    if (queue_.empty()) return Wait::Closed;
    out.emplace(std::move(queue_.front()));
    queue_.pop_front();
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
  bool closed_ = false;
};

}  // namespace quarnel
