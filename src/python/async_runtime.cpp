#include "async_runtime.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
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
#include "utils/thread_state.hpp"

namespace quarnel::python {

namespace {

using Task = std::function<void()>;

class Runtime {
 public:
  Runtime() : pid_(getpid()) {}

  void start() { start_thread([this] { run(); }).detach(); }

  void post(Task task) {
    std::unique_lock lock(mu_);
    if (exited_) {
      // Nobody will run it, and dropping it here may need the interpreter lock on a thread
      // that must not wait for it at exit: kept for the life of the process instead.
      lock.unlock();
      new Task(std::move(task));
      return;
    }
    queue_.push_back(std::move(task));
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
  void run() {
    touch_thread_state();
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
          exited_ = true;
          cv_.notify_all();
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (const std::exception&) {
        // A completion that failed in C++ (memory) loses only its own result.
      }
      task = nullptr;
    }
  }

  const pid_t pid_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  bool exited_ = false;
};

// Guarded by the interpreter lock. Never destroyed: its thread may outlive every Python object.
Runtime* g_runtime = nullptr;

}  // namespace

void ensure_async_runtime() {
  // A forked child has none of its parent's threads: it starts a runtime of its own (the
  // parent's object, whose lock may have been held at the fork, is left untouched).
  if (g_runtime != nullptr && g_runtime->pid() == getpid()) return;
  auto* fresh = new Runtime();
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

bool with_gil_from_foreign_thread(const std::function<void()>& fn) {
  if (_Py_IsFinalizing()) return false;
  PyGILState_STATE state = PyGILState_Ensure();
  try {
    fn();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(__func__);
  } catch (const std::exception&) {
    // Only this completion is lost.
  }
  PyGILState_Release(state);
  return true;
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

void LoopFuture::resolve(std::function<void(py::handle future)> complete,
                         std::function<void()> lost) {
  // The runtime exists: create() started it.
  g_runtime->post([self = shared_from_this(), complete = std::move(complete),
                   lost = std::move(lost)] {
    bool scheduled = false;
    // Scheduling allocates. When memory runs out it is tried again, after a pause that grows to
    // a tenth of a second, for as long as the interpreter lives: a completion dropped here
    // would leave its await waiting for ever.
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 100)) {
      bool retry = false;
      const bool ran = with_gil_from_foreign_thread([&] {
        try {
          py::cpp_function callback([self, complete] { complete(py::handle(self->future_)); });
          py::handle(self->loop_).attr("call_soon_threadsafe")(
              callback, py::arg("context") = py::handle(self->context_));
          scheduled = true;
        } catch (py::error_already_set& e) {
          // Otherwise the loop is closed: nobody awaits the future any more.
          retry = e.matches(PyExc_MemoryError);
        } catch (const std::bad_alloc&) {
          retry = true;
        }
      });
      if (!ran || !retry) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    if (!scheduled && lost) lost();
  });
}

}  // namespace quarnel::python
