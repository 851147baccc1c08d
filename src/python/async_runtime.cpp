#include "async_runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/fork_handlers.hpp"
#include "binding.hpp"
#include "interruptible.hpp"
#include "native_callable.hpp"
#include "utils/thread_state.hpp"

// Exported by CPython 3.11 (the second only in its internal headers): a thread state made for
// another thread, and its binding to the calling thread, which allocates nothing, as Python's
// own threads use them when they start. Weak, so that an interpreter without them still loads
// the module; the runtime's thread then takes the lock as any foreign thread does.
extern "C" {
__attribute__((weak)) PyThreadState* _PyThreadState_Prealloc(PyInterpreterState* interp);
__attribute__((weak)) void _PyThreadState_SetCurrent(PyThreadState* tstate);
}

namespace quarnel::python {

namespace {

// Names of the loop's method and keyword that hand it a completion, made once with the runtime
// so that scheduling one makes no string. Live for the process.
PyObject* g_call_soon_threadsafe = nullptr;
PyObject* g_context_kwnames = nullptr;  // ("context",)

constexpr char kThreadName[] = "quarnel-async";

// Non-memory failures of scheduling on a loop that says it is open, before the completion is
// taken as lost: a loop whose call_soon_threadsafe keeps failing would otherwise hold the
// runtime's thread for ever.
constexpr int kMaxOtherSchedulingFailures = 20;

}  // namespace

// One thread that hands prepared completions to their loops. Its queue is a list linked
// through the futures themselves, so that handing one over allocates nothing and cannot fail.
class AsyncRuntime {
 public:
  AsyncRuntime() : pid_(getpid()) {}

  // Interpreter lock held. The thread's Python thread state is made here, where running out of
  // memory raises MemoryError to the caller, and kept for the thread's life: CPython 3.11 makes
  // one for a thread that takes the lock without one from an allocation it does not check, and
  // ends the process when it fails.
  void start() {
    PyThreadState* state = nullptr;
    if (_PyThreadState_Prealloc != nullptr && _PyThreadState_SetCurrent != nullptr) {
      state = _PyThreadState_Prealloc(PyThreadState_Get()->interp);
      if (state == nullptr) {
        PyErr_NoMemory();
        throw py::error_already_set();
      }
    }
    try {
      start_thread([this, state] { run(state); }).detach();
    } catch (...) {
      if (state != nullptr) {
        PyThreadState_Clear(state);
        PyThreadState_Delete(state);
      }
      throw;
    }
  }

  // From any thread. The first attempt comes at once; another, after `pause_ms`.
  void enqueue(LoopFuture& future, int pause_ms) noexcept {
    std::lock_guard lock(mu_);
    // Once exited, nobody will run it, and dropping it here may need the interpreter lock on a
    // thread that must not wait for it at exit: it stays queued, kept for the life of the
    // process.
    future.queued_self_ = future.shared_from_this();
    future.queued_pause_ms_ = pause_ms;
    future.next_queued_ = nullptr;
    if (exited_) return;
    if (tail_ != nullptr) tail_->next_queued_ = &future;
    else head_ = &future;
    tail_ = &future;
    cv_.notify_one();
  }

  // Finishes what is queued and ends the thread; waits (bounded) for that with the interpreter
  // lock released, so that the queued completions can take it.
  void stop_and_wait() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    run_without_gil([&] {
      std::unique_lock lock(mu_);
      // A hang guard only: the queued completions each take the lock once and return.
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return exited_; });
    });
  }

  pid_t pid() const { return pid_; }

 private:
  void run(PyThreadState* state) {
    touch_thread_state();
    // Named so that it can be told apart (the tests fail allocations on this thread alone).
    pthread_setname_np(pthread_self(), kThreadName);
    // As Python's own threads do: from now on taking the interpreter lock on this thread
    // (PyGILState_Ensure) uses this state and allocates nothing, and releasing it keeps it.
    if (state != nullptr) {
      state->thread_id = PyThread_get_thread_ident();
      state->native_thread_id = PyThread_get_thread_native_id();
      _PyThreadState_SetCurrent(state);
    }
    for (;;) {
      std::shared_ptr<LoopFuture> next;
      int pause_ms = 0;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || head_ != nullptr; });
        if (head_ == nullptr) {
          exited_ = true;
          cv_.notify_all();
          return;
        }
        LoopFuture* first = head_;
        head_ = first->next_queued_;
        if (head_ == nullptr) tail_ = nullptr;
        first->next_queued_ = nullptr;
        // Taken under the lock: once its callback is scheduled, the loop may queue it again.
        next = std::move(first->queued_self_);
        pause_ms = first->queued_pause_ms_;
      }
      next->dispatch(pause_ms);
      next.reset();
    }
  }

  const pid_t pid_;
  std::mutex mu_;
  std::condition_variable cv_;
  LoopFuture* head_ = nullptr;
  LoopFuture* tail_ = nullptr;
  bool stopping_ = false;
  bool exited_ = false;
};

namespace {

// Guarded by the interpreter lock. Never destroyed: its thread may outlive every Python object.
AsyncRuntime* g_runtime = nullptr;

PyObject* interned(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (name == nullptr) throw py::error_already_set();
  return name;
}

}  // namespace

void ensure_async_runtime() {
  // A forked child has none of its parent's threads: it starts a runtime of its own (the
  // parent's object, whose lock may have been held at the fork, is left untouched).
  if (g_runtime != nullptr && g_runtime->pid() == getpid()) return;
  if (g_call_soon_threadsafe == nullptr) g_call_soon_threadsafe = interned("call_soon_threadsafe");
  if (g_context_kwnames == nullptr) {
    PyObject* context = interned("context");
    g_context_kwnames = PyTuple_Pack(1, context);
    Py_DECREF(context);
    if (g_context_kwnames == nullptr) throw py::error_already_set();
  }
  auto* fresh = new AsyncRuntime();
  try {
    fresh->start();
  } catch (const std::system_error& e) {
    delete fresh;
    // No memory for the thread's stack (what an address-space limit gives) is MemoryError.
    if (e.code() == std::errc::resource_unavailable_try_again) PyErr_NoMemory();
    else PyErr_SetString(PyExc_RuntimeError, "failed to spawn thread");
    throw py::error_already_set();
  }
  g_runtime = fresh;
}

void stop_async_runtime() {
  if (g_runtime != nullptr && g_runtime->pid() == getpid()) g_runtime->stop_and_wait();
}

std::shared_ptr<LoopFuture> LoopFuture::create(
    const std::function<py::object(py::handle loop)>& make) {
  py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
  py::object context = py::module_::import("contextvars").attr("copy_context")();
  py::object future = make ? make(loop) : py::object(loop.attr("create_future")());
  ensure_async_runtime();
  std::shared_ptr<LoopFuture> out(new LoopFuture());
  out->loop_ = loop.release().ptr();
  out->context_ = context.release().ptr();
  out->future_ = future.release().ptr();
  return out;
}

LoopFuture::~LoopFuture() {
  auto drop = [this] {
    Py_XDECREF(loop_);
    Py_XDECREF(future_);
    Py_XDECREF(context_);
  };
  if (PyGILState_Check() != 0) {
    drop();
  } else if (!_Py_IsFinalizing()) {
    PyGILState_STATE state = PyGILState_Ensure();
    drop();
    PyGILState_Release(state);
  }
  // Otherwise the interpreter is going away with its objects: nothing to release.
}

py::object LoopFuture::future() const { return py::reinterpret_borrow<py::object>(future_); }

void LoopFuture::prepare(std::function<void(py::handle future)> complete,
                         std::function<void()> lost) {
  complete_ = std::move(complete);
  lost_ = std::move(lost);
}

void LoopFuture::fire(std::shared_ptr<void> hold) noexcept {
  hold_ = std::move(hold);
  // The runtime exists: create() started it.
  g_runtime->enqueue(*this, 0);
}

void LoopFuture::resolve(std::function<void(py::handle future)> complete,
                         std::function<void()> lost) {
  prepare(std::move(complete), std::move(lost));
  fire();
}

// The callback scheduled on the loop. Dropped without having run, the completion is dispatched
// again: the loop was closed (then the next attempt finds it so, and the completion is lost,
// which lets go of what it holds rather than keep it in a cycle with this future), or running
// the callback failed before it got here (memory running out in the loop, which reports the
// failure and drops the callback), and then the completion must still reach its future.
//
// The loop drops a failed callback only once the report of its failure is collected, which
// holds it in a cycle. So each attempt schedules a spare as well: whichever of the two runs
// first runs the completion, and the other does nothing; a dropped spare dispatches nothing.
// The spare holds the future weakly: until the completion is over, the attempt's own callback
// or what the completion holds keeps it; after, a spare left in a loop that never runs again
// (stopped for good, not closed) must keep neither the future nor, through it, that loop.
struct LoopFuture::Scheduled {
  std::shared_ptr<LoopFuture> self;  // the attempt's own callback
  std::weak_ptr<LoopFuture> spare_of;  // a spare
  std::uint64_t attempt;

  Scheduled(std::shared_ptr<LoopFuture> s, std::uint64_t a) : self(std::move(s)), attempt(a) {}
  Scheduled(std::weak_ptr<LoopFuture> s, std::uint64_t a) : spare_of(std::move(s)), attempt(a) {}
  Scheduled(Scheduled&& other) noexcept = default;
  Scheduled(const Scheduled&) = delete;
  Scheduled& operator=(const Scheduled&) = delete;
  Scheduled& operator=(Scheduled&&) = delete;
  ~Scheduled() {
    if (self && self->live_attempt_ == attempt) {
      self->live_attempt_ = 0;
      self->again();
    }
  }
  void operator()() const {
    if (self) {
      self->on_loop(attempt);
    } else if (std::shared_ptr<LoopFuture> future = spare_of.lock()) {
      future->on_loop(attempt);
    }
  }
};

namespace {

enum class Scheduling { kDone, kRetry, kLost };

// After a failure that is not memory running out: the completion is lost only when the loop
// says it is closed. Interpreter lock held, no error pending.
Scheduling after_other_failure(PyObject* loop) {
  PyObject* closed = PyObject_CallMethod(loop, "is_closed", nullptr);
  if (closed == nullptr) {
    PyErr_Clear();
    return Scheduling::kRetry;
  }
  const int yes = PyObject_IsTrue(closed);
  Py_DECREF(closed);
  if (yes < 0) PyErr_Clear();
  return yes == 1 ? Scheduling::kLost : Scheduling::kRetry;
}

}  // namespace

// Interpreter lock held, once the attempt's callback is scheduled. Best effort: without the
// spare, the completion still runs, unless the callback fails in the loop as well.
void LoopFuture::schedule_spare(std::uint64_t attempt) noexcept {
  try {
    py::object spare = native_callable(Scheduled{weak_from_this(), attempt});
    PyObject* args[] = {loop_, spare.ptr(), context_};
    PyObject* handle = PyObject_VectorcallMethod(
        g_call_soon_threadsafe, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, g_context_kwnames);
    if (handle != nullptr) Py_DECREF(handle);
  } catch (...) {
  }
  PyErr_Clear();
}

// On the runtime's thread, without the interpreter lock.
void LoopFuture::dispatch(int pause_ms) noexcept {
  if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  Scheduling outcome = Scheduling::kRetry;
  int other_failures = 0;
  // Scheduling allocates. When memory runs out it is tried again, after a pause that grows to
  // a tenth of a second, for as long as the interpreter lives: a completion dropped here
  // would leave its await waiting for ever.
  for (int pause = 1;; pause = std::min(pause * 2, 100)) {
    if (_Py_IsFinalizing()) {
      outcome = Scheduling::kLost;
      break;
    }
    // The runtime's thread has its own thread state: taking the lock allocates nothing.
    PyGILState_STATE state = PyGILState_Ensure();
    {
      const std::uint64_t attempt = ++attempts_;
      py::object callback;
      try {
        callback = native_callable(Scheduled{shared_from_this(), attempt});
      } catch (...) {
        // Making the callable fails only for lack of memory.
        PyErr_Clear();
      }
      if (callback) {
        // Before the call: scheduling lets the interpreter lock go, and the loop's thread may
        // run the callback before the call returns.
        live_attempt_ = attempt;
        PyObject* args[] = {loop_, callback.ptr(), context_};
        PyObject* handle = PyObject_VectorcallMethod(
            g_call_soon_threadsafe, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, g_context_kwnames);
        if (handle != nullptr) {
          Py_DECREF(handle);
          outcome = Scheduling::kDone;
          schedule_spare(attempt);
        } else if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
          PyErr_Clear();
        } else {
          // Otherwise the loop is closed, and nobody awaits the future any more; or another
          // failure of memory running out somewhere inside, which a few attempts more get past.
          PyErr_Clear();
          outcome = ++other_failures > kMaxOtherSchedulingFailures ? Scheduling::kLost
                                                                   : after_other_failure(loop_);
        }
        // A callback of a failed attempt that the loop holds after all does nothing.
        if (outcome != Scheduling::kDone) live_attempt_ = 0;
      }
    }
    PyGILState_Release(state);
    if (outcome != Scheduling::kRetry) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  if (outcome == Scheduling::kDone) return;
  if (lost_) {
    try {
      lost_();
    } catch (const std::exception&) {
      // Only this completion is lost.
    }
  }
  finished();
}

// On the loop's thread, interpreter lock held.
void LoopFuture::on_loop(std::uint64_t attempt) {
  // A callback of an attempt that failed after all, or of one already run.
  if (attempt != live_attempt_ || !complete_) return;
  live_attempt_ = 0;
  again_requested_ = false;
  try {
    complete_(py::handle(future_));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError)) {
      finished();
      throw;
    }
    again();
    return;
  } catch (const std::bad_alloc&) {
    again();
    return;
  } catch (...) {
    finished();
    throw;
  }
  if (again_requested_) {
    again_requested_ = false;
    again();
    return;
  }
  finished();
}

void LoopFuture::again() noexcept {
  // The loop is never made to wait: the runtime's thread takes the pause, which grows to a
  // tenth of a second.
  retry_pause_ms_ = std::min(std::max(retry_pause_ms_ * 2, 1), 100);
  g_runtime->enqueue(*this, retry_pause_ms_);
}

// What the completion held goes: it ran for good, or could not reach the loop.
void LoopFuture::finished() noexcept {
  complete_ = nullptr;
  lost_ = nullptr;
  hold_.reset();
}

}  // namespace quarnel::python
