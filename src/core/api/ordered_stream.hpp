// OrderedStream<T>: the per-page results of a document (laid-out pages, tables), yielded in a
// given page order while later pages are still being worked on. The page stream and the table
// stream are two instances of it.
//
// Threads: the consumer owns the stream; one detached background thread per stream, joined by
// threads of the stream's own once its grace period has passed (never the process-wide
// helpers, which a stream waiting on its reader would keep from every other call), takes page
// positions from a shared counter, runs the job on the page and sends the result through a
// bounded channel. The stream keeps early arrivals aside
// until their turn. Dropping the stream sets the cancel flag and closes the channel; it never
// waits for a worker, so it is safe with any lock held. Workers stop before taking another page
// and drop a result finished after the flag was set; whatever the job holds (the document)
// lives until the background thread has let go of it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/channel.hpp"
#include "api/fork_handlers.hpp"
#include "api/worker_pool.hpp"
#include "arena/page_arena.hpp"
#include "error/pdf_error.hpp"
#include "limits.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

// Results a stream's workers may have sent and the consumer not yet taken.
inline constexpr std::size_t kPageStreamChannelCapacity = 50;

namespace detail {

// The bytes of the results finished and not yet taken by the consumer (in the channel or kept
// aside until their turn). A worker with a finished result waits while that would pass the
// bound, unless nothing is held or its result is the one the consumer needs next, so the
// stream always moves on.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  // False when the budget was closed meanwhile.
  bool acquire(std::size_t position, std::size_t bytes) {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] {
      return closed_ || held_ == 0 || held_ + bytes <= limit_ || position <= next_position_;
    });
    if (closed_) return false;
    held_ += bytes;
    return true;
  }
  // The consumer took a result of `bytes` and now needs the one at `next_position`.
  void release(std::size_t bytes, std::size_t next_position) {
    {
      std::lock_guard lock(mu_);
      held_ -= bytes < held_ ? bytes : held_;
      next_position_ = next_position;
    }
    freed_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    freed_.notify_all();
  }
  std::size_t held() const {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::size_t held_ = 0;
  std::size_t next_position_ = 0;
  bool closed_ = false;
};

// The cancel flags of the streams whose background thread is still running, so that process
// exit can stop them all.
// `close` closes the stream's channel, so that workers waiting to send wake and see the flag.
void register_live_stream(const std::shared_ptr<std::atomic<bool>>& flag,
                          std::function<void()> close);
void unregister_live_stream(const std::shared_ptr<std::atomic<bool>>& flag);
// The streams' part of the library's fork handlers (api/fork_handlers.hpp).
void live_streams_after_fork_in_child();
}  // namespace detail

template <typename T>
class OrderedStream {
 public:
  using Entry = std::pair<std::size_t, Result<T>>;
  // Runs the page at a document index with the worker's arena. Called concurrently from every
  // worker of a stream; it must be safe for that.
  using Job = std::function<Result<T>(PageArena& arena, std::size_t index)>;
  // The approximate heap bytes of a result, for the bound on what the stream holds; none:
  // results are bounded by count only.
  using Weigh = std::function<std::size_t(const T&)>;

  // Starts `threads` workers (at least 1) over `order` (document page indexes, yielded in this
  // order). Fails when the stream's thread cannot be started: OutOfMemory when there was no
  // memory for it, else a DecodeError. Finished results not yet
  // taken are bounded by count and, with `weigh`, by `max_bytes`.
  static Result<OrderedStream> start(std::vector<std::size_t> order, std::size_t threads,
                                     Job job, Weigh weigh = {},
                                     std::size_t max_bytes = limits::kMaxStreamHeldBytes);

  OrderedStream(OrderedStream&&) noexcept = default;
  OrderedStream& operator=(OrderedStream&& o) noexcept;
  OrderedStream(const OrderedStream&) = delete;
  OrderedStream& operator=(const OrderedStream&) = delete;
  ~OrderedStream() { stop(); }

  // Blocks until the next page in order is done; gives its index with the result. Nothing once
  // every page has been yielded, after an error has been yielded, or when the workers ended
  // early (an OutOfMemory error for the first missing page when memory ran out).
  std::optional<Entry> next_entry() { return *next_entry_within(std::nullopt); }
  // As next_entry, giving up (returning nothing, with the stream unchanged for a later call)
  // when `timeout` passes without a result arriving.
  std::optional<std::optional<Entry>> next_entry_within(
      std::optional<std::chrono::milliseconds> timeout);
  std::optional<Result<T>> next() {
    std::optional<Entry> e = next_entry();
    if (!e) return std::nullopt;
    return std::move(e->second);
  }

  // The flag the workers poll; set by drop, by an error yielded, or by the owner.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  // Bytes of the finished results not yet taken, as weighed (for tests).
  std::size_t held_bytes() const { return budget_ ? budget_->held() : 0; }
  std::size_t len() const { return order_.size(); }

 private:
  OrderedStream() = default;
  void stop();

  std::shared_ptr<Channel<Entry>> rx_;
  std::vector<std::size_t> order_;
  std::size_t next_pos_ = 0;
  std::map<std::size_t, Result<T>> buffer_;
  bool done_ = false;
  bool failed_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_;
  // Set by a worker that ended early because memory ran out (before it closes the channel).
  std::shared_ptr<std::atomic<bool>> out_of_memory_;
  Weigh weigh_;
  std::shared_ptr<detail::ByteBudget> budget_;
};

namespace detail {

// Everything the background thread owns; dropped by it in one piece once every worker has
// returned, the sending end of the channel last.
template <typename T>
struct StreamWorkers {
  using Entry = typename OrderedStream<T>::Entry;

  std::vector<std::size_t> order;
  std::size_t threads = 1;
  typename OrderedStream<T>::Job job;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> out_of_memory;
  std::shared_ptr<Channel<Entry>> tx;
  typename OrderedStream<T>::Weigh weigh;
  std::shared_ptr<ByteBudget> budget;
  std::atomic<std::size_t> next_index{0};

  // A page the background thread finished alone and kept back from the full channel.
  std::optional<Entry> held;

  // Takes pages until none is left or the stream is cancelled. With a deadline (the background
  // thread alone), also stops once it has passed with pages left, or when a finished page finds
  // the channel full (kept in `held`): then true, and the other workers are due.
  bool work(PageArena& arena, std::optional<std::chrono::steady_clock::time_point> until) {
    for (;;) {
      if (cancel->load(std::memory_order_relaxed)) return false;
      if (detail::process_ending()) return false;
      if (until && std::chrono::steady_clock::now() >= *until) return pages_left();
      const std::size_t i = next_index.fetch_add(1, std::memory_order_relaxed);
      if (i >= order.size()) return false;
      const std::size_t idx = order[i];
      Entry entry{idx, run_job(arena, idx)};
      if (cancel->load(std::memory_order_relaxed)) return false;
      if (weigh && entry.second && !budget->acquire(i, weigh(*entry.second))) return false;
      if (until && tx->full()) {
        held.emplace(std::move(entry));
        return true;
      }
      if (!send(std::move(entry))) return false;
    }
  }

  bool send(Entry entry) {
    if (tx->send(std::move(entry))) return true;
    cancel->store(true, std::memory_order_relaxed);
    return false;
  }

  // A C++ exception (memory exhaustion) must not leave a detached thread: it becomes the
  // page's error.
  Result<T> run_job(PageArena& arena, std::size_t idx) {
    try {
      return job(arena, idx);
    } catch (const std::bad_alloc&) {
      return fail(PdfError::out_of_memory("while working on page " + std::to_string(idx + 1)));
    } catch (const std::exception& e) {
      return fail(PdfError::decode_error(e.what()));
    }
  }

  // The background thread's loop: it works alone for the helpers' grace period, so that a
  // short document starts no thread, then (or as soon as its reader falls behind) starts the
  // stream's other workers. They are the
  // stream's own threads, never the process-wide helpers: a stream nobody reads keeps its
  // workers waiting on the full channel, and shared helpers kept there would be missing from
  // every other call.
  static void run(std::unique_ptr<StreamWorkers> state) {
    touch_thread_state();
    bool more = false;  // pages were left when the grace period ended
    try {
      auto arena = std::make_unique<PageArena>();
      more = state->work(*arena, std::chrono::steady_clock::now() + kHelperGracePeriod);
      if (more) {
        std::vector<std::thread> others;
        others.reserve(state->threads);
        // Joined on every way out, an exception included: a joinable thread destroyed would
        // end the process.
        struct JoinOnExit {
          StreamWorkers& workers;
          std::vector<std::thread>& threads;
          ~JoinOnExit() {
            if (std::uncaught_exceptions() > 0)
              workers.cancel->store(true, std::memory_order_relaxed);
            for (auto& t : threads) t.join();
          }
        } join_on_exit{*state, others};
        for (std::size_t k = 1; k < state->threads && state->pages_left(); ++k) {
          if (!room_for_another_thread()) break;
          try {
            others.reserve(others.size() + 1);  // so that the started thread is never dropped
            others.push_back(start_thread([&state] { state->worker_main(); }));
          } catch (const std::system_error&) {
            break;  // fewer workers; the ones started still do every page
          }
        }
        std::optional<Entry> held = std::exchange(state->held, std::nullopt);
        if (!held || state->send(std::move(*held))) state->work(*arena, std::nullopt);
      }
    } catch (...) {
      // Out of memory outside a page (its page errors are sent as results): the stream ends
      // early, and the consumer is told why rather than seeing a short stream. This thread is
      // detached, so nothing may leave it.
      state->ended_early(std::current_exception());
    }
    unregister_live_stream(state->cancel);
    auto tx = std::move(state->tx);
    state.reset();
    tx->close();
    tx.reset();
    // The pages and arenas of the stream's threads are free now; give the memory back rather
    // than leave it in the allocator's per-thread arenas.
    if (more) release_free_memory();
  }

  bool pages_left() const {
    return !cancel->load(std::memory_order_relaxed) &&
           next_index.load(std::memory_order_relaxed) < order.size();
  }

  void worker_main() {
    touch_thread_state();
    try {
      auto arena = std::make_unique<PageArena>();
      work(*arena, std::nullopt);
    } catch (...) {
      ended_early(std::current_exception());
    }
  }

  // A worker left with an exception: the others stop, and running out of memory is kept for
  // the consumer, who would otherwise take the missing pages for a cancelled call.
  void ended_early(const std::exception_ptr& failure) noexcept {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      out_of_memory->store(true, std::memory_order_relaxed);
    } catch (...) {
    }
    cancel->store(true, std::memory_order_relaxed);
  }
};

}  // namespace detail

template <typename T>
Result<OrderedStream<T>> OrderedStream<T>::start(std::vector<std::size_t> order,
                                                 std::size_t threads, Job job, Weigh weigh,
                                                 std::size_t max_bytes) {
  OrderedStream stream;
  stream.rx_ = std::make_shared<Channel<Entry>>(kPageStreamChannelCapacity);
  stream.cancel_ = std::make_shared<std::atomic<bool>>(false);
  stream.out_of_memory_ = std::make_shared<std::atomic<bool>>(false);
  stream.order_ = order;
  stream.weigh_ = weigh;
  // Only a stream that weighs its pages has a byte bound to keep.
  if (weigh) stream.budget_ = std::make_shared<detail::ByteBudget>(max_bytes);
  if (order.empty()) {
    stream.rx_->close();
    stream.done_ = true;
    return stream;
  }
  auto state = std::make_unique<detail::StreamWorkers<T>>();
  state->order = std::move(order);
  state->threads = threads == 0 ? 1 : threads;
  if (state->threads > state->order.size()) state->threads = state->order.size();
  state->job = std::move(job);
  state->cancel = stream.cancel_;
  state->out_of_memory = stream.out_of_memory_;
  state->tx = stream.rx_;
  state->weigh = std::move(weigh);
  state->budget = stream.budget_;
  // Closing the budget too wakes workers waiting for the consumer to take bytes.
  detail::register_live_stream(stream.cancel_,
                               [weak = std::weak_ptr<Channel<Entry>>(stream.rx_),
                                weak_budget = std::weak_ptr<detail::ByteBudget>(stream.budget_)] {
                                 if (auto channel = weak.lock()) channel->close();
                                 if (auto budget = weak_budget.lock()) budget->close();
                               });
  try {
    start_thread(&detail::StreamWorkers<T>::run, std::move(state)).detach();
  } catch (const std::system_error& e) {
    detail::unregister_live_stream(stream.cancel_);
    // The thread's stack could not be mapped (pthread_create's EAGAIN): memory ran out, as it
    // does under an address-space limit.
    if (e.code() == std::errc::resource_unavailable_try_again)
      return fail(PdfError::out_of_memory("while starting the page workers"));
    return fail(PdfError::decode_error(e.what()));
  } catch (const std::bad_alloc&) {
    detail::unregister_live_stream(stream.cancel_);
    return fail(PdfError::out_of_memory("while starting the page workers"));
  }
  return stream;
}

template <typename T>
OrderedStream<T>& OrderedStream<T>::operator=(OrderedStream&& o) noexcept {
  if (this != &o) {
    stop();
    rx_ = std::move(o.rx_);
    order_ = std::move(o.order_);
    next_pos_ = o.next_pos_;
    buffer_ = std::move(o.buffer_);
    done_ = o.done_;
    failed_ = o.failed_;
    cancel_ = std::move(o.cancel_);
    out_of_memory_ = std::move(o.out_of_memory_);
    weigh_ = std::move(o.weigh_);
    budget_ = std::move(o.budget_);
  }
  return *this;
}

template <typename T>
void OrderedStream<T>::stop() {
  if (cancel_) cancel_->store(true, std::memory_order_relaxed);
  // Closing releases a worker blocked in a send or on the budget; nothing here waits for a
  // worker.
  if (rx_) rx_->close();
  if (budget_) budget_->close();
}

template <typename T>
std::optional<std::optional<typename OrderedStream<T>::Entry>> OrderedStream<T>::next_entry_within(
    std::optional<std::chrono::milliseconds> timeout) {
  if (failed_ || !rx_) return std::optional<Entry>();
  while (next_pos_ < order_.size()) {
    const std::size_t idx = order_[next_pos_];
    if (auto it = buffer_.find(idx); it != buffer_.end()) {
      Result<T> result = std::move(it->second);
      buffer_.erase(it);
      ++next_pos_;
      if (budget_) budget_->release(weigh_ && result ? weigh_(*result) : 0, next_pos_);
      if (!result) {
        failed_ = true;
        cancel_->store(true, std::memory_order_relaxed);
      }
      return Entry{idx, std::move(result)};
    }
    if (done_) break;
    std::optional<Entry> got;
    if (timeout) {
      if (rx_->receive_for(*timeout, got) == Channel<Entry>::Wait::Timeout) return std::nullopt;
    } else {
      got = rx_->receive();
    }
    if (!got) {
      done_ = true;
      continue;
    }
    buffer_.insert_or_assign(got->first, std::move(got->second));
  }
  // The workers ended before this page because memory ran out: that is the page's error.
  if (next_pos_ < order_.size() && out_of_memory_->load(std::memory_order_relaxed)) {
    failed_ = true;
    cancel_->store(true, std::memory_order_relaxed);
    return std::optional<Entry>(Entry{
        order_[next_pos_], fail(PdfError::out_of_memory("before page " +
                                                        std::to_string(order_[next_pos_] + 1)))});
  }
  return std::optional<Entry>();
}

}  // namespace quarnel
