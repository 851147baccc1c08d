// Letting go of a large result off the calling thread.
//
// A call stopped by Ctrl-C must raise at once, but what it had made by then (the laid-out pages
// of a long book) takes as long to free as a good part of the call itself: a second or more for
// thousands of pages. Such a result is handed here instead and freed by a thread of the library
// that runs only while there is something to free, so the caller returns at once, nothing
// leaks, and no thread is left idle afterwards.
//
// Only core values go here: a value that holds a Python object must be let go of with the
// interpreter lock. Where the thread cannot be started (thread limits, memory) or the process is
// ending, the value is freed on the calling thread, as it would have been.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace quarnel {

namespace detail {

struct Releasable {
  virtual ~Releasable() = default;
  std::unique_ptr<Releasable> next;  // the queue's link
};

// Frees `item` on the release thread, or here when that thread cannot run.
void release_erased(std::unique_ptr<Releasable> item) noexcept;

// The release queue's part of the library's fork handlers: a child forgets the parent's queue
// (its thread is not there) and starts its own on first need.
void releases_after_fork_in_child();

}  // namespace detail

// Frees `value` off the calling thread (pass it moved: a move is all the caller pays for).
template <typename T>
void release_later(T value) noexcept {
  struct Held final : detail::Releasable {
    explicit Held(T&& v) noexcept : value(std::move(v)) {}
    T value;
  };
  std::unique_ptr<detail::Releasable> held(new (std::nothrow) Held(std::move(value)));
  // Without the memory for the holder, the value is still here and is freed on return.
  if (held) detail::release_erased(std::move(held));
}

}  // namespace quarnel
