#include "api/release_later.hpp"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "api/fork_handlers.hpp"
#include "api/worker_pool.hpp"
#include "utils/process_wide.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

namespace {

// Values waiting to be freed, newest first (the order does not matter), linked through a
// pointer of each holder so that handing one over never allocates.
struct ReleaseQueue {
  std::mutex mu;
  std::unique_ptr<detail::Releasable> head;
  bool running = false;  // a thread is freeing them
};

// Never destroyed: the release thread may still run while the process ends.
std::atomic<ReleaseQueue*> g_queue{nullptr};

ReleaseQueue& queue() { return process_wide(g_queue); }

// Frees what is queued until nothing is left, then gives the memory back and ends.
void release_all(ReleaseQueue* q) {
  touch_thread_state();
  for (;;) {
    std::unique_ptr<detail::Releasable> batch;
    {
      std::lock_guard lock(q->mu);
      batch = std::move(q->head);
      if (!batch) {
        q->running = false;
        break;
      }
    }
    while (batch) {
      std::unique_ptr<detail::Releasable> rest = std::move(batch->next);
      batch.reset();
      batch = std::move(rest);
    }
  }
  // The pieces freed here would otherwise stay with this thread's allocator arena.
  release_free_memory();
}

}  // namespace

namespace detail {

void release_erased(std::unique_ptr<Releasable> item) noexcept {
  if (process_ending()) return;  // freed here: the library's threads are stopping
  ReleaseQueue* made = nullptr;
  try {
    made = &queue();
  } catch (const std::bad_alloc&) {
    return;  // freed here
  }
  ReleaseQueue& q = *made;
  bool start = false;
  {
    std::lock_guard lock(q.mu);
    item->next = std::move(q.head);
    q.head = std::move(item);
    start = !std::exchange(q.running, true);
  }
  if (!start) return;
  if (room_for_another_thread()) {
    try {
      start_thread(release_all, &q).detach();
      return;
    } catch (...) {
    }
  }
  release_all(&q);
}

void releases_after_fork_in_child() { g_queue.store(nullptr, std::memory_order_relaxed); }

}  // namespace detail

}  // namespace quarnel
