// Long core calls that Ctrl-C can interrupt. The work runs on a helper thread while the calling
// thread, with the interpreter lock released, waits and every few milliseconds takes the lock
// back briefly to run pending signal handlers. When a handler raises (KeyboardInterrupt), the
// work's cancel token is set: no new page starts, the pages in progress finish, the helper
// thread and every worker are joined, and the Python exception propagates.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "api/cancel.hpp"
#include "api/worker_pool.hpp"
#include "utils/thread_state.hpp"

namespace quarnel::python {

namespace py = pybind11;

// How often the waiting thread looks for signals.
inline constexpr std::chrono::milliseconds kSignalPollInterval{20};

// Runs `work()` (core work only: no Python objects) with the interpreter lock released and
// returns its result; raises the pending Python exception when a signal handler raised one.
template <typename Work>
auto run_interruptible(Work&& work) -> decltype(work()) {
  using Out = decltype(work());
  CancelToken token;
  std::optional<Out> out;
  std::exception_ptr failure;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool interrupted = false;
  touch_thread_state();
  auto run = [&] {
    touch_thread_state();
    {
      ScopedCancelToken scope(token);
      try {
        out.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::lock_guard lock(mu);
    done = true;
    cv.notify_one();
  };
  {
    py::gil_scoped_release nogil;
    std::optional<std::thread> runner;
    // With no thread to spare, the call runs here and cannot be interrupted.
    bool spare = room_for_another_thread();
    if (spare) {
      try {
        runner.emplace(run);
      } catch (const std::system_error&) {
        spare = false;
      }
    }
    if (!spare) run();
    std::unique_lock lock(mu);
    while (!cv.wait_for(lock, kSignalPollInterval, [&] { return done; })) {
      if (interrupted) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) interrupted = true;
      }
      if (interrupted) token.request();
      lock.lock();
    }
    lock.unlock();
    if (runner) runner->join();
  }
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace quarnel::python
