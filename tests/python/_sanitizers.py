"""Whether the extension runs under a sanitizer (scripts/asan.sh --python preloads its runtime
into the interpreter), for tests that cannot hold there."""
import os

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
ASAN_REASON = "AddressSanitizer build: its shadow memory and quarantine change the process's memory and speed"
# A child forked while other threads of the process allocate may start with the sanitizer's
# allocator lock held by a thread that did not come along, and wait for it for ever.
FORK_REASON = ("the AddressSanitizer runtime's allocator lock is copied held into a child forked "
               "while other threads allocate")
