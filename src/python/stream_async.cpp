// The asynchronous page stream: extract_pages_async, extract_pages_async_from_document and the
// AsyncPageStream class they return, plus async_runtime_poc.
//
// Road of a page: the page stream's workers lay it out; a producer thread of this stream takes
// the results in page order and sends them into an async queue bounded at 50 results, blocking
// while it is full. Each `__anext__` makes a request (an asyncio future, async_runtime.hpp) and
// queues it; requests are served one at a time in the order they were made, and a result is
// matched to the first request as soon as both exist, whichever arrives last. The match is
// completed on the loop's thread, where the page becomes a Python LTPage (in O(1), its items are
// converted lazily). A request whose future was cancelled before its completion ran (a timeout)
// gives its result back to the front of the queue, so no page is lost; serving one request at a
// time keeps the pages in order across such give-backs.
//
// Each future `__anext__` hands out is resolved with its outcome whoever holds it (an await, a
// done callback, gather, wait): one the caller drops unawaited takes its page along, as any
// future does. Its first await cannot fail before it has begun (page_future_await), so `async
// for` and `await` never drop one for lack of memory.
//
// A page leaves the stream only when the code awaiting it receives it. Once the completion has
// set the page on the future, a cancel can still reach the awaiting task before it resumes (its
// wake-up is only scheduled), and asyncio then throws CancelledError into the await and drops
// the result. So the futures are of a subclass of asyncio.Future (kPageFutureSource) whose await
// hands a page it holds but never delivered to the stream's given-back store when the await is
// left by an exception; `__anext__` serves that store first, with a future that already holds
// the page, so that it comes next and its await returns at once. Code that takes the page
// without awaiting the future (wait_for, gather) receives it by reading result(); a done callback
// that reads it while an await is suspended on the future only looks at it.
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
#include <cstring>
#include <deque>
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
using Outcome = std::variant<Result<LTPage>, End, OutOfMemory>;

struct Receiver;

// Outcomes whose futures held them but whose awaits were left before receiving them. They come
// before anything the queue still holds, in the order of their requests. Guarded by the
// interpreter lock; owned only by the stream object and its futures' give-back function, so
// that the Python values are never dropped without the lock.
struct GivenBack {
  struct Entry {
    std::uint64_t order;  // of the request the outcome was matched to
    bool failed;
    py::object value;  // the page, or the failure's exception
  };
  std::deque<Entry> entries;  // by ascending order
  bool closed = false;

  void put(Entry entry) {
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return entry.order < e.order; });
    entries.insert(at, std::move(entry));
  }
};


struct Request {
  std::shared_ptr<LoopFuture> future;
  std::shared_ptr<StreamFlags> flags;
  std::shared_ptr<Receiver> rx;
  // Where a page made for this request goes when it cannot be set on the future, and the
  // request's place among the stream's requests. Weak: the request may go on a thread without
  // the interpreter lock, which the store's Python values need.
  std::weak_ptr<GivenBack> given_back;
  std::uint64_t order = 0;
  // Set under the queue's lock as the request leaves the waiting ones, before its completion
  // is handed on.
  std::optional<Outcome> outcome;
  // The completion ran out of memory while failing the await, and fails it with MemoryError
  // when it runs again. Loop's thread only.
  bool failing = false;
  // Its page, still whole, goes back to the front of the queue once the completion is over.
  bool page_back = false;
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
    items_.push_back(std::move(result));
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

  // Results not yet received are dropped (outside the lock); waiting requests end.
  void close_receiver() {
    std::deque<Result<LTPage>> dropped;
    std::optional<Result<LTPage>> dropped_returned;
    {
      std::unique_lock lock(mu_);
      receiver_closed_ = true;
      dropped.swap(items_);
      dropped_returned.swap(returned_);
      bytes_ = 0;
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

  // The completion of a matched result ran (or could not run); `back` is the request whose
  // future was cancelled meanwhile: its result goes back in front, for the next request. Only
  // one result is delivered at a time and the one given back is the first taken again, so the
  // slot is free here: nothing is allocated.
  void delivered(Request* back) {
    std::unique_lock lock(mu_);
    if (back != nullptr && !receiver_closed_ && !returned_) {
      Result<LTPage>& result = std::get<Result<LTPage>>(*back->outcome);
      bytes_ += result_bytes(result);
      returned_.emplace(std::move(result));
    }
    delivering_ = false;
    match(lock);
  }

 private:
  // Pairs the first waiting request with the next result, or with the end, and hands the
  // completion on. Nothing here allocates or waits, so it cannot fail half-way.
  void match(std::unique_lock<std::mutex>&) noexcept {
    while (!delivering_ && !waiting_.empty()) {
      Request& request = *waiting_.front();
      const bool closed = receiver_closed_ || request.flags->done.load(std::memory_order_relaxed);
      if (!closed && owed_failure_ && !has_item()) {
        owed_failure_ = false;
        not_full_.notify_all();
        request.outcome.emplace(OutOfMemory{});
        hand_on();
        continue;
      }
      if (closed || (!has_item() && sender_closed_)) {
        request.outcome.emplace(End{});
        hand_on();
        continue;
      }
      if (!has_item()) break;
      Result<LTPage> item = take_item();
      const std::size_t bytes = result_bytes(item);
      bytes_ -= bytes < bytes_ ? bytes : bytes_;
      request.outcome.emplace(std::move(item));
      not_full_.notify_one();
      delivering_ = true;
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

  Result<LTPage> take_item() {
    if (returned_) {
      Result<LTPage> item = std::move(*returned_);
      returned_.reset();
      return item;
    }
    Result<LTPage> item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  void prepare(Request& request);

  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::deque<Result<LTPage>> items_;
  std::optional<Result<LTPage>> returned_;  // given back by a cancelled request; comes first
  std::size_t bytes_ = 0;  // of items_, as weighed
  std::deque<std::shared_ptr<Request>> waiting_;
  bool sender_closed_ = false;
  bool owed_failure_ = false;  // the next request, once no result is ahead, fails
  bool receiver_closed_ = false;
  bool delivering_ = false;  // a result is on its way to a request's loop
};

// Settles the page future (kPageFutureSource's _deliver): with `value`, or failed with it.
void deliver(py::handle future, py::handle value, bool failed) {
  future.attr("_deliver")(value, py::bool_(failed));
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
void finish(py::handle future, StreamFlags& flags, Outcome& outcome, py::object& made) {
  if (std::holds_alternative<End>(outcome)) {
    flags.done.store(true, std::memory_order_relaxed);
    set_stop(future);
    return;
  }
  if (std::holds_alternative<OutOfMemory>(outcome)) {
    deliver(future, py::handle(PyExc_MemoryError)(), true);
    return;
  }
  Result<LTPage>& result = std::get<Result<LTPage>>(outcome);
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
    deliver(future, error, true);
    flags.done.store(true, std::memory_order_relaxed);
    return;
  }
  py::object page = make_py_page(PyLTPage{});
  page.cast<PyLTPage&>() = ltpage_to_py(std::move(*result));
  made = std::move(page);
  deliver(future, made, false);
}

// The page of a request whose completion ran out of memory is handed out by the stream's next
// request, as if that failure had not taken it. Still whole, it goes back to the front of the
// queue (true: the caller hands it back once the completion is over); once its Python object
// exists but is not on the future, that object goes to the given-back store, which the next
// `__anext__` serves first. On the future, it is the await's (the future gives it back if the
// await is left without it). An error goes back to the queue unless it reached the future.
bool keep_failed_page(py::handle future, Request& r, const py::object& made) {
  const auto* result = std::get_if<Result<LTPage>>(&*r.outcome);
  if (!made) {
    if (result == nullptr) return false;
    if (result->has_value()) return true;
  }
  bool on_future = true;  // when that cannot be told, nothing is handed out twice
  try {
    on_future = future.attr("done")().cast<bool>();
  } catch (py::error_already_set&) {
  }
  if (on_future) return false;
  if (!made) return true;
  try {
    std::shared_ptr<GivenBack> store = r.given_back.lock();
    if (store && !store->closed) store->put(GivenBack::Entry{r.order, false, made});
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void AsyncQueue::prepare(Request& request) {
  Request* r = &request;  // kept alive by what fire() holds until the completion is over
  std::weak_ptr<AsyncQueue> queue = weak_from_this();
  auto give_back = [queue, r](bool cancelled) noexcept {
    if (!std::holds_alternative<Result<LTPage>>(*r->outcome)) return;
    if (auto q = queue.lock()) q->delivered(cancelled ? r : nullptr);
  };
  request.future->prepare(
      // Runs again when it throws MemoryError, so each step is done once: the page is taken
      // only by the first run that finds the future waiting.
      [r, give_back](py::handle future) {
        if (!r->failing) {
          if (future.attr("done")().cast<bool>()) {
            give_back(true);
            return;
          }
          // Whatever fails here fails this await, never the stream's later ones; for lack of
          // memory, its page comes next.
          py::object made;
          try {
            finish(future, *r->flags, *r->outcome, made);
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
            fail_future(future, py::handle(internal_error_type())(e.what()));
          }
        } else {
          fail_future(future, py::handle(PyExc_MemoryError)());
        }
        give_back(r->page_back);
      },
      [give_back] { give_back(true); });
}

// The future type of `__anext__`, made once at import. While an await is suspended on the
// future, the task's wake-up reads result() only to choose how to resume it: the awaiting code
// has the outcome only once the await returns (or raises the future's own failure). A page is
// given back at most once, and never after some code received it, so none is repeated.
constexpr const char* kPageFutureSource = R"py(
import asyncio

_Future = asyncio.Future
_current_task = asyncio.current_task
# asyncio's tasks written in C. A task whose wake-up asyncio lost is woken with one made afresh
# (see _wake_left): keeping the one it made would keep the task, its coroutine, its result and
# its loop for as long as it was kept.
_CTask = getattr(asyncio.tasks, "_CTask", None)
_wakeup_known = False
_init = _Future.__init__
_done = _Future.done
_cancelled = _Future.cancelled
_result = _Future.result
_exception = _Future.exception
_set_result = _Future.set_result
_set_exception = _Future.set_exception
_add_done_callback = _Future.add_done_callback


def _await(slot):
    self = slot[0]
    slot[0] = None
    if not _done(self):
        self._asyncio_future_blocking = True
        self._awaiting += 1
        try:
            # The task is kept only to repair a lost wake-up. Looking it up runs Python code,
            # which may run out of memory: the await goes on without it rather than fail,
            # which would leave the page on its way to a future nobody awaits.
            try:
                self._task = _current_task()
            except Exception:
                pass
            yield self
        except BaseException as thrown:
            self._awaiting -= 1
            self._task = None
            self._left(thrown)
            raise
        self._awaiting -= 1
        self._task = None
        if not _done(self):
            raise RuntimeError("await wasn't used with future")
        self._settled = True  # whatever the other awaits of it do
        return _result(self)
    return self.result()


def _wakeup_of(task):
    wakeup = getattr(task, "_Task__wakeup", None)  # a task written in Python
    if wakeup is None and _CTask is not None:
        wakeup = _new_wakeup(task)
    return wakeup


class AsyncPageFuture(_Future):
    __slots__ = ("_give_back", "_order", "_awaiting", "_settled", "_first_await", "_first_slot",
                 "_task")

    def __init__(self, loop, give_back, order):
        _init(self, loop=loop)
        self._give_back = give_back
        self._order = order
        self._awaiting = 0
        self._settled = False
        self._task = None
        # The first await's iterator, made with the future and handed over by the await slot
        # (page_future_await), which allocates nothing: an await begun right after `__anext__`
        # cannot fail before it has begun, dropping the future with its page. It holds the
        # future only once handed over, so that the two never form a cycle.
        slot = [None]
        self._first_slot = slot
        self._first_await = _await(slot)

    def result(self):
        if not self._awaiting and _done(self) and not _cancelled(self):
            self._settled = True
        return _result(self)

    def exception(self):
        failure = _exception(self)
        if failure is not None and not self._awaiting:
            self._settled = True
        return failure

    def __await__(self):
        first = self._first_await
        if first is None:
            return _await([self])
        slot = self._first_slot
        self._first_await = None
        self._first_slot = None
        slot[0] = self
        return first

    __iter__ = __await__

    def _deliver(self, value, failed):
        # The wake-ups of the tasks suspended on this future are checked once they have had their
        # turn: asyncio drops a callback that fails in the loop (memory running out), also one
        # it could not schedule, and a task whose wake-up is lost waits for ever.
        global _wakeup_known
        suspended = self._callbacks if self._awaiting else None
        if not _wakeup_known and suspended and _CTask is not None:
            for callback, _ in suspended:
                if _learn_wakeup(callback, _CTask):
                    _wakeup_known = True
                    break
        try:
            if failed:
                _set_exception(self, value)
            else:
                _set_result(self, value)
        finally:
            if suspended and _done(self):
                try:
                    self._loop.call_soon(self._wake_left, suspended)
                except Exception:
                    pass  # then nothing else failed: the wake-ups run

    def _wake_left(self, suspended):
        if not self._awaiting:
            return
        woken = False
        for callback, context in suspended:
            # A task whose await of this future is still suspended did not get its wake-up, or
            # its step failed before resuming the await (the task lets go of the future first):
            # it is woken again. A task that resumed, or a callback of another kind, is never
            # run twice.
            task = getattr(callback, "__self__", None)
            waiter = getattr(task, "_fut_waiter", False)
            if (waiter is self or waiter is None) and not task.done():
                _add_done_callback(self, callback, context=context)
            woken = woken or task is self._task
        # The step that suspended the await failed before it could ask for a wake-up: the
        # task waits on nothing, and is given one made afresh. Python 3.11's tasks do not tell
        # their context, so it runs in a copy of the one current here: the completion's, a
        # copy of the one `__anext__` was called in (the task's own, when it made the request).
        task = self._task
        if not woken and task is not None and task._fut_waiter is None and not task.done():
            callback = _wakeup_of(task)
            if callback is not None:
                _add_done_callback(self, callback)

    def _left(self, thrown):
        if self._settled or not _done(self) or _cancelled(self):
            return
        failure = _exception(self)
        if thrown is failure:
            self._settled = True
            return
        if self._awaiting:
            return
        self._settled = True
        give_back, self._give_back = self._give_back, None
        if give_back is None:
            return
        if failure is None:
            give_back(self._order, False, _result(self))
        else:
            give_back(self._order, True, failure)
)py";


// A function object calling `fn`. pybind11 reports one it could not allocate as a
// std::runtime_error, which is memory running out: MemoryError.
template <typename Fn>
py::object make_function(Fn&& fn) {
  try {
    return py::cpp_function(std::forward<Fn>(fn));
  } catch (py::error_already_set&) {
    throw;
  } catch (const std::exception&) {
    PyErr_Clear();
    PyErr_NoMemory();
    throw py::error_already_set();
  }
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
    store->put(GivenBack::Entry{order, failed, std::move(value)});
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

void close_all_receivers() {
  std::unordered_set<std::shared_ptr<AsyncQueue>> all;
  {
    std::lock_guard lock(live_queues().mu);
    all = live_queues().queues;
  }
  for (const auto& q : all) q->close_receiver();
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
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  std::shared_ptr<AsyncQueue> queue;
  std::shared_ptr<const StreamFlags> flags;
  const pid_t owner = getpid();
  ~Receiver() {
    if (!queue) return;
    if (owner != getpid()) {
      // A forked child's copy: the queue's lock may be held by a thread that did not come
      // along, so it is left untouched.
      new std::shared_ptr<AsyncQueue>(std::move(queue));
      return;
    }
    // As aclose(): the workers stop after the page they are on, not once the producer has
    // noticed.
    if (flags) flags->cancel_all();
    queue->close_receiver();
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
  py::object give_back;        // make_give_back's function for given_back, shared by the futures
  std::uint64_t requests = 0;  // made so far; the order of the next one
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
  stream->give_back = make_give_back(stream->given_back);
  return py::cast(std::move(stream));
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

// How asyncio's C tasks are woken: each step that awaits a future hands it a new function object
// made from one method definition of `_asyncio`, bound to the task (CPython 3.11). The
// definition is learnt from the first such function a page future holds, so that a wake-up can
// be made again for any task later without keeping one: a wake-up holds its task. Guarded by
// the interpreter lock; the definition is static in `_asyncio`, which is never unloaded.
const PyMethodDef* g_task_wakeup_def = nullptr;
PyObject* g_task_wakeup_module = nullptr;  // the functions' __module__, if any
PyTypeObject* g_c_task_type = nullptr;     // the tasks the definition's function takes

// _learn_wakeup(callback, CTask): True once the definition is known.
PyObject* learn_wakeup(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (g_task_wakeup_def == nullptr && nargs == 2 && PyCFunction_Check(args[0]) &&
      PyType_Check(args[1])) {
    auto* function = reinterpret_cast<PyCFunctionObject*>(args[0]);
    auto* task_type = reinterpret_cast<PyTypeObject*>(args[1]);
    const PyMethodDef* def = function->m_ml;
    PyObject* task = PyCFunction_GET_SELF(args[0]);
    if (def != nullptr && def->ml_flags == METH_O && def->ml_name != nullptr &&
        std::strcmp(def->ml_name, "task_wakeup") == 0 && task != nullptr &&
        PyObject_TypeCheck(task, task_type)) {
      g_task_wakeup_module = Py_XNewRef(function->m_module);
      g_c_task_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(args[1]));
      g_task_wakeup_def = def;
    }
  }
  return Py_NewRef(g_task_wakeup_def != nullptr ? Py_True : Py_False);
}

// _new_wakeup(task): a wake-up of a C task, or None while the definition is not known.
PyObject* new_wakeup(PyObject*, PyObject* task) {
  if (g_task_wakeup_def == nullptr || !PyObject_TypeCheck(task, g_c_task_type)) Py_RETURN_NONE;
  return PyCFunction_NewEx(const_cast<PyMethodDef*>(g_task_wakeup_def), task,
                           g_task_wakeup_module);
}

PyMethodDef g_wakeup_defs[] = {
    {"_learn_wakeup", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&learn_wakeup)),
     METH_FASTCALL, nullptr},
    {"_new_wakeup", &new_wakeup, METH_O, nullptr},
};

// Names the page future's await slot reads; interned once, live for the process.
PyObject* g_first_await_name = nullptr;
PyObject* g_first_slot_name = nullptr;
PyObject* g_await_name = nullptr;

// The page future's `await` (am_await), as its __await__ does it, but allocating nothing on the
// first await: that one takes the iterator made with the future and puts the future in its
// slot, reading and writing the class's slots only. Later awaits make an iterator each.
PyObject* page_future_await(PyObject* self) {
  PyObject* first = PyObject_GetAttr(self, g_first_await_name);
  if (first == nullptr) return nullptr;
  if (first == Py_None) {
    Py_DECREF(first);
    return call_class_method(self, g_await_name);
  }
  PyObject* slot = PyObject_GetAttr(self, g_first_slot_name);
  if (slot == nullptr || !PyList_CheckExact(slot) || PyList_GET_SIZE(slot) != 1 ||
      PyObject_SetAttr(self, g_first_await_name, Py_None) < 0 ||
      PyObject_SetAttr(self, g_first_slot_name, Py_None) < 0) {
    if (slot != nullptr && PyErr_Occurred() == nullptr)
      PyErr_SetString(PyExc_RuntimeError, "page future without its first await");
    Py_XDECREF(slot);
    Py_DECREF(first);
    return nullptr;
  }
  PyList_SetItem(slot, 0, Py_NewRef(self));  // an index in range: cannot fail
  Py_DECREF(slot);
  return first;
}

void use_page_future_await(py::handle cls) {
  for (auto [name, text] : {std::pair{&g_first_await_name, "_first_await"},
                            std::pair{&g_first_slot_name, "_first_slot"},
                            std::pair{&g_await_name, "__await__"}}) {
    if (*name == nullptr) *name = PyUnicode_InternFromString(text);
    if (*name == nullptr) throw py::error_already_set();
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_as_async->am_await = page_future_await;
  PyType_Modified(type);
}

PyObject* make_async_page_future_type() {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["__name__"] = py::str("_quarnel");  // the class's module
  for (PyMethodDef& def : g_wakeup_defs) {
    py::object function = py::reinterpret_steal<py::object>(PyCFunction_New(&def, nullptr));
    if (!function) throw py::error_already_set();
    scope[def.ml_name] = function;
  }
  // CPython 3.11's compiler may fail for lack of memory without setting an error; this source
  // always compiles and runs, so a failure without one is memory running out.
  auto failed = [] {
    if (PyErr_Occurred() == nullptr) PyErr_NoMemory();
    throw py::error_already_set();
  };
  py::object code = py::reinterpret_steal<py::object>(
      Py_CompileString(kPageFutureSource, "<_quarnel AsyncPageFuture>", Py_file_input));
  if (!code) failed();
  py::object ran = py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), scope.ptr(),
                                                                     scope.ptr()));
  if (!ran) failed();
  py::object cls = scope["AsyncPageFuture"];
  use_page_future_await(cls);
  return cls.release().ptr();
}

// The future type of `__anext__`, made on the first await rather than at import: it subclasses
// asyncio.Future, and importing asyncio with the module would make every program's import
// several times slower, streams or not. By then a loop is running, so asyncio is loaded and
// nothing is imported here. Making the class runs Python code, which may let another thread
// make one too; the interpreter lock orders them and the first one stored stays. No lock of
// ours is held meanwhile, so nothing can wait on another thread. Never destroyed.
PyObject* g_page_future_type = nullptr;

py::handle page_future_type() {
  if (g_page_future_type == nullptr) {
    PyObject* made = make_async_page_future_type();
    if (g_page_future_type == nullptr) {
      g_page_future_type = made;
    } else {
      Py_DECREF(made);
    }
  }
  return g_page_future_type;
}

py::object make_page_future(py::handle loop, const AsyncPageStream& self, std::uint64_t order) {
  return page_future_type()(loop, self.give_back, order);
}

// A future that already holds the first given-back outcome. Only `__anext__` and aclose() take
// entries out, never at once (the borrow); a give-back from another thread may add one meanwhile,
// in its place, and then that one is the first.
py::object serve_given_back(AsyncPageStream& self) {
  py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
  GivenBack& store = *self.given_back;
  GivenBack::Entry entry = std::move(store.entries.front());
  store.entries.pop_front();
  try {
    py::object future = make_page_future(loop, self, entry.order);
    deliver(future, entry.value, entry.failed);
    return future;
  } catch (...) {
    store.put(std::move(entry));
    throw;
  }
}

py::object anext(AsyncPageStream& self) {
  BorrowFlag::Exclusive hold(self.borrow);
  check_same_process(*self.rx);
  if (!self.given_back->entries.empty()) return serve_given_back(self);
  const std::uint64_t order = self.requests;
  std::shared_ptr<LoopFuture> future = LoopFuture::create(
      [&](py::handle loop) { return make_page_future(loop, self, order); });
  ++self.requests;
  py::object awaitable = future->future();
  // The request keeps the receiving side open while it waits, even if the object goes away.
  auto request = std::make_shared<Request>(
      Request{future, self.flags, self.rx, self.given_back, order, std::nullopt, false, false});
  std::shared_ptr<AsyncQueue> queue = self.rx->queue;
  // A timeout (or any cancel) before the request got its result leaves the result in place.
  std::weak_ptr<AsyncQueue> weak = queue;
  std::weak_ptr<Request> weak_request = request;
  awaitable.attr("add_done_callback")(make_function([weak, weak_request](py::handle f) {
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
    std::deque<GivenBack::Entry> dropped;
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
