// The process-wide async runtime and its bridge into asyncio.
//
// Awaited work never runs on the event loop's thread and never blocks it: a caller makes a
// `LoopFuture` (an asyncio future of the running loop, with a copy of the caller's context
// variables) and returns its future at once; whoever finishes the work later, on any thread,
// calls `resolve`, which hands the completion to the runtime's thread; that thread takes the
// interpreter lock only to schedule the completion on the loop with `call_soon_threadsafe`, and
// the completion itself runs on the loop's thread, in the copied context.
//
// The runtime is one thread, started on first use and kept until the interpreter exits; a
// forked child starts its own. At exit (the library's exit hook, after every other exit
// handler) it finishes the completions it holds, drops the rest and ends, with the interpreter
// lock released meanwhile, so that no thread of ours is left waiting for the lock while the
// interpreter shuts down.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace quarnel::python {

namespace py = pybind11;

class AsyncRuntime;

class LoopFuture : public std::enable_shared_from_this<LoopFuture> {
 public:
  // With the interpreter lock held. Without a running loop, asyncio's RuntimeError is raised.
  // The future is the loop's create_future() one, or what `make(loop)` returns (an asyncio
  // future of that loop, of a type that needs more than the loop's plain futures give).
  static std::shared_ptr<LoopFuture> create(
      const std::function<py::object(py::handle loop)>& make = nullptr);
  ~LoopFuture();
  LoopFuture(const LoopFuture&) = delete;
  LoopFuture& operator=(const LoopFuture&) = delete;

  py::object future() const;

  // Interpreter lock held; once. `complete(future)` runs later on the loop's thread with the
  // lock held; it must check whether the future was cancelled meanwhile. When it throws
  // MemoryError (or std::bad_alloc) it runs again later, so it must leave itself fit to run
  // again then. When the completion cannot reach the loop (the loop is closed, the interpreter
  // is exiting), `lost()` runs instead, on the runtime's thread without the interpreter lock.
  // Everything the completion needs is allocated here, where failing raises to the caller.
  void prepare(std::function<void(py::handle future)> complete,
               std::function<void()> lost = nullptr);

  // From any thread, with or without the interpreter lock; once, after prepare(). Allocates
  // nothing, so it cannot fail: the prepared completion is handed to the runtime, and `hold`
  // is kept until the completion has run for good or was lost.
  void fire(std::shared_ptr<void> hold = nullptr) noexcept;

  // From the completion, on the loop's thread: it did nothing for good this time, and runs again
  // later, after a pause that grows to a tenth of a second, as after MemoryError.
  void run_again_later() { again_requested_ = true; }

  // prepare() then fire().
  void resolve(std::function<void(py::handle future)> complete,
               std::function<void()> lost = nullptr);

 private:
  friend class AsyncRuntime;
  struct Scheduled;
  LoopFuture() = default;
  void dispatch(int pause_ms) noexcept;
  void schedule_spare(std::uint64_t attempt) noexcept;
  void on_loop(std::uint64_t attempt);
  void again() noexcept;
  void finished() noexcept;

  PyObject* loop_ = nullptr;
  PyObject* future_ = nullptr;
  PyObject* context_ = nullptr;
  std::function<void(py::handle future)> complete_;
  std::function<void()> lost_;
  std::shared_ptr<void> hold_;
  // The runtime's intrusive queue: a queued future is kept alive by `queued_self_`. Guarded by
  // the runtime's lock.
  LoopFuture* next_queued_ = nullptr;
  std::shared_ptr<LoopFuture> queued_self_;
  int queued_pause_ms_ = 0;
  // Guarded by the interpreter lock: the attempt whose scheduled callback may run (0: none), so
  // that a callback scheduled by an attempt that then failed does nothing.
  std::uint64_t attempts_ = 0;
  std::uint64_t live_attempt_ = 0;
  int retry_pause_ms_ = 0;  // of the next retry on the loop's side; loop's thread only
  bool again_requested_ = false;  // run_again_later(); loop's thread only
};

// Starts the runtime if needed (interpreter lock held); raises RuntimeError "failed to spawn
// thread" when its thread cannot be started.
void ensure_async_runtime();

// For the library's exit hook (exit_hook.hpp), interpreter lock held: the runtime finishes the
// completions it holds, drops the rest and ends; the lock is released meanwhile (bounded).
void stop_async_runtime();

}  // namespace quarnel::python
