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

#include <functional>
#include <memory>

namespace quarnel::python {

namespace py = pybind11;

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

  // From any thread, with or without the interpreter lock. `complete(future)` runs later on the
  // loop's thread with the lock held; it must check whether the future was cancelled meanwhile.
  // When the completion cannot reach the loop (the loop is closed, the interpreter is exiting),
  // `lost()` runs instead, on the runtime's thread without the interpreter lock.
  void resolve(std::function<void(py::handle future)> complete,
               std::function<void()> lost = nullptr);

 private:
  LoopFuture() = default;
  PyObject* loop_ = nullptr;
  PyObject* future_ = nullptr;
  PyObject* context_ = nullptr;
};

// Starts the runtime if needed (interpreter lock held); raises RuntimeError "failed to spawn
// thread" when its thread cannot be started.
void ensure_async_runtime();

// Runs `fn` on a thread that does not hold the interpreter lock, with the lock taken; false
// (without running it) when the interpreter is shutting down.
bool with_gil_from_foreign_thread(const std::function<void()>& fn);

// For the library's exit hook (exit_hook.hpp), interpreter lock held: the runtime finishes the
// completions it holds, drops the rest and ends; the lock is released meanwhile (bounded).
void stop_async_runtime();

}  // namespace quarnel::python
