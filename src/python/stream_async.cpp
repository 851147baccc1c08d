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
// aclose() (and dropping the object) closes the receiving side: results waiting in the queue
// are dropped, a producer blocked on the full queue wakes and stops, and the page stream is
// cancelled, so that its workers end after the page they are on. The producer hands the freed
// memory back to the system as it ends.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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
using Outcome = std::variant<Result<LTPage>, End>;

struct Receiver;

struct Request {
  std::shared_ptr<LoopFuture> future;
  std::shared_ptr<StreamFlags> flags;
  std::shared_ptr<Receiver> rx;
};

class AsyncQueue : public std::enable_shared_from_this<AsyncQueue> {
 public:
  // Producer: blocks while full. False when the receiving side is closed (the result is
  // dropped).
  bool send(Result<LTPage> result) {
    const std::size_t bytes = result_bytes(result);
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] {
      return receiver_closed_ ||
             (items_.size() < kAsyncChannelCapacity &&
              (items_.empty() || bytes_ + bytes <= limits::kMaxStreamHeldBytes));
    });
    if (receiver_closed_) return false;
    bytes_ += bytes;
    items_.push_back(std::move(result));
    match(lock);
    return true;
  }

  void close_sender() {
    std::unique_lock lock(mu_);
    sender_closed_ = true;
    match(lock);
  }

  // Results not yet received are dropped (outside the lock); waiting requests end.
  void close_receiver() {
    std::deque<Result<LTPage>> dropped;
    {
      std::unique_lock lock(mu_);
      receiver_closed_ = true;
      dropped.swap(items_);
      bytes_ = 0;
      not_full_.notify_all();
      match(lock);
    }
  }

  void add(std::shared_ptr<Request> request) {
    std::unique_lock lock(mu_);
    waiting_.push_back(std::move(request));
    match(lock);
  }

  // The request's future was cancelled: unless it already has its result, it takes none.
  void cancel(const std::shared_ptr<Request>& request) {
    std::lock_guard lock(mu_);
    std::erase(waiting_, request);
  }

  // The completion of a matched result ran (or could not run); `back` is the result when the
  // request was cancelled meanwhile: it goes back to the front, for the next request.
  void delivered(std::optional<Result<LTPage>> back) {
    std::unique_lock lock(mu_);
    if (back && !receiver_closed_) {
      bytes_ += result_bytes(*back);
      items_.push_front(std::move(*back));
    }
    delivering_ = false;
    match(lock);
  }

 private:
  // Pairs the first waiting request with the next result, or with the end. Completions are
  // handed to the runtime; nothing here waits.
  void match(std::unique_lock<std::mutex>& lock) {
    std::vector<std::pair<std::shared_ptr<Request>, Outcome>> ready;
    while (!delivering_ && !waiting_.empty()) {
      std::shared_ptr<Request> request = waiting_.front();
      const bool ended = receiver_closed_ || request->flags->done.load(std::memory_order_relaxed) ||
                         (items_.empty() && sender_closed_);
      if (ended) {
        waiting_.pop_front();
        ready.emplace_back(std::move(request), End{});
        continue;
      }
      if (items_.empty()) break;
      waiting_.pop_front();
      const std::size_t bytes = result_bytes(items_.front());
      bytes_ -= bytes < bytes_ ? bytes : bytes_;
      ready.emplace_back(std::move(request), std::move(items_.front()));
      items_.pop_front();
      not_full_.notify_one();
      delivering_ = true;
    }
    lock.unlock();
    for (auto& [request, outcome] : ready) complete(std::move(request), std::move(outcome));
    lock.lock();
  }

  void complete(std::shared_ptr<Request> request, Outcome outcome);

  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::deque<Result<LTPage>> items_;
  std::size_t bytes_ = 0;  // of items_, as weighed
  std::deque<std::shared_ptr<Request>> waiting_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  bool delivering_ = false;  // a result is on its way to a request's loop
};

void set_stop(py::handle future) {
  future.attr("set_exception")(py::reinterpret_steal<py::object>(
      PyObject_CallNoArgs(PyExc_StopAsyncIteration)));
}

void fail_future(py::handle future, py::handle exception) {
  try {
    if (!future.attr("done")().cast<bool>()) future.attr("set_exception")(exception);
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("AsyncPageStream.__anext__");
  }
}

// Runs on the loop's thread, interpreter lock held.
void finish(py::handle future, StreamFlags& flags, Outcome& outcome) {
  if (std::holds_alternative<End>(outcome)) {
    flags.done.store(true, std::memory_order_relaxed);
    set_stop(future);
    return;
  }
  Result<LTPage>& result = std::get<Result<LTPage>>(outcome);
  if (!result) {
    flags.cancel_all();
    flags.done.store(true, std::memory_order_relaxed);
    future.attr("set_exception")(
        py::handle(PyExc_ValueError)("Failed to extract pages: " + result.error().to_string()));
    return;
  }
  future.attr("set_result")(make_py_page(ltpage_to_py(std::move(*result))));
}

void AsyncQueue::complete(std::shared_ptr<Request> request, Outcome outcome) {
  const bool is_item = std::holds_alternative<Result<LTPage>>(outcome);
  auto shared_outcome = std::make_shared<Outcome>(std::move(outcome));
  std::weak_ptr<AsyncQueue> queue = weak_from_this();
  auto give_back = [queue, is_item, shared_outcome](bool cancelled) {
    if (!is_item) return;
    auto q = queue.lock();
    if (!q) return;
    std::optional<Result<LTPage>> back;
    if (cancelled) back = std::move(std::get<Result<LTPage>>(*shared_outcome));
    q->delivered(std::move(back));
  };
  request->future->resolve(
      [request, shared_outcome, give_back](py::handle future) {
        if (future.attr("done")().cast<bool>()) {
          give_back(true);
          return;
        }
        // Whatever fails here fails this await, never the stream's later ones.
        try {
          finish(future, *request->flags, *shared_outcome);
        } catch (py::error_already_set& e) {
          fail_future(future, e.value());
        } catch (const std::bad_alloc&) {
          fail_future(future, py::handle(PyExc_MemoryError)());
        } catch (const std::exception& e) {
          fail_future(future, py::handle(internal_error_type())(e.what()));
        }
        give_back(false);
      },
      [give_back] { give_back(true); });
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
  for (;;) {
    std::optional<Result<LTPage>> result = stream.next();
    if (!result) break;
    if (cancel->load(std::memory_order_relaxed)) break;
    const bool failed = !*result;
    if (!queue->send(std::move(*result))) break;
    if (failed) break;
  }
  {
    // Dropping the stream first cancels its workers.
    PageStream gone = std::move(stream);
  }
  queue->close_sender();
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
  } catch (const std::system_error&) {
    std::lock_guard lock(live_queues().mu);
    live_queues().queues.erase(queue);
    PyErr_SetString(PyExc_RuntimeError, "failed to spawn thread");
    throw py::error_already_set();
  }
  auto stream = std::make_unique<AsyncPageStream>();
  stream->rx = std::make_shared<Receiver>();
  stream->rx->queue = queue;
  stream->rx->flags = flags;
  stream->flags = std::move(flags);
  return py::cast(std::move(stream));
}

py::object extract_pages_async(const Args& a) {
  TextArgs args(a[1], a[2], a[3], a[4], a[5]);
  ExtractOptions options = args.options();
  Result<PageStream> started = [&] {
    PdfInput input = pdf_input_from_py(a[0]);
    // The stream opens its own document from a copy of the bytes.
    return extract_pages_stream(input.bytes.span(), options);
  }();
  return start_async_stream(std::move(started));
}

py::object extract_pages_async_from_document(const Args& a) {
  PyPDFDocument& doc = document_arg(a[0], "doc");
  TextArgs args(py::str(""), a[1], a[2], a[3], a[4]);
  ExtractOptions options = args.options();
  return start_async_stream(extract_pages_stream_from_doc(doc.inner, options));
}

py::object anext(AsyncPageStream& self) {
  BorrowFlag::Exclusive hold(self.borrow);
  check_same_process(*self.rx);
  std::shared_ptr<LoopFuture> future = LoopFuture::create();
  py::object awaitable = future->future();
  // The request keeps the receiving side open while it waits, even if the object goes away.
  auto request = std::make_shared<Request>(Request{future, self.flags, self.rx});
  std::shared_ptr<AsyncQueue> queue = self.rx->queue;
  // A timeout (or any cancel) before the request got its result leaves the result in place.
  std::weak_ptr<AsyncQueue> weak = queue;
  std::weak_ptr<Request> weak_request = request;
  awaitable.attr("add_done_callback")(py::cpp_function([weak, weak_request](py::handle f) {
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
