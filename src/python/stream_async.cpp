// The asynchronous page stream: extract_pages_async, extract_pages_async_from_document and the
// AsyncPageStream class they return, plus async_runtime_poc.
//
// Road of a page: the page stream's workers lay it out; a producer thread of this stream takes
// the results in page order and sends them into an async queue bounded at 50 results, blocking
// while it is full. Each `__anext__` makes a request (an asyncio future, async_runtime.hpp) and
// queues it; requests are served one at a time in the order they were made, and a result is
// matched to the first request as soon as both exist, whichever arrives last. The match is
// completed on the loop's thread, where the page becomes a Python LTPage (in O(1), its items are
// converted lazily).
//
// A page leaves the stream only when some code receives it. Each future `__anext__` hands out is
// resolved with its outcome whoever holds it (an await, a done callback, gather, wait); its first
// await cannot fail before it has begun (page_future_await), so `async for` and `await` never
// drop one for lack of memory. An outcome goes back to the stream once no code can ever receive
// it (page_future.hpp says who can): when the completion finds the future cancelled (a timeout)
// or held by the stream alone with nobody awaiting it and no callback of another kind on it, the
// result goes back to the front of the queue, whole; once set on the future, it comes back when
// an await of it is left by an exception (a cancel can reach the awaiting task after the page
// was set, before the task resumes) or when the last holder lets go of a future whose outcome
// nobody received. That is often after later pages were matched: asyncio drops the future of
// `anext(stream, None)` as a task cancelled before its first step lets go of it, or as the
// exception of a timeout goes. Such outcomes wait in the given-back store, each with its place
// among the stream's outcomes, and come before every page not yet set on a future: the store
// is served first, a request whose page is on its way takes an earlier one given back meanwhile
// (its own goes back in front), and a page is set on a future only once every earlier one is on
// a future too. Serving one request at a time keeps the pages in order across all this.
//
// The end comes only once every outcome was received or can never be: an outcome set on a
// future while a task was suspended awaiting it is in transit until that task has run, and
// the end waits for it (an await cancelled before it woke gives it back, and the request given
// the end takes it instead). From the end on, nothing is handed out: an outcome given back
// later, by code that held it past the end, is dropped.
//
// aclose() (and dropping the object) closes the receiving side: results waiting in the queue
// are dropped, a producer blocked on the full queue wakes and stops, and the page stream is
// cancelled, so that its workers end after the page they are on. The producer hands the freed
// memory back to the system as it ends.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <variant>

#include "api/fork_handlers.hpp"
#include "api/page_stream.hpp"
#include "api/worker_pool.hpp"
#include "async_runtime.hpp"
#include "binding.hpp"
#include "exit_hook.hpp"
#include "extract_args.hpp"
#include "fork_handlers.hpp"
#include "input.hpp"
#include "interruptible.hpp"
#include "layout_types.hpp"
#include "native_callable.hpp"
#include "owned_instance.hpp"
#include "page_future.hpp"
#include "registry.hpp"
#include "py_document.hpp"
#include "signature.hpp"
#include "stream_register.hpp"
#include "utils/process_wide.hpp"
#include "utils/thread_state.hpp"

namespace quarnel::python {

namespace {

// Results that may wait between the producer and the consumers: at most this many, and past
// the first one at most limits::kMaxStreamHeldBytes of pages.
constexpr std::size_t kAsyncChannelCapacity = 50;

std::size_t result_bytes(const Result<LTPage>& r) { return r ? approx_page_bytes(*r) : 0; }

struct StreamFlags {
  std::atomic<bool> done{false};    // this consumer has seen the end, a failure, or closed it
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> page_stream_cancel;  // the workers' flag

  // Stops the producer and the workers; the workers stop after the page they are on.
  void cancel_all() const {
    cancel->store(true, std::memory_order_relaxed);
    if (page_stream_cancel) page_stream_cancel->store(true, std::memory_order_relaxed);
  }
};

// The end of the pages, as a request's outcome.
struct End {};
// The producer ran out of memory taking the next page: that request fails with MemoryError,
// and the page goes to the request after it.
struct OutOfMemory {};
// The first outcome of the given-back store.
struct FromStore {};
using Outcome = std::variant<Result<LTPage>, End, OutOfMemory, FromStore>;

struct Receiver;
class AsyncQueue;

// Outcomes set on futures that no code received: an await left before receiving it, or a future
// whose last holder let go. Each keeps its place among the stream's outcomes, and they come
// before anything the queue still holds, the lowest place first. Guarded by the interpreter
// lock; owned only by the stream object and its futures' give-back function, so that the Python
// values are never dropped without the lock.
struct GivenBack {
  struct Entry {
    std::uint64_t order;  // the outcome's place among the stream's outcomes
    bool failed;
    py::object value;  // the page, or the failure's exception
  };
  // By ascending order. A list: its empty state allocates nothing, so that closing a stream
  // (aclose) swaps the entries out without allocating.
  std::list<Entry> entries;
  bool closed = false;
  std::weak_ptr<AsyncQueue> queue;  // counts the entries, to serve them first
  // The stream's futures' outcomes in transit, counted and held (page_future.hpp): set on a
  // future while a task was suspended awaiting it, neither received nor given back yet.
  py::object transit;

  void give(Entry entry);

  // The entry of that place is on a future now.
  std::optional<std::uint64_t> first() const {
    if (entries.empty()) return std::nullopt;
    return entries.front().order;
  }

  void taken(std::uint64_t order) {
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.order == order; });
    if (at != entries.end()) entries.erase(at);
  }
};

struct Request {
  std::shared_ptr<LoopFuture> future;
  std::shared_ptr<StreamFlags> flags;
  std::shared_ptr<Receiver> rx;
  // Where a page made for this request goes when it cannot be set on the future. Weak: the
  // request may go on a thread without the interpreter lock, which the store's Python values
  // need.
  std::weak_ptr<GivenBack> given_back;
  // Set under the queue's lock as the request leaves the waiting ones, before its completion
  // is handed on, with the outcome's place among the stream's outcomes.
  std::optional<Outcome> outcome;
  std::uint64_t order = 0;
  // The completion ran out of memory while failing the await, and fails it with MemoryError
  // when it runs again. Loop's thread only.
  bool failing = false;
  // Its page, still whole, goes back to the front of the queue once the completion is over (a
  // given-back entry: stays first in the store).
  bool page_back = false;
  // It is the one request on its way with a result, an entry of the store or the end: no other
  // is matched until its completion is over (delivered()).
  bool delivering = false;
};

class AsyncQueue : public std::enable_shared_from_this<AsyncQueue> {
 public:
  // Producer: blocks while full. False when the receiving side is closed. The result is moved
  // in only once it is queued: when that fails for lack of memory, the caller still has it.
  bool send(Result<LTPage>& result) {
    const std::size_t bytes = result_bytes(result);
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] {
      return receiver_closed_ ||
             (items_.size() + (returned_ ? 1 : 0) < kAsyncChannelCapacity &&
              (!has_item() || bytes_ + bytes <= limits::kMaxStreamHeldBytes));
    });
    if (receiver_closed_) return false;
    // Constructed in place once the queue has room for it, so that a failure leaves `result`.
    items_.emplace_back(sent_, std::move(result));
    ++sent_;
    bytes_ += bytes;
    match(lock);
    return true;
  }

  void close_sender() {
    std::unique_lock lock(mu_);
    sender_closed_ = true;
    match(lock);
  }

  // Producer: memory ran out taking or queueing the next result. Once the results queued
  // before it are received, the next request fails with MemoryError; returns once one has (true)
  // or the receiving side is closed (false), so that the producer then tries again.
  bool owe_failure() {
    std::unique_lock lock(mu_);
    owed_failure_ = true;
    match(lock);
    not_full_.wait(lock, [&] { return receiver_closed_ || !owed_failure_; });
    return !receiver_closed_;
  }

  // Results not yet received are dropped (outside the lock); waiting requests end. Allocates
  // nothing: it runs as the stream object is destroyed, where a failure could not be reported.
  void close_receiver() noexcept {
    std::list<Item> dropped;
    std::optional<Item> dropped_returned;
    {
      std::unique_lock lock(mu_);
      receiver_closed_ = true;
      dropped.swap(items_);
      dropped_returned.swap(returned_);
      bytes_ = 0;
      stored_ = 0;
      not_full_.notify_all();
      match(lock);
    }
  }

  // Interpreter lock held. Everything the request's completion needs is made here, where
  // running out of memory raises MemoryError to the caller: once a request leaves the waiting
  // ones, handing it its outcome allocates nothing, so no request is lost.
  void add(std::shared_ptr<Request> request) {
    prepare(*request);
    std::unique_lock lock(mu_);
    waiting_.push_back(std::move(request));
    match(lock);
  }

  // The request's future was cancelled: unless it already has its result, it takes none.
  void cancel(const std::shared_ptr<Request>& request) {
    std::lock_guard lock(mu_);
    std::erase(waiting_, request);
  }

  // Interpreter lock held: an entry went into the given-back store. It goes to the first request
  // that waits, ahead of every result not yet handed out. False once the stream has ended: the
  // entry is not to be handed out, since nothing comes after the end.
  bool stored() {
    std::unique_lock lock(mu_);
    if (receiver_closed_ || ended_) return false;
    ++stored_;
    match(lock);
    return true;
  }

  // For `__anext__`, interpreter lock held: true when its caller serves the first given-back
  // entry (of place `first`) itself, at once, which it may when no request waits, none is being
  // completed and no result given back comes before it.
  bool take_stored(std::uint64_t first) {
    std::lock_guard lock(mu_);
    if (receiver_closed_ || ended_ || stored_ == 0 || delivering_ || !waiting_.empty())
      return false;
    if (returned_ && returned_->order < first) return false;
    --stored_;
    return true;
  }

  // Interpreter lock held, as the completion of `r` (a result or an entry on its way) begins:
  // of what r carries and the first given-back entry (of place `first`), r takes the one of the
  // lower place, and the other goes back first where it came from. So a page given back while
  // a later one was on its way to a request still comes before it.
  void take_lowest(Request& r, std::optional<std::uint64_t> first) {
    std::lock_guard lock(mu_);
    if (receiver_closed_) return;
    if (auto* result = std::get_if<Result<LTPage>>(&*r.outcome)) {
      // The slot is free: this result came from it, or came while it was empty, and nothing
      // goes there while a result is on its way.
      if (!first || *first > r.order || stored_ == 0 || returned_) return;
      --stored_;
      bytes_ += result_bytes(*result);
      returned_.emplace(Item{r.order, std::move(*result)});
      r.outcome.emplace(FromStore{});
    } else if (std::holds_alternative<FromStore>(*r.outcome)) {
      if (!returned_ || (first && returned_->order > *first)) return;
      ++stored_;
      const std::size_t bytes = result_bytes(returned_->result);
      bytes_ -= bytes < bytes_ ? bytes : bytes_;
      r.order = returned_->order;
      r.outcome.emplace(std::move(returned_->result));
      returned_.reset();
      not_full_.notify_one();
    }
  }

  enum class EndIs { kEnd, kFromStore, kWaiting };

  // Interpreter lock held, as the completion of the end `r` begins; `in_transit`: outcomes set
  // on futures are still in transit. The stream ends only once every outcome was received or
  // can never be: an outcome given back meanwhile goes to `r` instead (kFromStore), and while
  // some are in transit the end waits for them (kWaiting). From the end on, every request gets
  // the end and nothing comes back: a stream never yields after its end.
  EndIs settle_end(Request& r, bool in_transit) {
    std::lock_guard lock(mu_);
    if (receiver_closed_ || ended_) return EndIs::kEnd;
    if (stored_ > 0) {
      --stored_;
      r.outcome.emplace(FromStore{});
      return EndIs::kFromStore;
    }
    if (in_transit) return EndIs::kWaiting;
    ended_ = true;
    return EndIs::kEnd;
  }

  // The completion of a matched result or given-back entry ran (or could not run). With `back`
  // the request's future did not take it (cancelled, or no code could receive it): a result
  // goes back in front, for the next request, and an entry stays first in the store. Only one
  // is delivered at a time and a result given back is the first taken again (after the store's
  // entries, which come from earlier places), so the slot is free here: nothing is allocated.
  void delivered(Request& r, bool back) {
    std::unique_lock lock(mu_);
    if (back && !receiver_closed_) {
      if (auto* result = std::get_if<Result<LTPage>>(&*r.outcome)) {
        if (!returned_) {
          bytes_ += result_bytes(*result);
          returned_.emplace(Item{r.order, std::move(*result)});
        }
      } else if (std::holds_alternative<FromStore>(*r.outcome)) {
        ++stored_;
      }
    }
    delivering_ = false;
    match(lock);
  }

 private:
  struct Item {
    std::uint64_t order;  // its place among the stream's outcomes
    Result<LTPage> result;
  };

  // Pairs the first waiting request with the first given-back entry, the next result, or the
  // end, and hands the completion on. Nothing here allocates or waits, so it cannot fail
  // half-way.
  void match(std::unique_lock<std::mutex>&) noexcept {
    while (!delivering_ && !waiting_.empty()) {
      Request& request = *waiting_.front();
      if (receiver_closed_ || ended_) {
        request.outcome.emplace(End{});
        hand_on();
        continue;
      }
      if (stored_ > 0) {
        --stored_;
        request.outcome.emplace(FromStore{});
        request.delivering = delivering_ = true;
        hand_on();
        continue;
      }
      const bool done = request.flags->done.load(std::memory_order_relaxed);
      if (!done && owed_failure_ && !has_item()) {
        owed_failure_ = false;
        not_full_.notify_all();
        request.outcome.emplace(OutOfMemory{});
        hand_on();
        continue;
      }
      if (done || (!has_item() && sender_closed_)) {
        // On its way alone: outcomes still in transit may come back before it (settle_end).
        request.outcome.emplace(End{});
        request.delivering = delivering_ = true;
        hand_on();
        continue;
      }
      if (!has_item()) break;
      Item item = take_item();
      const std::size_t bytes = result_bytes(item.result);
      bytes_ -= bytes < bytes_ ? bytes : bytes_;
      request.order = item.order;
      request.outcome.emplace(std::move(item.result));
      not_full_.notify_one();
      request.delivering = delivering_ = true;
      hand_on();
    }
  }

  // The first waiting request leaves for its loop. Its only reference goes with it: the last
  // one may be dropped on another thread as soon as the completion is over, and dropping it
  // here, under the lock, would take the interpreter lock while holding ours.
  void hand_on() noexcept {
    std::shared_ptr<Request> request = std::move(waiting_.front());
    waiting_.pop_front();
    LoopFuture& future = *request->future;
    future.fire(std::move(request));
  }

  bool has_item() const { return returned_ || !items_.empty(); }

  Item take_item() {
    if (returned_) {
      Item item = std::move(*returned_);
      returned_.reset();
      return item;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  void prepare(Request& request);

  mutable std::mutex mu_;
  std::condition_variable not_full_;
  // A list, whose empty state allocates nothing (libstdc++'s deque allocates as it is made):
  // close_receiver swaps the items out on a destructor path.
  std::list<Item> items_;
  std::optional<Item> returned_;  // given back by a request whose future took none; comes first
  std::size_t bytes_ = 0;  // of items_, as weighed
  std::uint64_t sent_ = 0;  // results sent so far: the place of the next one
  std::size_t stored_ = 0;  // entries of the given-back store not yet matched to a request
  std::deque<std::shared_ptr<Request>> waiting_;
  bool sender_closed_ = false;
  bool owed_failure_ = false;  // the next request, once no result is ahead, fails
  bool receiver_closed_ = false;
  bool ended_ = false;  // the end was set on a request's future, or is being set
  bool delivering_ = false;  // a result or an entry is on its way to a request's loop
};

void GivenBack::give(Entry entry) {
  if (closed) return;
  auto at = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return entry.order < e.order; });
  at = entries.insert(at, std::move(entry));
  std::shared_ptr<AsyncQueue> q = queue.lock();
  if (q && !q->stored()) entries.erase(at);
}

// Settles the page future: with `value`, or failed with it. A failure of this await alone (no
// place) is never given back.
void deliver(py::handle future, py::handle value, bool failed,
             std::optional<std::uint64_t> order = std::nullopt) {
  deliver_to_page_future(future, value, failed, order);
}

void set_stop(py::handle future) {
  PyObject* stop = PyObject_CallNoArgs(PyExc_StopAsyncIteration);
  if (stop == nullptr) throw py::error_already_set();
  deliver(future, py::reinterpret_steal<py::object>(stop), true);
}

// Throws when it fails: for lack of memory the completion runs again later.
void fail_future(py::handle future, py::handle exception) {
  if (!future.attr("done")().cast<bool>()) deliver(future, exception, true);
}

// Runs on the loop's thread, interpreter lock held. A page becomes `made`, its Python object,
// only once that object exists: until then the page stays in the outcome, whole.
void finish(py::handle future, Request& r, py::object& made) {
  StreamFlags& flags = *r.flags;
  if (std::holds_alternative<End>(*r.outcome)) {
    flags.done.store(true, std::memory_order_relaxed);
    set_stop(future);
    return;
  }
  if (std::holds_alternative<OutOfMemory>(*r.outcome)) {
    // This await's failure alone: never given back, the page comes to the next request.
    deliver(future, py::handle(PyExc_MemoryError)(), true);
    return;
  }
  Result<LTPage>& result = std::get<Result<LTPage>>(*r.outcome);
  if (!result && quarnel::detail::is_out_of_memory(result.error())) {
    // Not the end: the page stream makes that page again for the next request.
    deliver(future, error_object(result.error(), "Failed to extract pages: "), true);
    return;
  }
  if (!result) {
    // The stream counts as ended only once its error is on the future: when memory runs out
    // before, the error comes next, as a page would (keep_failed_page).
    py::object error = error_object(result.error(), "Failed to extract pages: ");
    flags.cancel_all();
    deliver(future, error, true, r.order);
    flags.done.store(true, std::memory_order_relaxed);
    return;
  }
  py::object page = make_py_page(PyLTPage{});
  page.cast<PyLTPage&>() = ltpage_to_py(std::move(*result));
  made = std::move(page);
  deliver(future, made, false, r.order);
}

// Runs on the loop's thread, interpreter lock held: the first given-back entry goes on the
// future, and leaves the store once it is there.
void serve_from_store(py::handle future, Request& r) {
  std::shared_ptr<GivenBack> store = r.given_back.lock();
  if (!store || store->closed || store->entries.empty()) {
    // Closed since (aclose), with its entries.
    r.flags->done.store(true, std::memory_order_relaxed);
    set_stop(future);
    return;
  }
  // Copied: setting it runs Python code, which may give another entry back before this one.
  const GivenBack::Entry& first = store->entries.front();
  r.order = first.order;
  const bool failed = first.failed;
  py::object value = first.value;
  deliver(future, value, failed, r.order);
  store->taken(r.order);
}

// The page of a request whose completion ran out of memory is handed out by the stream's next
// request, as if that failure had not taken it. Still whole, it goes back to the front of the
// queue (true: the caller hands it back once the completion is over); once its Python object
// exists but is not on the future, that object goes to the given-back store, which is served
// first. On the future, it is the await's (the future gives it back if no code receives it).
// An error goes back to the queue unless it reached the future; a given-back entry stays in the
// store unless it did.
bool keep_failed_page(py::handle future, Request& r, const py::object& made) {
  const bool from_store = std::holds_alternative<FromStore>(*r.outcome);
  const auto* result = std::get_if<Result<LTPage>>(&*r.outcome);
  if (!made && !from_store) {
    if (result == nullptr) return false;
    if (result->has_value()) return true;
  }
  bool on_future = true;  // when that cannot be told, nothing is handed out twice
  try {
    on_future = future.attr("done")().cast<bool>();
  } catch (py::error_already_set&) {
  }
  if (from_store) {
    if (!on_future) return true;
    if (std::shared_ptr<GivenBack> store = r.given_back.lock()) store->taken(r.order);
    return false;
  }
  if (on_future) return false;
  if (!made) return true;
  try {
    if (std::shared_ptr<GivenBack> store = r.given_back.lock())
      store->give(GivenBack::Entry{r.order, false, made});
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void AsyncQueue::prepare(Request& request) {
  Request* r = &request;  // kept alive by what fire() holds until the completion is over
  std::weak_ptr<AsyncQueue> queue = weak_from_this();
  auto give_back = [queue, r](bool back) noexcept {
    if (!r->delivering) return;
    if (auto q = queue.lock()) q->delivered(*r, back);
  };
  request.future->prepare(
      // Runs again when it throws MemoryError, so each step is done once: the page is taken
      // only by the first run that finds the future waiting.
      [r, queue, give_back](py::handle future) {
        if (!r->failing) {
          // A future cancelled meanwhile (a timeout) takes nothing, nor does one whose outcome
          // no code could ever receive: it goes to the next request. Asked apart: the bound
          // `done` of a call in the same expression would hold the future while its holders
          // are counted, so that one nobody holds read as held.
          const bool cancelled = future.attr("done")().cast<bool>();
          if (cancelled || page_future_unclaimed(future)) {
            give_back(true);
            return;
          }
          // Outcomes stranded on a loop closed by hand come back first, to be handed out in
          // their place, ahead of later pages and before any end.
          if (std::shared_ptr<GivenBack> store = r->given_back.lock(); store && store->transit)
            give_back_stranded(store->transit);
          if (std::holds_alternative<End>(*r->outcome) && r->delivering) {
            std::shared_ptr<GivenBack> store = r->given_back.lock();
            const bool in_transit = store && store->transit && transit_count(store->transit) > 0;
            if (auto q = queue.lock()) {
              if (q->settle_end(*r, in_transit) == AsyncQueue::EndIs::kWaiting) {
                r->future->run_again_later();
                return;
              }
            }
          }
          if (std::holds_alternative<Result<LTPage>>(*r->outcome) ||
              std::holds_alternative<FromStore>(*r->outcome)) {
            std::shared_ptr<GivenBack> store = r->given_back.lock();
            if (auto q = queue.lock()) q->take_lowest(*r, store ? store->first() : std::nullopt);
          }
          // Whatever fails here fails this await, never the stream's later ones; for lack of
          // memory, its page comes next.
          py::object made;
          try {
            if (std::holds_alternative<FromStore>(*r->outcome))
              serve_from_store(future, *r);
            else
              finish(future, *r, made);
          } catch (py::error_already_set& e) {
            r->failing = true;
            if (e.matches(PyExc_MemoryError)) r->page_back = keep_failed_page(future, *r, made);
            made = py::object();
            fail_future(future, e.value());
          } catch (const std::bad_alloc&) {
            r->failing = true;
            r->page_back = keep_failed_page(future, *r, made);
            made = py::object();
            fail_future(future, py::handle(PyExc_MemoryError)());
          } catch (const std::exception& e) {
            r->failing = true;
            if (std::holds_alternative<FromStore>(*r->outcome))
              r->page_back = keep_failed_page(future, *r, made);
            fail_future(future, py::handle(internal_error_type())(e.what()));
          }
        } else {
          fail_future(future, py::handle(PyExc_MemoryError)());
        }
        give_back(r->page_back);
      },
      [give_back] { give_back(true); });
}

// A callable calling `fn`, made with each stream and each await: MemoryError when it cannot
// be made.
template <typename Fn>
py::object make_function(Fn&& fn) {
  return native_callable(std::forward<Fn>(fn));
}

py::object make_give_back(const std::shared_ptr<GivenBack>& store) {
  return make_function([store](std::uint64_t order, bool failed, py::object value) {
    if (store->closed) return;
    if (failed) {
      if (!PyExceptionInstance_Check(value.ptr())) throw py::type_error("an exception is needed");
      // The end stays: every later request gets it anyway.
      if (PyErr_GivenExceptionMatches(value.ptr(), PyExc_StopAsyncIteration) != 0) return;
      // Raised again from another await, where the frames of the one it left mean nothing.
      PyException_SetTraceback(value.ptr(), Py_None);
    }
    store->give(GivenBack::Entry{order, failed, std::move(value)});
  });
}

// Receiving sides still open, closed at interpreter exit so that no producer stays blocked.
struct LiveQueues {
  std::mutex mu;
  std::unordered_set<std::shared_ptr<AsyncQueue>> queues;
};
// Never destroyed: producers may outlive exit.
std::atomic<LiveQueues*> g_live_queues{nullptr};
LiveQueues& live_queues() { return process_wide(g_live_queues); }

// At exit: allocates nothing (a copy of the set could fail, and the rest of the exit hook would
// not run). Closing under the set's lock is safe: no thread takes that lock while holding a
// queue's.
void close_all_receivers() noexcept {
  LiveQueues* live = g_live_queues.load(std::memory_order_acquire);
  if (live == nullptr) return;  // no stream was ever started
  std::lock_guard lock(live->mu);
  for (const auto& q : live->queues) q->close_receiver();
}

void producer(PageStream stream, std::shared_ptr<AsyncQueue> queue,
              std::shared_ptr<std::atomic<bool>> cancel) {
  touch_thread_state();
  // Taking the next page or handing it on allocates; this thread is detached, so nothing may
  // leave it. When memory runs out, the next request fails with MemoryError and the page it
  // would have had goes to the request after it; so does a page the workers ran out on.
  std::optional<Result<LTPage>> taken;  // taken from the stream, not yet queued
  for (;;) {
    if (cancel->load(std::memory_order_relaxed)) break;
    try {
      if (!taken) {
        std::optional<Result<LTPage>> result = stream.next();
        if (!result) break;
        taken = std::move(result);
      }
      const bool last = !*taken && !quarnel::detail::is_out_of_memory(taken->error());
      if (!queue->send(*taken)) break;
      taken.reset();
      if (last) break;
    } catch (...) {
      if (!queue->owe_failure()) break;
    }
  }
  {
    // Dropping the stream first cancels its workers.
    PageStream gone = std::move(stream);
    taken.reset();
  }
  // Closing frees what the producer held first; if matching the waiting requests still runs
  // out, they are matched again by the next request or result.
  try {
    queue->close_sender();
  } catch (...) {
  }
  {
    std::lock_guard lock(live_queues().mu);
    live_queues().queues.erase(queue);
  }
  queue.reset();
  // The pages this thread dropped were made on the workers' threads, and their memory stays
  // with those threads' allocator arenas unless handed back.
  release_free_memory();
}

// The receiving side as the Python object holds it; closing it when the object goes away.
struct Receiver {
  Receiver() : queue() {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // In a union, so that a forked child's copy can leave it without destroying it and without
  // allocating anything to keep it in.
  union {
    std::shared_ptr<AsyncQueue> queue;
  };
  std::shared_ptr<const StreamFlags> flags;
  const pid_t owner = getpid();
  ~Receiver() {
    if (owner != getpid()) {
      // A forked child's copy: the queue's lock may be held by a thread that did not come
      // along, so the queue is left untouched, its count of holders never dropping.
      return;
    }
    if (queue) {
      // As aclose(): the workers stop after the page they are on, not once the producer has
      // noticed.
      if (flags) flags->cancel_all();
      queue->close_receiver();
    }
    queue.~shared_ptr();
  }
};

// A stream's producer and workers live in the process that started it.
void check_same_process(const Receiver& rx) {
  if (rx.owner != getpid()) {
    PyErr_SetString(PyExc_RuntimeError, "the stream was started in another process");
    throw py::error_already_set();
  }
}

struct AsyncPageStream {
  std::shared_ptr<Receiver> rx;
  std::shared_ptr<StreamFlags> flags;
  std::shared_ptr<GivenBack> given_back;
  py::object give_back;  // make_give_back's function for given_back, shared by the futures
  BorrowFlag borrow;
};

py::object start_async_stream(Result<PageStream> started) {
  if (!started) raise_value_error(started.error(), "Failed to extract pages: ");
  ensure_async_runtime();
  auto queue = std::make_shared<AsyncQueue>();
  auto flags = std::make_shared<StreamFlags>();
  flags->page_stream_cancel = started->cancel_flag();
  {
    std::lock_guard lock(live_queues().mu);
    live_queues().queues.insert(queue);
  }
  try {
    start_thread(producer, std::move(*started), queue, flags->cancel).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(live_queues().mu);
    live_queues().queues.erase(queue);
    // No memory for the thread's stack (what an address-space limit gives) is MemoryError.
    if (e.code() == std::errc::resource_unavailable_try_again) PyErr_NoMemory();
    else PyErr_SetString(PyExc_RuntimeError, "failed to spawn thread");
    throw py::error_already_set();
  }
  auto stream = std::make_unique<AsyncPageStream>();
  stream->rx = std::make_shared<Receiver>();
  stream->rx->queue = queue;
  stream->rx->flags = flags;
  stream->flags = std::move(flags);
  stream->given_back = std::make_shared<GivenBack>();
  stream->given_back->queue = queue;
  stream->given_back->transit = make_transit_count();
  stream->give_back = make_give_back(stream->given_back);
  return owned_instance(std::move(stream));
}

py::object extract_pages_async(const Args& a) {
  TextArgs args(a[1], a[2], a[3], a[4], a[5]);
  ExtractOptions options = args.options();
  Result<PageStream> started = [&] {
    PdfInput input = pdf_input_from_py(a[0]);
    // The stream opens its own document from a copy of the bytes; starting indexes its page
    // tree, which Ctrl-C stops.
    return run_interruptible([&] { return extract_pages_stream(input.bytes.span(), options); });
  }();
  return start_async_stream(std::move(started));
}

py::object extract_pages_async_from_document(const Args& a) {
  PyPDFDocument& doc = document_arg(a[0], "doc");
  TextArgs args(py::str(""), a[1], a[2], a[3], a[4]);
  ExtractOptions options = args.options();
  std::shared_ptr<const PDFDocument> document = doc.inner;
  return start_async_stream(
      run_interruptible([&] { return extract_pages_stream_from_doc(std::move(document), options); }));
}

// A future that already holds the first given-back outcome, once take_stored() counted it for
// the caller. Only the caller takes that entry out; a give-back may add another meanwhile, in
// its place.
py::object serve_given_back(AsyncPageStream& self, AsyncQueue& queue) {
  GivenBack& store = *self.given_back;
  py::object future;
  std::uint64_t order = 0;
  try {
    py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
    future = make_page_future(loop, self.give_back, store.transit);
    // Read once the future exists (making it runs Python code, which may give back an earlier
    // entry), and copied: setting it runs Python code too.
    const GivenBack::Entry& first = store.entries.front();
    order = first.order;
    const bool failed = first.failed;
    py::object value = first.value;
    deliver(future, value, failed, order);
  } catch (...) {
    bool on_future = false;
    try {
      on_future = future && future.attr("done")().cast<bool>();
    } catch (py::error_already_set&) {
      on_future = true;  // when that cannot be told, nothing is handed out twice
    }
    // On the future after all, the entry comes back with it as the future goes.
    if (on_future) store.taken(order);
    else queue.stored();
    throw;
  }
  store.taken(order);
  return future;
}

py::object anext(AsyncPageStream& self) {
  BorrowFlag::Exclusive hold(self.borrow);
  check_same_process(*self.rx);
  std::shared_ptr<AsyncQueue> queue = self.rx->queue;
  if (std::optional<std::uint64_t> first = self.given_back->first();
      first && queue->take_stored(*first))
    return serve_given_back(self, *queue);
  std::shared_ptr<LoopFuture> future = LoopFuture::create(
      [&](py::handle loop) {
        return make_page_future(loop, self.give_back, self.given_back->transit);
      });
  py::object awaitable = future->future();
  // The request keeps the receiving side open while it waits, even if the object goes away.
  auto request = std::make_shared<Request>(
      Request{future, self.flags, self.rx, self.given_back, std::nullopt, 0, false, false});
  // A timeout (or any cancel) before the request got its result leaves the result in place.
  std::weak_ptr<AsyncQueue> weak = queue;
  std::weak_ptr<Request> weak_request = request;
  watch_page_future(awaitable, make_function([weak, weak_request](py::handle f) {
    if (!f.attr("cancelled")().cast<bool>()) return;
    auto q = weak.lock();
    auto r = weak_request.lock();
    if (q && r) q->cancel(r);
  }));
  queue->add(std::move(request));
  return awaitable;
}

py::object aclose(AsyncPageStream& self) {
  BorrowFlag::Shared hold(self.borrow);
  check_same_process(*self.rx);
  std::shared_ptr<LoopFuture> future = LoopFuture::create();
  self.flags->done.store(true, std::memory_order_relaxed);
  self.flags->cancel_all();
  self.rx->queue->close_receiver();
  {
    std::list<GivenBack::Entry> dropped;
    dropped.swap(self.given_back->entries);
    self.given_back->closed = true;
  }
  future->resolve([](py::handle f) {
    if (!f.attr("done")().cast<bool>()) f.attr("set_result")(py::none());
  });
  return future->future();
}

py::object async_runtime_poc() {
  std::shared_ptr<LoopFuture> future = LoopFuture::create();
  future->resolve([](py::handle f) {
    if (!f.attr("done")().cast<bool>()) f.attr("set_result")(py::int_(42));
  });
  return future->future();
}

PyObject* g_anext_name = nullptr;  // "__anext__", interned; lives for the process

// The slots that `async for` and anext() use. CPython fills them with a lookup that reads a
// method it could not bind for lack of memory as a class without one ("does not have __anext__
// method"); these never bind one, and fail with what looking up or calling `__anext__` raised.
PyObject* aiter_self(PyObject* self) { return Py_NewRef(self); }

PyObject* anext_by_method(PyObject* self) { return call_class_method(self, g_anext_name); }

void use_checked_async_slots(py::handle cls) {
  if (g_anext_name == nullptr) {
    g_anext_name = PyUnicode_InternFromString("__anext__");
    if (g_anext_name == nullptr) throw py::error_already_set();
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_as_async->am_aiter = aiter_self;
  type->tp_as_async->am_anext = anext_by_method;
  PyType_Modified(type);
}

// Not a module attribute. Made at import, by register_async_page_functions, never on first use
// (process_objects.hpp says why).
void make_async_stream_type() {
  if (py::detail::get_type_info(typeid(AsyncPageStream)) != nullptr) return;  // a retried import
  py::options options;
  options.disable_function_signatures();
  py::object scope = py::module_::import("types").attr("SimpleNamespace")();
  scope.attr("__module__") = py::str("_quarnel");
  auto cls = make_class<AsyncPageStream>(scope, "AsyncPageStream", nullptr, py::is_final());
  cls.def("__aiter__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); });
  cls.def("__anext__", [](AsyncPageStream& self) {
    return guard_internal([&] { return anext(self); });
  });
  cls.def("aclose", [](AsyncPageStream& self) {
    return guard_internal([&] { return aclose(self); });
  }, "aclose($self)\n--\n\n");
  use_checked_async_slots(cls);
  cls.release();  // the type lives for the process
  add_exit_action(close_all_receivers);
}

constexpr const char* kExtractPagesAsyncDoc =
    "extract_pages_async(data, password=\"\", page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract pages asynchronously from PDF bytes.";
constexpr const char* kExtractPagesAsyncFromDocumentDoc =
    "extract_pages_async_from_document(doc, page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract pages asynchronously from an existing PDFDocument.";

}  // namespace

// A forked child has none of its parent's producers and must not wait on a lock one of them
// held at the fork: it starts with an empty set, the parent's left untouched.
void async_queues_after_fork_in_child() {
  g_live_queues.store(new LiveQueues(), std::memory_order_release);
}

void register_async_runtime_poc(py::module_& m) {
  def_function(m, "async_runtime_poc", Signature("async_runtime_poc", {}),
               "async_runtime_poc()\n--\n\nSanity check of the async runtime: resolves to 42.",
               [](const Args&) { return async_runtime_poc(); });
}

void register_async_page_functions(py::module_& m) {
  prepare_page_future_type();
  make_async_stream_type();
  def_function(m, "extract_pages_async",
               Signature("extract_pages_async",
                         {"data", {"password", py::str("")}, {"page_numbers", py::none()},
                          {"maxpages", py::int_(0)}, {"caching", py::bool_(true)},
                          {"laparams", py::none()}}),
               kExtractPagesAsyncDoc, [](const Args& a) { return extract_pages_async(a); });
  def_function(m, "extract_pages_async_from_document",
               Signature("extract_pages_async_from_document",
                         {"doc", {"page_numbers", py::none()}, {"maxpages", py::int_(0)},
                          {"caching", py::bool_(true)}, {"laparams", py::none()}}),
               kExtractPagesAsyncFromDocumentDoc,
               [](const Args& a) { return extract_pages_async_from_document(a); });
}

}  // namespace quarnel::python
