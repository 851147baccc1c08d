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
//
// Memory running out is not the end of the pages: the page it took (a page's OutOfMemory error,
// workers that stopped for it, or the consumer's own bookkeeping failing) is handed out as an
// OutOfMemory error, and the next call hands out that page again and then the rest. For that
// the workers of the moment are stopped and a new set (a generation) starts on the pages not
// yet finished; what the old set finished is kept.
#pragma once

#include <algorithm>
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
// How long an owner that gathers results sleeps for a batch before it takes what came.
inline constexpr std::chrono::microseconds kPageStreamGatherWait{1000};

namespace detail {

// The bytes of the results finished and not yet taken by the consumer (in the channel or kept
// aside until their turn). A worker with a finished result waits while that would pass the
// bound, unless nothing is held or its result is the one the consumer needs next, so the
// stream always moves on.
class ByteBudget {
 public:
  // `held` bytes are already held (results finished before) and the consumer needs the result
  // at `next_position`.
  explicit ByteBudget(std::size_t limit, std::size_t held = 0, std::size_t next_position = 0)
      : limit_(limit), held_(held), next_position_(next_position) {}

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
  std::size_t held_;
  std::size_t next_position_;
  bool closed_ = false;
};

inline bool is_out_of_memory(const PdfError& e) { return e.kind() == PdfError::Kind::OutOfMemory; }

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
  // every page has been yielded, after an error other than OutOfMemory has been yielded, or
  // when the workers stopped early for another reason (cancelled, the process ending). After
  // an OutOfMemory error the next call gives the same page again.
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

  // The owner takes every result and none of them soon (a stream drained to a list): the wait for
  // the next one sleeps while a batch of results is still being made.
  void set_gathering(bool on) { gathering_ = on; }

  // The flag the workers poll; set by drop, by an error yielded, or by the owner.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  // Bytes of the finished results not yet taken, as weighed (for tests).
  std::size_t held_bytes() const { return budget_ ? budget_->held() : 0; }
  std::size_t len() const { return order_.size(); }
  // Sets of workers started so far (for tests): one, plus one per page handed out again.
  std::size_t generations() const { return generations_; }

 private:
  OrderedStream() = default;
  void stop();
  // Stops the workers of the moment (not the stream) and keeps what they finished.
  void stop_generation() noexcept;
  // Starts workers on the pages from next_pos_ on that are not kept already; throws when there
  // is no memory or thread for them.
  void start_generation();
  std::optional<std::optional<Entry>> take_within(std::optional<std::chrono::milliseconds> timeout);
  // The page needed next, as an OutOfMemory error, made again by the next call. Its text is
  // left out when there is no memory for it.
  std::optional<std::optional<Entry>> out_of_memory_now() noexcept {
    redo_ = true;
    const std::size_t idx = order_[next_pos_];
    PdfError error = PdfError::out_of_memory({});
    try {
      error = PdfError::out_of_memory("before page " + std::to_string(idx + 1));
    } catch (const std::bad_alloc&) {
    }
    return std::optional<Entry>(Entry{idx, fail(std::move(error))});
  }

  std::vector<std::size_t> order_;
  std::size_t next_pos_ = 0;
  std::map<std::size_t, Result<T>> buffer_;
  bool failed_ = false;
  // The stream's own flag: set by the owner, by drop, and by an error yielded.
  std::shared_ptr<std::atomic<bool>> cancel_;
  Job job_;
  std::size_t threads_ = 1;
  Weigh weigh_;
  std::size_t max_bytes_ = 0;
  // The page handed out last was an OutOfMemory error: new workers make it and the rest.
  bool redo_ = false;
  std::size_t generations_ = 0;
  bool gathering_ = false;
  // The workers of the moment: their channel, their own stop flag, the flag one of them sets
  // when it ended early because memory ran out (before it closes the channel), their byte bound,
  // and whether their channel was found closed and drained.
  std::shared_ptr<Channel<Entry>> rx_;
  std::shared_ptr<std::atomic<bool>> halt_;
  std::shared_ptr<std::atomic<bool>> out_of_memory_;
  std::shared_ptr<detail::ByteBudget> budget_;
  bool done_ = false;
};

namespace detail {

// Everything the background thread owns; dropped by it in one piece once every worker has
// returned, the sending end of the channel last.
template <typename T>
struct StreamWorkers {
  using Entry = typename OrderedStream<T>::Entry;

  std::vector<std::size_t> order;
  // The positions in `order` this set works on, in order.
  std::vector<std::size_t> todo;
  std::size_t threads = 1;
  typename OrderedStream<T>::Job job;
  std::shared_ptr<std::atomic<bool>> cancel;  // the stream's
  std::shared_ptr<std::atomic<bool>> halt;    // this set's
  std::shared_ptr<std::atomic<bool>> out_of_memory;
  std::shared_ptr<Channel<Entry>> tx;
  typename OrderedStream<T>::Weigh weigh;
  std::shared_ptr<ByteBudget> budget;
  std::atomic<std::size_t> next_index{0};

  // A page the background thread finished alone and kept back from the full channel.
  std::optional<Entry> held;

  bool stopped() const {
    return cancel->load(std::memory_order_relaxed) || halt->load(std::memory_order_relaxed);
  }

  // Takes pages until none is left or the stream is cancelled. With a deadline (the background
  // thread alone), also stops once it has passed with pages left, or when a finished page finds
  // the channel full (kept in `held`): then true, and the other workers are due.
  bool work(PageArena& arena, std::optional<std::chrono::steady_clock::time_point> until) {
    for (;;) {
      if (stopped()) return false;
      if (detail::process_ending()) return false;
      if (until && std::chrono::steady_clock::now() >= *until) return pages_left();
      const std::size_t k = next_index.fetch_add(1, std::memory_order_relaxed);
      if (k >= todo.size()) return false;
      const std::size_t i = todo[k];
      const std::size_t idx = order[i];
      Entry entry{idx, run_job(arena, idx)};
      if (stopped()) return false;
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
    halt->store(true, std::memory_order_relaxed);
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
        // Joined on every way out, an exception included: a joinable thread destroyed would
        // end the process.
        struct JoinOnExit {
          StreamWorkers& workers;
          std::vector<std::thread>& threads;
          ~JoinOnExit() {
            if (std::uncaught_exceptions() > 0)
              workers.halt->store(true, std::memory_order_relaxed);
            for (auto& t : threads) t.join();
          }
        } join_on_exit{*state, others};
        for (std::size_t k = 1; k < state->threads && state->pages_left(); ++k) {
          if (!room_for_another_thread()) break;
          // A thread that cannot be started (no memory for it or its stack) leaves fewer
          // workers; the ones started still do every page.
          try {
            others.reserve(others.size() + 1);  // so that the started thread is never dropped
            others.push_back(start_thread([&state] { state->worker_main(); }));
          } catch (const std::system_error&) {
            break;
          } catch (const std::bad_alloc&) {
            break;
          }
        }
        std::optional<Entry> held = std::exchange(state->held, std::nullopt);
        if (!held || state->send(std::move(*held))) state->work(*arena, std::nullopt);
      }
    } catch (...) {
      // Out of memory outside a page (its page errors are sent as results): the consumer is
      // told, and starts new workers for the page it needs. This thread is detached, so
      // nothing may leave it.
      state->ended_early(std::current_exception());
    }
    unregister_live_stream(state->halt);
    auto tx = std::move(state->tx);
    state.reset();
    tx->close();
    tx.reset();
    // The pages and arenas of the stream's threads are free now; give the memory back rather
    // than leave it in the allocator's per-thread arenas.
    if (more) release_free_memory();
  }

  bool pages_left() const {
    return !stopped() && next_index.load(std::memory_order_relaxed) < todo.size();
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

  // A worker left with an exception: the others of this set stop, and running out of memory
  // is kept for the consumer, who would otherwise take the missing pages for a cancelled call.
  void ended_early(const std::exception_ptr& failure) noexcept {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      out_of_memory->store(true, std::memory_order_relaxed);
    } catch (...) {
    }
    halt->store(true, std::memory_order_relaxed);
  }
};

}  // namespace detail

template <typename T>
Result<OrderedStream<T>> OrderedStream<T>::start(std::vector<std::size_t> order,
                                                 std::size_t threads, Job job, Weigh weigh,
                                                 std::size_t max_bytes) {
  OrderedStream stream;
  stream.cancel_ = std::make_shared<std::atomic<bool>>(false);
  stream.order_ = std::move(order);
  stream.job_ = std::move(job);
  stream.threads_ = threads == 0 ? 1 : threads;
  stream.weigh_ = std::move(weigh);
  stream.max_bytes_ = max_bytes;
  if (stream.order_.empty()) {
    stream.rx_ = std::make_shared<Channel<Entry>>(1);
    stream.rx_->close();
    stream.done_ = true;
    return stream;
  }
  try {
    stream.start_generation();
  } catch (const std::system_error& e) {
    // The thread's stack could not be mapped (pthread_create's EAGAIN): memory ran out, as it
    // does under an address-space limit.
    if (e.code() == std::errc::resource_unavailable_try_again)
      return fail(PdfError::out_of_memory("while starting the page workers"));
    return fail(PdfError::decode_error(e.what()));
  } catch (const std::bad_alloc&) {
    return fail(PdfError::out_of_memory("while starting the page workers"));
  }
  return stream;
}

template <typename T>
void OrderedStream<T>::start_generation() {
  auto state = std::make_unique<detail::StreamWorkers<T>>();
  state->order = order_;
  state->todo.reserve(order_.size() - next_pos_);
  for (std::size_t i = next_pos_; i < order_.size(); ++i)
    if (!buffer_.contains(order_[i])) state->todo.push_back(i);
  state->threads = std::min(threads_, std::max<std::size_t>(state->todo.size(), 1));
  state->job = job_;
  state->cancel = cancel_;
  state->halt = std::make_shared<std::atomic<bool>>(false);
  state->out_of_memory = std::make_shared<std::atomic<bool>>(false);
  state->tx = std::make_shared<Channel<Entry>>(kPageStreamChannelCapacity);
  state->weigh = weigh_;
  // Only a stream that weighs its pages has a byte bound to keep; what the last set finished
  // and the consumer has not taken counts against it.
  if (weigh_) {
    std::size_t held = 0;
    for (const auto& [idx, result] : buffer_)
      if (result) held += weigh_(*result);
    state->budget = std::make_shared<detail::ByteBudget>(max_bytes_, held, next_pos_);
  }
  // Closing the budget too wakes workers waiting for the consumer to take bytes.
  auto close = [weak = std::weak_ptr<Channel<Entry>>(state->tx),
                weak_budget = std::weak_ptr<detail::ByteBudget>(state->budget)] {
    if (auto channel = weak.lock()) channel->close();
    if (auto budget = weak_budget.lock()) budget->close();
  };
  std::shared_ptr<Channel<Entry>> rx = state->tx;
  std::shared_ptr<std::atomic<bool>> halt = state->halt;
  std::shared_ptr<std::atomic<bool>> out_of_memory = state->out_of_memory;
  std::shared_ptr<detail::ByteBudget> budget = state->budget;
  detail::register_live_stream(halt, std::move(close));
  try {
    start_thread(&detail::StreamWorkers<T>::run, std::move(state)).detach();
  } catch (...) {
    detail::unregister_live_stream(halt);
    throw;
  }
  // Nothing below allocates.
  rx_ = std::move(rx);
  halt_ = std::move(halt);
  out_of_memory_ = std::move(out_of_memory);
  budget_ = std::move(budget);
  done_ = false;
  ++generations_;
}

template <typename T>
void OrderedStream<T>::stop_generation() noexcept {
  if (!rx_) return;
  halt_->store(true, std::memory_order_relaxed);
  rx_->close();
  if (budget_) budget_->close();
  // What the set finished stays, as far as there is memory to keep it; the rest is made again.
  try {
    while (std::optional<Entry> got = rx_->receive())
      if (got->second) buffer_.insert_or_assign(got->first, std::move(got->second));
  } catch (const std::bad_alloc&) {
  }
  std::erase_if(buffer_, [](const auto& kept) {
    return !kept.second && detail::is_out_of_memory(kept.second.error());
  });
}

template <typename T>
OrderedStream<T>& OrderedStream<T>::operator=(OrderedStream&& o) noexcept {
  if (this != &o) {
    stop();
    order_ = std::move(o.order_);
    next_pos_ = o.next_pos_;
    buffer_ = std::move(o.buffer_);
    failed_ = o.failed_;
    cancel_ = std::move(o.cancel_);
    job_ = std::move(o.job_);
    threads_ = o.threads_;
    weigh_ = std::move(o.weigh_);
    max_bytes_ = o.max_bytes_;
    redo_ = o.redo_;
    generations_ = o.generations_;
    gathering_ = o.gathering_;
    rx_ = std::move(o.rx_);
    halt_ = std::move(o.halt_);
    out_of_memory_ = std::move(o.out_of_memory_);
    budget_ = std::move(o.budget_);
    done_ = o.done_;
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
  if (failed_ || !rx_ || next_pos_ >= order_.size()) return std::optional<Entry>();
  // Whatever fails for lack of memory here fails this call only: the page it needed is made
  // again for the next one.
  try {
    if (redo_) {
      stop_generation();
      start_generation();
      redo_ = false;
    }
    return take_within(timeout);
  } catch (const std::bad_alloc&) {
    return out_of_memory_now();
  } catch (const std::system_error&) {
    return out_of_memory_now();
  }
}

template <typename T>
std::optional<std::optional<typename OrderedStream<T>::Entry>> OrderedStream<T>::take_within(
    std::optional<std::chrono::milliseconds> timeout) {
  while (next_pos_ < order_.size()) {
    const std::size_t idx = order_[next_pos_];
    if (auto it = buffer_.find(idx); it != buffer_.end()) {
      Result<T> result = std::move(it->second);
      buffer_.erase(it);
      if (!result && detail::is_out_of_memory(result.error())) {
        redo_ = true;
        return Entry{idx, std::move(result)};
      }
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
    if (gathering_) {
      if (rx_->receive_gathered(timeout, threads_ * 2, kPageStreamGatherWait, got) ==
          Channel<Entry>::Wait::Timeout)
        return std::nullopt;
    } else if (timeout) {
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
  // The workers ended before this page because memory ran out: that is the page's error, and
  // new workers make it for the next call.
  if (next_pos_ < order_.size() && out_of_memory_->load(std::memory_order_relaxed))
    return out_of_memory_now();
  return std::optional<Entry>();
}

}  // namespace quarnel
