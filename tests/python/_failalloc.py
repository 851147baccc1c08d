"""The failing allocators of the out-of-memory matrices (_oom_child.py), by name:

    python          one allocation of Python's allocator fails (_testcapi.set_nomemory)
    c               one allocation of the C allocator fails, in any thread: malloc, calloc,
                    realloc, the aligned forms and every `operator new` (tests/support/
                    fail_alloc.c, built with the tests as build/py/libquarnel_failalloc.so and
                    preloaded into the matrix's processes)
    c-other-threads the same, counting only threads other than the caller's (a worker's
                    allocations, point 0 its first)
    c-this-thread   the same, counting only the caller's thread
    c-runtime-thread the same, counting only the thread of the module's async runtime, which
                    start_async_runtime() starts and notes in this process

The C ones count allocations, so a matrix can run every point of a call (`count`)."""
import asyncio
import os
from pathlib import Path

from _paths import REPO_ROOT
from _sanitizers import UNDER_ASAN

ALLOCATORS = ("python", "c", "c-other-threads", "c-this-thread", "c-runtime-thread")
# Whose allocations each C allocator counts (fail_alloc.c's quarnel_failalloc_arm_on).
WHOSE = {"c": 0, "c-other-threads": 1, "c-this-thread": 2, "c-runtime-thread": 3}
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


# (process id, kernel thread id) of the async runtime's thread, once noted.
_RUNTIME_THREAD = [None]


def _threads():
    return {int(t) for t in os.listdir("/proc/self/task")}


def start_async_runtime():
    """Starts the module's async runtime in this process, if it is not running yet, and notes
    its thread: the one thread its first use starts (an awaited call that starts nothing else).
    Returns the thread's kernel id."""
    import _quarnel as q

    noted = _RUNTIME_THREAD[0]
    if noted is not None and noted[0] == os.getpid():
        return noted[1]
    async def answer():
        return await q.async_runtime_poc()

    before = _threads()
    loop = asyncio.new_event_loop()
    try:
        if loop.run_until_complete(answer()) != 42:
            raise RuntimeError("the async runtime did not answer")
    finally:
        loop.close()
    started = _threads() - before
    if len(started) != 1:
        raise RuntimeError("the async runtime's first use started threads %s" % sorted(started))
    _RUNTIME_THREAD[0] = (os.getpid(), started.pop())
    return _RUNTIME_THREAD[0][1]


def runtime_thread():
    noted = _RUNTIME_THREAD[0]
    if noted is None or noted[0] != os.getpid():
        raise RuntimeError("start_async_runtime() was not called in this process")
    return noted[1]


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
            self._arm = lib.quarnel_failalloc_arm_on
        except AttributeError:
            raise RuntimeError("the failing C allocator is not preloaded") from None
        self._arm.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_long]
        self._arm.restype = None
        self.disarm = lib.quarnel_failalloc_disarm
        self.disarm.argtypes = []
        self.disarm.restype = None
        self._count = lib.quarnel_failalloc_count
        self._count.argtypes = []
        self._count.restype = ctypes.c_long
        self._whose = WHOSE[self.allocator]
        self.counts = True

    def _thread(self):
        # Read when arming is made, once the case has started the runtime.
        return runtime_thread() if self.allocator == "c-runtime-thread" else 0

    def arm(self, n):
        if self.allocator == "python":
            self._set(n, n + 1)
        else:
            self._arm(n, self._whose, self._thread())

    def arming(self, n):
        """A callable arming failure point n (made now, so calling it allocates nothing)."""
        if self.allocator == "python":
            return lambda: self._set(n, n + 1)
        whose, thread = self._whose, self._thread()
        return lambda: self._arm(n, whose, thread)

    def count(self):
        return self._count()
