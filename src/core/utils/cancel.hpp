// Cancellation of a long call. Whoever starts the work (the Python layer, on Ctrl-C) holds a
// CancelToken and makes it current on the thread that runs the call; the page runners read it
// there, before their workers start, and the workers check it between pages: once it is set no
// new page starts, the pages in progress finish, and the call fails with "cancelled".
//
// The holder may also give the token a poll: a function that the calling thread, and only it,
// runs between its pages at most once per interval, to find out whether the call should stop
// (the Python layer looks for pending signals there). The call then needs no thread of its own
// to watch for Ctrl-C.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "error/pdf_error.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

class CancelToken {
 public:
  using Poll = void (*)(void* context);

  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

  // Runs `poll(context)` from poll_if_due() on the calling thread, every `interval` at most.
  void set_poll(Poll poll, void* context, std::chrono::milliseconds interval) {
    poll_ = poll;
    context_ = context;
    interval_ = interval;
    owner_ = std::this_thread::get_id();
    last_poll_ = std::chrono::steady_clock::now();
  }

  // Called between pages by any thread of the call; polls only on the thread that set the poll.
  void poll_if_due() const {
    if (poll_ == nullptr || std::this_thread::get_id() != owner_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < interval_) return;
    last_poll_ = now;
    poll_(context_);
  }

 private:
  std::atomic<bool> requested_{false};
  Poll poll_ = nullptr;
  void* context_ = nullptr;
  std::chrono::milliseconds interval_{0};
  std::thread::id owner_;
  mutable std::chrono::steady_clock::time_point last_poll_;  // touched by the owner only
};

namespace detail {
inline QUARNEL_THREAD_LOCAL const CancelToken* current_cancel_token = nullptr;
}

// The token of the call running on this thread, or nullptr when it cannot be cancelled.
inline const CancelToken* current_cancel_token() { return detail::current_cancel_token; }

// Whether the call should stop; on the thread that set the token's poll, polls first when due.
inline bool cancel_requested(const CancelToken* token) {
  if (token == nullptr) return false;
  token->poll_if_due();
  return token->requested();
}

inline PdfError cancelled_error() { return PdfError::cancelled(); }

// Makes `token` current on this thread for the scope's lifetime.
class ScopedCancelToken {
 public:
  explicit ScopedCancelToken(const CancelToken& token) : saved_(detail::current_cancel_token) {
    detail::current_cancel_token = &token;
  }
  ~ScopedCancelToken() { detail::current_cancel_token = saved_; }
  ScopedCancelToken(const ScopedCancelToken&) = delete;
  ScopedCancelToken& operator=(const ScopedCancelToken&) = delete;

 private:
  const CancelToken* saved_;
};

}  // namespace quarnel
