// Parallel loops over item positions for the extraction drivers. Participants pull positions
// from a shared atomic counter, so a slow page never holds up the others; results are tagged
// with their position by the caller and put back in order there.
//
// The calling thread always takes part. Helper threads come from one process-wide set started
// on first need and kept for later calls, and they join a loop only once it has run for a short
// grace period: a small document is then done by the calling thread alone, with no thread
// started or woken on its behalf, while a long one gets its helpers after a delay that is
// negligible beside its length. The set is rebuilt in a process forked after it was started.
// When the process ends (stop_helper_threads), loops take no new item, so that no page runs on
// while the library's static data is destroyed, and the helpers are joined.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>

namespace quarnel {

// Processors available to this process (its affinity mask); 1 when that cannot be determined.
std::size_t default_thread_count();

// Under an address-space limit (RLIMIT_AS), whether one more thread's stack still leaves room
// for the thread's own bookkeeping; always true without a limit. The C library allocates a
// thread's share of the C++ runtime's thread-locals (the state of exceptions in flight) on first
// use and ends the process when that fails, so a thread is not started where it would.
bool room_for_another_thread();

// How long a loop runs on its calling thread alone before helpers join it. Waking a sleeping
// core costs tens to hundreds of microseconds (more under a hypervisor), so work shorter than
// this is done sooner without them.
inline constexpr std::chrono::microseconds kHelperGracePeriod{1500};

namespace detail {

// A non-owning reference to a callable `void()`, valid for the duration of one call.
class ParticipantRef {
 public:
  template <typename F>
  explicit ParticipantRef(F& f)
      : obj_(&f), call_([](void* o) { (*static_cast<F*>(o))(); }) {}
  void operator()() const { call_(obj_); }

 private:
  void* obj_;
  void (*call_)(void*);
};

// Runs `participant` on the calling thread and on up to `helpers` helper threads that join
// after `grace`; returns once every participant that started has returned. Helpers that could
// not be started (thread limits, memory) are simply missing.
void run_participants(std::size_t helpers, std::chrono::microseconds grace,
                      ParticipantRef participant);

}  // namespace detail

// Threads in the process-wide helper set right now (for tests).
std::size_t helper_thread_count();

// How often a caller waiting for its helpers looks at its call's cancel token.
inline constexpr std::chrono::milliseconds kCancelLookInterval{10};

// How long a helper waits without work before it gives its allocator memory back, and before
// a helper beyond the set's usual size (started while several calls ran at once) ends.
inline constexpr std::chrono::milliseconds kHelperIdleTimeout{1000};

// Hands the allocator's free memory back to the system, every thread's arena included: memory
// freed by threads that are idle or gone otherwise stays with their arenas. Calls made while
// one runs are folded into one more pass of the running one.
void release_free_memory();

// For the end of the process (called at exit, and earlier by an embedding interpreter as it
// finalizes): loops in progress take no new item and later loops none at all; idle helpers are
// joined, and those still inside a loop are waited for a short while, then left to the exit
// (one blocked on a page stream's reader never returns by itself). Loops cut short this way
// leave items unprocessed, which their callers see as unfilled results.
void stop_helper_threads();

namespace detail {
extern std::atomic<bool> g_process_ending;
// The helpers' part of the library's fork handlers (api/fork_handlers.hpp): a child forgets
// the inherited set (its threads are not there) and starts its own on first need.
void helpers_after_fork_in_child();
inline bool process_ending() { return g_process_ending.load(std::memory_order_relaxed); }
}  // namespace detail

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads,
                      std::chrono::microseconds grace = kHelperGracePeriod)
      : threads_(threads == 0 ? 1 : threads), grace_(grace) {}
  std::size_t size() const { return threads_; }

  // Runs body(worker_state, i) for every i in [0, n), on up to min(size(), n) threads, and
  // returns when all are done. Each participant makes its own state with make_state() once (a
  // page arena, say) and reuses it for all the items it takes; states are never shared between
  // threads. `stop` (optional) is polled before each item: once it is set, items not started
  // are skipped. An exception from make_state or body stops the other participants (no new
  // item starts) and is rethrown here once all have returned.
  template <typename MakeState, typename Body>
  void parallel_for(std::size_t n, MakeState make_state, Body body,
                    const std::atomic<bool>* stop = nullptr) {
    if (n == 0) return;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mu;
    std::exception_ptr failure;
    auto participant = [&] {
      // Late helpers find nothing left and leave without making a state.
      if (next.load(std::memory_order_relaxed) >= n) return;
      // Nothing may leave a helper thread: the C++ runtime would end the process.
      try {
        auto state = make_state();
        for (;;) {
          if (failed.load(std::memory_order_relaxed)) return;
          if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
          if (detail::process_ending()) return;
          std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= n) return;
          body(state, i);
        }
      } catch (...) {
        std::lock_guard lock(failure_mu);
        if (!failure) failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    };
    const std::size_t count = threads_ < n ? threads_ : n;
    if (count == 1) {
      participant();
    } else {
      detail::run_participants(count - 1, grace_, detail::ParticipantRef(participant));
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  std::size_t threads_;
  std::chrono::microseconds grace_;
};

}  // namespace quarnel
