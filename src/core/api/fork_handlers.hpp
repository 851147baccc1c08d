// The library in a forked child.
//
// A child has only the thread that forked; every other thread of the parent, and whatever lock
// or half-done update it held, is copied without it. The library's fork handlers make the
// child's copy usable: the set of live documents is locked across the fork and each document's
// caches renewed in the child where a parent's thread held them; the helper threads, the live
// page streams and the pending memory-release requests of the parent are forgotten.
//
// No fork happens while a thread of the library is being started. The C library, as it starts a
// thread on a stack kept from an ended one, lets go of its list of stacks and only then frees
// the old thread's dynamic thread-local blocks; a child forked in that window counts the stack
// as free again with the freed blocks still recorded in it, and the child's next thread started
// there frees them a second time, corrupting the heap (an abort, or a crash, in a later call).
// So every thread of the library starts through start_thread, under a shared hold of a lock
// that the fork handlers hold exclusively across the fork.
//
// The handlers are registered once per process, by install_fork_handlers, before any thread
// of the library exists (the Python module does it when it is imported; a program using the
// core directly calls it early in main). Registering them later, from whichever thread gets
// there first, would leave a window in which a fork copies the registration half-done.
#pragma once

#include <thread>
#include <utility>

namespace quarnel {

// Registers the fork handlers; later calls do nothing.
void install_fork_handlers();

namespace detail {

// A shared hold of the thread-start lock for its lifetime.
class ThreadStartHold {
 public:
  ThreadStartHold();
  ~ThreadStartHold();
  ThreadStartHold(const ThreadStartHold&) = delete;
  ThreadStartHold& operator=(const ThreadStartHold&) = delete;
};

}  // namespace detail

// std::thread(args...), never overlapping a fork. Throws what std::thread throws.
template <typename... Args>
std::thread start_thread(Args&&... args) {
  detail::ThreadStartHold hold;
  return std::thread(std::forward<Args>(args)...);
}

}  // namespace quarnel
