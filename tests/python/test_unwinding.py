"""Unwinding across the frames of other code: one unwinder in the process, the system's.

The C++ runtime is linked into the extension (its thread-locals are made with each thread), but
its unwinder is the shared libgcc_s that the C library and CPython use. A private copy beside it
aborted when an exception thrown in the extension crossed a C frame (std::call_once's
pthread_once, whose cleanup the shared copy's personality routine handles), and when the C
library's forced unwinding (pthread_exit, as CPython ends a daemon thread at exit) reached the
extension's frames in a process that had caught no C++ exception yet (the private copy set up
its register table only once it had begun an unwind of its own).

A thread ended while inside a library call, the interpreter lock not held, is held where it
meets the library's frames instead of having them release Python objects without the lock
(src/python/forced_unwind.cpp): the process goes on, and ends with its status."""
import os
import re
import shutil
import subprocess
import sys
from collections import Counter

import pytest

import _quarnel as q
from _children import run_all
from _failalloc import missing_reason
from _sanitizers import UNDER_ASAN, UNWIND_REASON
from test_out_of_memory import FORKS_FROM_THREADS, run_matrix

HERE = os.path.dirname(os.path.abspath(__file__))
TIME_LIMIT = 60  # seconds per child; only so that a hang fails instead of blocking the run


def _tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip("%s (binutils) is not installed" % name)
    return path


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizers' builds take the C++ runtime shared")
def test_the_extension_takes_the_systems_unwinder():
    out = subprocess.run([_tool("nm"), "-D", q.__file__], capture_output=True, text=True,
                         check=True).stdout
    unwind = {line.split()[-1]: line.split()[-2] for line in out.splitlines()
              if "_Unwind_" in line}
    # Imported from libgcc_s (versioned GCC_*), never defined here: the runtime's personality
    # routine and the exceptions it throws use them.
    assert unwind and all(kind == "U" and "@GCC_" in name for name, kind in unwind.items()), unwind
    for needed in ("_Unwind_RaiseException", "_Unwind_SetGR", "_Unwind_Resume"):
        assert any(name.startswith(needed + "@") for name in unwind), (needed, unwind)
    local = subprocess.run([_tool("nm"), q.__file__], capture_output=True, text=True,
                           check=True).stdout
    # No private copy of the unwinder (libgcc_eh), hidden or not.
    defined = [line.split()[-1] for line in local.splitlines()
               if re.search(r" [tTdDbB] _Unwind_", line)]
    assert defined == [], defined


# Fresh documents, the failing C allocator at every point of the first walk of the page tree,
# whose catalog node is built under std::call_once: the std::bad_alloc crossed pthread_once's
# frame and aborted the process (at the same point of each road).
@FORKS_FROM_THREADS
@pytest.mark.skipif(missing_reason("c") is not None, reason=missing_reason("c") or "")
def test_a_failed_allocation_inside_a_once_guarded_build_is_memory_error():
    names = ["PDFDocument.get_pages", "PDFDocument.page_mediaboxes", "PDFDocument.get_page"]
    results = run_matrix(names, "every", timeout=60, jobs=2, allocator="c")
    for name, outcomes in results.items():
        counts = Counter(outcomes.values())
        assert set(counts) <= {"full", "MemoryError"}, (name, counts, outcomes)
        assert counts["MemoryError"] > len(outcomes) // 2, (name, counts)


# A thread ends by pthread_exit (called from Python code the library call runs, through ctypes,
# which releases the interpreter lock first: as CPython's finalization does) while it stands
# inside a library call; nothing before has thrown a C++ exception. Each child prints "done" and
# ends with status 0, nothing on standard error. The old builds aborted in the private
# unwinder, or, once past it, released the call's Python objects without the lock (SIGSEGV,
# "Fatal Python error").
ENDED = r"""
import ctypes, gc, os, sys, threading, time
os.environ["QUARNEL_EXIT_WAIT_MS"] = "20"
import _quarnel as q
libc = ctypes.CDLL(None)
libc.pthread_exit.argtypes = [ctypes.c_void_p]
road = sys.argv[1]
reached = threading.Event()

def end_thread(*_):
    reached.set()
    libc.pthread_exit(None)

def finalization(*_):
    # Python code inside the call that outlasts the exit's wait: CPython ends the thread when
    # it asks for the interpreter lock back.
    reached.set()
    while True:
        time.sleep(0.001)

end = finalization if road.endswith("at exit") else end_thread

class Source:
    def read(self, *_):
        end()

class Output:
    def write(self, _):
        end()

data = open({sample!r}, "rb").read()
page = next(iter(q.extract_pages(data)))
kind = road.split()[0]
if kind == "read":
    call = lambda: q.PDFParser(Source())
elif kind == "write":
    call = lambda: q.TextConverter(None, Output())._receive_layout(page)
elif kind == "collection":
    def call():
        gc.callbacks.append(lambda phase, info: end())
        q.NumberTree({{"Nums": list(range(100000))}}).values
threading.Thread(target=call, daemon=True).start()
assert reached.wait(30)
time.sleep(0.05)
print("done")
"""

ENDED_ROADS = ["read", "write", "collection", "read at exit", "write at exit",
               "collection at exit"]


@pytest.mark.skipif(UNDER_ASAN, reason=UNWIND_REASON)
def test_a_thread_ended_inside_a_library_call():
    sample = os.path.join(HERE, "..", "fixtures", "sample", "sample.pdf")
    code = ENDED.format(sample=sample)
    runs = run_all(code, [[road] for road in ENDED_ROADS] * 2, TIME_LIMIT)
    wrong = [(road[0], status, err[-300:]) for road, (status, out, err)
             in zip([[r] for r in ENDED_ROADS] * 2, runs)
             if status != 0 or err or out != "done\n"]
    assert wrong == []
