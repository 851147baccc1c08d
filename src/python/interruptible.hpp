// Core work with the interpreter lock released, and long core calls that Ctrl-C can interrupt.
//
// Every release of the interpreter lock around core work goes through run_without_gil (or
// run_interruptible, built on it). Taking the lock back is the dangerous half: once the
// interpreter is being finalized, a thread other than the finalizing one that asks for the lock
// is ended by the interpreter, which unwinds it through C++ frames that cannot be unwound
// (std::terminate, the process aborts). So the library's exit hook (exit_hook.hpp), run after
// every other exit handler and before finalization, closes the gate: it waits (lock released,
// bounded) for the threads already on their way back in, and from then on any other thread
// that comes out of core work parks for good instead of returning into Python. The thread that
// runs the hook (the one that finalizes) is never parked.
//
// The same ending can reach a thread anywhere inside a call of the library that runs Python
// code (a class of the vexolith package, a file's write method, an object's finalizer run by a
// garbage collection) while C++ frames of the call hold Python objects: the interpreter hands
// the lock to another thread, and when the thread asks for it back during finalization it is
// unwound, and those frames release their objects without the lock. So every call into the
// library from Python is a `LibraryCall` (entry_guard.hpp puts one around each), counted while
// it holds or waits for the lock; the exit hook, after closing the gate, waits (bounded) until
// no other thread is inside one, and a thread that enters one after that parks for good,
// having released the lock, before anything of the call exists. Time spent in core work with
// the lock released does not count: such a thread parks on its way back.
//
// Ctrl-C: the work runs on the calling thread; between its pages, every few milliseconds, that
// thread (when it is the main thread, the only one that runs signal handlers) takes the lock
// back briefly to run pending signal handlers. When a handler raises (KeyboardInterrupt), the
// work's cancel token is set: no new page starts, the pages in progress finish, and the Python
// exception propagates. No thread is started for this, so a short call costs nothing more than
// an uninterruptible one. What the call had made by then is handed to the library's release
// thread (api/release_later.hpp) rather than freed before the exception: freeing thousands of
// laid-out pages takes longer than the half second a Ctrl-C may wait.
//
// Loops that make Python values with the lock held look for signals at every value
// (raise_if_interrupted: one atomic read when none is pending), and core work that runs with the
// lock held (the page list, which makes a Python page as each is found) polls through a
// SignalWatch's token instead.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/cancel.hpp"
#include "utils/thread_state.hpp"
#include "api/release_later.hpp"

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

// Gives back Python references that threads without the interpreter lock let go of (input.cpp).
// Needs the lock.
void release_deferred_buffers();

// A thread that may not take the interpreter lock back waits here, holding nothing, until the
// process ends.
[[noreturn]] inline void park_thread_until_exit() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace detail {

struct ReleaseGate {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t returning = 0;  // threads between leaving core work and holding the lock again
  std::atomic<bool> closing{false};  // set by the exit hook
  // Threads other than parked ones inside a LibraryCall, holding the interpreter lock or
  // waiting for it. Signed: a forked child's gate starts without its parent's threads.
  std::atomic<std::int64_t> inside{0};
  std::thread::id closer;     // the thread that finalizes the interpreter: never parked
  std::vector<CancelToken*> calls;  // tokens of the interruptible calls in progress
};

// Made by make_release_gate as the module is imported. Never destroyed: a parked thread or a
// late caller may still look at it while the process ends.
inline ReleaseGate* g_release_gate = nullptr;

inline ReleaseGate& release_gate() { return *g_release_gate; }

// Nesting of LibraryCall on this thread (a call into the library whose Python code calls it
// again).
inline QUARNEL_THREAD_LOCAL std::size_t t_call_depth = 0;

// The thread no longer counts as inside a call (it parks, or works with the lock released).
inline void leave_inside(ReleaseGate& gate) {
  gate.inside.fetch_sub(1, std::memory_order_seq_cst);
  if (gate.closing.load(std::memory_order_seq_cst)) {
    // Through the mutex, so that the exit hook cannot miss the change between testing its
    // condition and waiting.
    { std::lock_guard lock(gate.mu); }
    gate.cv.notify_all();
  }
}

// With the gate's mutex held.
inline bool must_not_return(const ReleaseGate& gate) {
  return (gate.closing || interpreter_finalizing()) && std::this_thread::get_id() != gate.closer;
}

// Takes the interpreter lock back after core work, or parks the thread for good when it may
// not. False (the lock not taken) only when `park` is false and the thread may not return.
inline bool take_lock_back(PyThreadState* state, bool park = true) {
  ReleaseGate& gate = release_gate();
  {
    std::unique_lock lock(gate.mu);
    if (must_not_return(gate)) {
      if (!park) return false;
      lock.unlock();
      park_thread_until_exit();
    }
    ++gate.returning;
  }
  PyEval_RestoreThread(state);
  {
    std::lock_guard lock(gate.mu);
    --gate.returning;
    if (t_call_depth != 0) gate.inside.fetch_add(1, std::memory_order_seq_cst);
  }
  gate.cv.notify_all();
  return true;
}

// Releases the interpreter lock for core work (take_lock_back takes it again).
inline PyThreadState* release_lock() {
  if (t_call_depth != 0) leave_inside(release_gate());
  return PyEval_SaveThread();
}

// For the exit hook (exit_hook.hpp), with the interpreter lock held: closes the gate and stops
// the interruptible calls in progress. From now on a thread other than this one that comes out
// of core work parks for good, so a call stopped here never returns into Python.
inline void begin_closing_release_gate() {
  ReleaseGate& gate = release_gate();
  std::lock_guard lock(gate.mu);
  gate.closer = std::this_thread::get_id();
  gate.closing.store(true, std::memory_order_seq_cst);
  for (CancelToken* token : gate.calls) token->request();
}

// Then, with the interpreter lock released: waits, until `until` at most, for the threads that
// were already on their way back into Python when the gate closed, and for those inside a
// LibraryCall to leave it (or park).
inline void wait_for_returning_threads(std::chrono::steady_clock::time_point until) {
  ReleaseGate& gate = release_gate();
  std::unique_lock lock(gate.mu);
  gate.cv.wait_until(lock, until, [&] {
    return gate.returning == 0 && gate.inside.load(std::memory_order_seq_cst) <= 0;
  });
}

// Whether a core result holds a value worth handing to the release thread (an error does not).
template <typename T>
bool holds_result(const T& out) {
  if constexpr (requires { out.has_value(); }) {
    return out.has_value();
  } else {
    return true;
  }
}

}  // namespace detail

// Makes the gate; first thing at module initialization, from the thread that imports (the exit
// hook that closes it: exit_hook.hpp). A forked child makes a fresh one too: its parent's
// threads are not in it, and one of them may have held the gate's lock at the fork (the
// parent's is left untouched).
inline void make_release_gate() {
  auto* gate = new detail::ReleaseGate();
  gate->closer = std::this_thread::get_id();
  // In a forked child, the thread that forked may be inside a call; no other thread came along.
  gate->inside.store(detail::t_call_depth != 0 ? 1 : 0);
  detail::g_release_gate = gate;
}

// Runs `work()` (core work only: no Python objects) with the interpreter lock released and
// returns its result or rethrows its exception. A thread other than the finalizing one that
// finishes the work after the exit hook has run never returns.
template <typename Work>
auto run_without_gil(Work&& work) -> decltype(work()) {
  using Out = decltype(work());
  if constexpr (std::is_void_v<Out>) {
    run_without_gil([&] {
      work();
      return true;
    });
  } else {
    std::exception_ptr failure;
    std::optional<Out> out;
    PyThreadState* state = detail::release_lock();
    try {
      out.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
    detail::take_lock_back(state);
    release_deferred_buffers();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
}

// As run_without_gil, and Ctrl-C on the main thread stops the work: raises the pending Python
// exception when a signal handler raised one. The process's exit stops it too.
template <typename Work>
auto run_interruptible(Work&& work) -> decltype(work()) {
  struct Watch {
    CancelToken token;
    PyThreadState* state = nullptr;  // this thread's, while the lock is released
    bool interrupted = false;
  } watch;
  // Runs with the interpreter lock released, on this thread only (the token's poll).
  auto poll = [](void* context) {
    auto* w = static_cast<Watch*>(context);
    if (w->interrupted || w->state == nullptr) return;
    if (!detail::take_lock_back(w->state, false)) {
      // No handler can run any more; the call ends at its next page.
      w->token.request();
      return;
    }
    if (PyErr_CheckSignals() != 0) {
      w->interrupted = true;
      w->token.request();
    }
    w->state = detail::release_lock();
  };
  // Signal handlers run on the main thread only; elsewhere taking the lock back would only make
  // the call wait for other Python threads.
  if (on_main_thread()) watch.token.set_poll(poll, &watch, kSignalPollInterval);
  detail::ReleaseGate& gate = detail::release_gate();
  {
    std::lock_guard lock(gate.mu);
    // Another thread would only park at the end of the work: it does none.
    if (detail::must_not_return(gate)) watch.token.request();
    gate.calls.push_back(&watch.token);
  }
  auto forget = [&] {
    std::lock_guard lock(gate.mu);
    auto it = std::find(gate.calls.begin(), gate.calls.end(), &watch.token);
    if (it != gate.calls.end()) gate.calls.erase(it);
  };
  std::exception_ptr failure;
  using Out = decltype(work());
  std::optional<Out> out;
  watch.state = detail::release_lock();
  {
    ScopedCancelToken scope(watch.token);
    try {
      out.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  PyThreadState* state = std::exchange(watch.state, nullptr);
  forget();
  detail::take_lock_back(state);
  release_deferred_buffers();
  // A signal that came after the work's last poll: raised instead of the result or the error,
  // not after it (in the caller's handler of that error).
  if (!watch.interrupted && on_main_thread() && PyErr_CheckSignals() != 0) watch.interrupted = true;
  if (watch.interrupted) {
    // A result finished after the signal is let go of off this thread, like a partial one.
    if (out && detail::holds_result(*out)) release_later(std::move(*out));
    throw py::error_already_set();
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// For every loop that makes Python values, at each value, the interpreter lock held: once the
// exit hook has closed the gate, a thread other than the finalizing one parks here for good.
// Making values runs Python code (the vexolith classes, garbage collections), which lets other
// threads take the lock; a call longer than the exit hook's wait would otherwise still be
// running when the interpreter finalizes, and be unwound without the lock. Parked at once, the
// call ends its part in the exit's wait, and its frames and the Python objects they hold are
// never released. Callers hold no lock of their own here.
inline void park_if_exiting() {
  detail::ReleaseGate* gate = detail::g_release_gate;
  if (gate == nullptr || !gate->closing.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard lock(gate->mu);
    if (!detail::must_not_return(*gate)) return;
  }
  if (detail::t_call_depth != 0) detail::leave_inside(*gate);
  PyEval_SaveThread();
  park_thread_until_exit();
}

// For loops that make Python values with the interpreter lock held, at each value: raises the
// exception of a signal handler (KeyboardInterrupt on Ctrl-C). One atomic read when no signal
// is pending, and nothing on threads other than the main one.
inline void raise_if_interrupted() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Core work run with the interpreter lock held, stopped by Ctrl-C: core code given token() polls
// it between its steps, and the poll runs the signal handlers there (main thread only). Once a
// handler raised, the token is set and raise_if_interrupted() raises its exception.
class SignalWatch {
 public:
  SignalWatch() {
    if (on_main_thread()) token_.set_poll(poll, this, kSignalPollInterval);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  const CancelToken* token() const { return &token_; }
  void raise_if_interrupted() {
    if (interrupted_) throw py::error_already_set();
    python::raise_if_interrupted();
  }

 private:
  static void poll(void* context) {
    auto* self = static_cast<SignalWatch*>(context);
    if (self->interrupted_ || PyErr_CheckSignals() == 0) return;
    self->interrupted_ = true;
    self->token_.request();
  }

  CancelToken token_;
  bool interrupted_ = false;
};

// One call into the library from Python, from entry to return, the interpreter lock held
// (entry_guard.hpp). Once the exit hook has closed the gate, a thread other than the one that
// finalizes parks here instead of entering: it releases the lock and never returns, so no
// frame of the call is ever unwound.
class LibraryCall {
 public:
  LibraryCall() {
    detail::ReleaseGate& gate = detail::release_gate();
    if (detail::t_call_depth++ == 0) gate.inside.fetch_add(1, std::memory_order_seq_cst);
    if (gate.closing.load(std::memory_order_seq_cst)) park_if_exiting();
  }
  ~LibraryCall() {
    if (--detail::t_call_depth == 0) detail::leave_inside(detail::release_gate());
  }
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;
};

}  // namespace quarnel::python
