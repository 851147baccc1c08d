// Long core calls that Ctrl-C can interrupt. The work runs on the calling thread with the
// interpreter lock released; between its pages, every few milliseconds, that thread (when it is
// the main thread, the only one that runs signal handlers) takes the lock back briefly to run
// pending signal handlers. When a handler raises (KeyboardInterrupt),
// the work's cancel token is set: no new page starts, the pages in progress finish, and the
// Python exception propagates. No thread is started for this, so a short call costs nothing
// more than an uninterruptible one.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <thread>
#include <optional>
#include <utility>

#include "api/cancel.hpp"

namespace quarnel::python {

namespace py = pybind11;

// How often the calling thread looks for signals.
inline constexpr std::chrono::milliseconds kSignalPollInterval{20};

inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

inline bool on_main_thread() {
#if PY_VERSION_HEX < 0x030D0000
  return _PyOS_IsMainThread() != 0;
#else
  return true;  // the test is no longer exported; polling elsewhere is merely useless
#endif
}

// A thread (a daemon thread, say) whose call ends while the interpreter is being finalized may
// not take the interpreter lock back: the interpreter would end it by unwinding through frames
// that cannot be unwound. It waits here, holding nothing, until the process ends.
[[noreturn]] inline void park_thread_until_exit() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs `work()` (core work only: no Python objects) with the interpreter lock released and
// returns its result; raises the pending Python exception when a signal handler raised one.
template <typename Work>
auto run_interruptible(Work&& work) -> decltype(work()) {
  using Out = decltype(work());
  struct Watch {
    CancelToken token;
    bool interrupted = false;
  } watch;
  // Runs with the interpreter lock released, on this thread only (the token's poll).
  auto poll = [](void* context) {
    auto* w = static_cast<Watch*>(context);
    if (w->interrupted) return;
    if (interpreter_finalizing()) {
      // No handler can run any more; the call ends at its next page.
      w->token.request();
      return;
    }
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      w->interrupted = true;
      w->token.request();
    }
  };
  // Signal handlers run on the main thread only; elsewhere taking the lock back would only make
  // the call wait for other Python threads.
  if (on_main_thread()) watch.token.set_poll(poll, &watch, kSignalPollInterval);
  std::optional<Out> out;
  std::exception_ptr failure;
  {
    py::gil_scoped_release nogil;
    ScopedCancelToken scope(watch.token);
    try {
      out.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
    if (interpreter_finalizing()) park_thread_until_exit();
  }
  if (watch.interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace quarnel::python
