"""Whether the extension runs under a sanitizer (scripts/asan.sh --python preloads its runtime
into the interpreter), for tests that cannot hold there."""
import os

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
ASAN_REASON = "AddressSanitizer build: its shadow memory and quarantine change the process's memory and speed"
