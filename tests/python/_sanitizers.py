"""Whether the extension runs under a sanitizer (scripts/asan.sh --python preloads its runtime
into the interpreter), for tests that cannot hold there."""
import os

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
ASAN_REASON = "AddressSanitizer build: its shadow memory and quarantine change the process's memory and speed"
# A child forked while other threads of the process allocate may start with the sanitizer's
# allocator lock held by a thread that did not come along, and wait for it for ever.
FORK_REASON = ("the AddressSanitizer runtime's allocator lock is copied held into a child forked "
               "while other threads allocate")
# CPython ends a daemon thread that takes the interpreter lock back after the exit's wait by
# unwinding its stack (pthread_exit), which the sanitizers' runtime does not follow: the frames it
# passes through keep their stack poison, and the forced unwind's exception has no object.
UNWIND_REASON = ("the sanitizers do not follow CPython's forced unwinding of a daemon thread at "
                 "exit (stale stack poison, an exception without an object)")
