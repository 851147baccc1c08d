// A private pool of worker threads for one extraction call or one stream. Workers pull item
// positions from a shared atomic counter, so a slow page never holds up the others; results are
// tagged with their position by the caller and put back in order there.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace quarnel {

// Processors available to this process (its affinity mask); 1 when that cannot be determined.
std::size_t default_thread_count();

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads) : threads_(threads == 0 ? 1 : threads) {}
  std::size_t size() const { return threads_; }

  // Runs body(worker_state, i) for every i in [0, n), on up to size() threads, and returns when
  // all are done. Each worker makes its own state with make_state() once (a page arena, say)
  // and reuses it for all the items it takes; states are never shared between threads.
  // `stop` (optional) is polled before each item: once it is set, items not started are
  // skipped.
  template <typename MakeState, typename Body>
  void parallel_for(std::size_t n, MakeState make_state, Body body,
                    const std::atomic<bool>* stop = nullptr) {
    if (n == 0) return;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      auto state = make_state();
      for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
        std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= n) return;
        body(state, i);
      }
    };
    std::size_t count = threads_ < n ? threads_ : n;
    if (count == 1) {
      worker();
      return;
    }
    std::vector<std::jthread> workers;
    workers.reserve(count - 1);
    for (std::size_t t = 1; t < count; ++t) workers.emplace_back(worker);
    worker();  // the calling thread takes a share too
  }

 private:
  std::size_t threads_;
};

}  // namespace quarnel
