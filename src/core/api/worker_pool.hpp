// A private pool of worker threads for one extraction call or one stream. Workers pull item
// positions from a shared atomic counter, so a slow page never holds up the others; results are
// tagged with their position by the caller and put back in order there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/thread_state.hpp"

namespace quarnel {

// Processors available to this process (its affinity mask); 1 when that cannot be determined.
std::size_t default_thread_count();

// Under an address-space limit (RLIMIT_AS), whether one more thread's stack still leaves room
// for the thread's own bookkeeping; always true without a limit. The C library allocates a
// thread's share of the C++ runtime's thread-locals (the state of exceptions in flight) on first
// use and ends the process when that fails, so a thread is not started where it would.
bool room_for_another_thread();

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads) : threads_(threads == 0 ? 1 : threads) {}
  std::size_t size() const { return threads_; }

  // Runs body(worker_state, i) for every i in [0, n), on up to size() threads, and returns when
  // all are done. Each worker makes its own state with make_state() once (a page arena, say)
  // and reuses it for all the items it takes; states are never shared between threads.
  // `stop` (optional) is polled before each item: once it is set, items not started are
  // skipped.
  // An exception from make_state or body stops the other workers (no new item starts) and is
  // rethrown here once all have finished. A thread that cannot be started (no memory, a thread
  // limit) is not an error: the workers already running and the calling thread share the items.
  template <typename MakeState, typename Body>
  void parallel_for(std::size_t n, MakeState make_state, Body body,
                    const std::atomic<bool>* stop = nullptr) {
    if (n == 0) return;
    touch_thread_state();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mu;
    std::exception_ptr failure;
    // Threads start their items together, once all are started: a thread's own state is
    // allocated as it starts, and pages already running could leave it no memory.
    std::mutex start_mu;
    std::condition_variable start_cv;
    bool started = false;
    auto worker = [&] {
      touch_thread_state();
      {
        std::unique_lock lock(start_mu);
        start_cv.wait(lock, [&] { return started; });
      }
      // Nothing may leave a worker thread: the C++ runtime would end the process.
      try {
        auto state = make_state();
        for (;;) {
          if (failed.load(std::memory_order_relaxed)) return;
          if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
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
    std::size_t count = threads_ < n ? threads_ : n;
    {
      std::vector<std::jthread> workers;
      try {
        workers.reserve(count - 1);
        for (std::size_t t = 1; t < count && room_for_another_thread(); ++t)
          workers.emplace_back(worker);
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
      {
        std::lock_guard lock(start_mu);
        started = true;
      }
      start_cv.notify_all();
      worker();  // the calling thread takes a share too
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  std::size_t threads_;
};

}  // namespace quarnel
