"""The failing allocators of the out-of-memory matrices (_oom_child.py), by name:

    python          one allocation of Python's allocator fails (_testcapi.set_nomemory)
    c               one allocation of the C allocator fails, in any thread: malloc, calloc,
                    realloc, the aligned forms and every `operator new` (tests/support/
                    fail_alloc.c, built with the tests as build/py/libquarnel_failalloc.so and
                    preloaded into the matrix's processes)
    c-other-threads the same, counting only threads other than the caller's (a worker's
                    allocations, point 0 its first)

The C ones count allocations, so a matrix can run every point of a call (`count`)."""
import os
from pathlib import Path

from _paths import REPO_ROOT
from _sanitizers import UNDER_ASAN

ALLOCATORS = ("python", "c", "c-other-threads")
# The environment variable naming the allocator of a matrix's processes.
ENV = "QUARNEL_OOM_ALLOCATOR"


def library():
    """The preloadable allocator: $QUARNEL_FAILALLOC, else the one built with the tests."""
    override = os.environ.get("QUARNEL_FAILALLOC")
    return Path(override) if override else REPO_ROOT / "build" / "py" / "libquarnel_failalloc.so"


def missing_reason(allocator):
    """Why a matrix with this allocator cannot run here, or None."""
    if allocator == "python":
        return None
    if UNDER_ASAN:
        return ("the sanitizer's runtime replaces the C allocator, which the failing allocator "
                "would have to wrap")
    if not library().is_file():
        return "the failing C allocator is not built (%s; bash scripts/setup.sh builds it)" % (
            library())
    return None


def environment(allocator):
    """The environment of a matrix process using this allocator."""
    env = dict(os.environ)
    env[ENV] = allocator
    if allocator != "python":
        preload = env.get("LD_PRELOAD")
        env["LD_PRELOAD"] = str(library()) + (" " + preload if preload else "")
    return env


class Hooks:
    """arm(n) / disarm() of the allocator named by $QUARNEL_OOM_ALLOCATOR in this process, and
    count() of the allocations made since arming (C allocators only). Made before any failure is
    armed: arming and disarming allocate nothing."""

    def __init__(self, allocator=None):
        self.allocator = allocator or os.environ.get(ENV, "python")
        if self.allocator not in ALLOCATORS:
            raise ValueError("unknown allocator %r" % self.allocator)
        if self.allocator == "python":
            import _testcapi

            self._set, self.disarm = _testcapi.set_nomemory, _testcapi.remove_mem_hooks
            self.counts = False
            return
        import ctypes

        lib = ctypes.CDLL(None)
        try:
            self._arm = lib.quarnel_failalloc_arm
        except AttributeError:
            raise RuntimeError("the failing C allocator is not preloaded") from None
        self._arm.argtypes = [ctypes.c_long, ctypes.c_int]
        self._arm.restype = None
        self.disarm = lib.quarnel_failalloc_disarm
        self.disarm.argtypes = []
        self.disarm.restype = None
        self._count = lib.quarnel_failalloc_count
        self._count.argtypes = []
        self._count.restype = ctypes.c_long
        self._others = 1 if self.allocator == "c-other-threads" else 0
        self.counts = True

    def arm(self, n):
        if self.allocator == "python":
            self._set(n, n + 1)
        else:
            self._arm(n, self._others)

    def arming(self, n):
        """A callable arming failure point n (made now, so calling it allocates nothing)."""
        if self.allocator == "python":
            return lambda: self._set(n, n + 1)
        return lambda: self._arm(n, self._others)

    def count(self):
        return self._count()
