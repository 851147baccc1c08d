// Cancellation of a long call. Whoever starts the work (the Python layer, on Ctrl-C) holds a
// CancelToken and makes it current on the thread that runs the call; the page runners read it
// there, before their workers start, and the workers check it between pages: once it is set no
// new page starts, the pages in progress finish, and the call fails with "cancelled".
#pragma once

#include <atomic>

#include "error/pdf_error.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

class CancelToken {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

namespace detail {
inline QUARNEL_THREAD_LOCAL const CancelToken* current_cancel_token = nullptr;
}

// The token of the call running on this thread, or nullptr when it cannot be cancelled.
inline const CancelToken* current_cancel_token() { return detail::current_cancel_token; }

inline bool cancel_requested(const CancelToken* token) { return token != nullptr && token->requested(); }

inline PdfError cancelled_error() { return PdfError::decode_error("cancelled"); }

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
