// The library's exit hook: what the library does when the interpreter exits.
//
// It runs once, after every other exit handler, whenever that handler was registered (before
// or after the import) and whatever road it uses, the async one included: the interpreter calls
// its atexit handlers newest first, so a hook registered as one of them would run before the
// handlers registered ahead of it and take the library away from them. Instead the hook runs
// when the interpreter drops its atexit entries, which it does only once it has called all of
// them and before it begins to finalize (the threading module marks that the exit has begun,
// so that a program that empties the atexit table early does not run the hook early).
//
// The hook closes the async page streams' receiving sides, stops the page and table streams
// and the interruptible calls in progress, stops the async runtime, and closes the gate of
// interruptible.hpp: a call still in progress then never returns into Python (its thread is
// held, as finalization holds Python's own daemon threads), and it waits, with the interpreter
// lock released and for a bounded time, for the threads already on their way back and for the
// streams' threads to end.
#pragma once

#include <chrono>
#include <functional>

namespace quarnel::python {

// How long the exit hook waits, in all, for the streams' threads to end after it cancelled them
// and for the calls in progress to leave. QUARNEL_EXIT_WAIT_MS, read at import, shortens it (the
// tests' way to outlast it with short calls); it never lengthens it.
inline constexpr std::chrono::seconds kExitStreamWait{2};

// Once, at import, on the importing thread.
void install_exit_hook();

// Work run first by the exit hook, with the interpreter lock held. At import only.
void add_exit_action(std::function<void()> action);

}  // namespace quarnel::python
