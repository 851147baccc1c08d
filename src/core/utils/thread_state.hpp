// Thread-local variables of this library.
//
// The library is loaded with dlopen (as a Python extension), so by default its thread-locals are
// allocated lazily, on a thread's first use, and the C library ends the process when that
// allocation fails under memory pressure. The initial-exec model puts them in the block the C
// library sets up with the thread's stack, whose failure pthread_create reports. That block is
// small and shared with every library of the process, so each thread-local of ours stays a
// pointer or a flag.
#pragma once

#include <exception>

#if defined(__GNUC__) && !defined(_WIN32)
#define QUARNEL_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define QUARNEL_THREAD_LOCAL thread_local
#endif

namespace quarnel {

// Allocates this thread's share of the C++ runtime's thread-locals (the state of exceptions in
// flight) now, while there is memory: the C library allocates them on first use and ends the
// process when that fails, which would turn a std::bad_alloc into a crash. Every thread that
// runs core work calls it before its work starts.
inline void touch_thread_state() {
  // The call is declared pure; a volatile store keeps it.
  [[maybe_unused]] volatile int in_flight = std::uncaught_exceptions();
}

}  // namespace quarnel
