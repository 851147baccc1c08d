"""The helper threads that extraction calls share: kept from call to call, rebuilt in a forked
child, and no obstacle to the interpreter's exit. Each case runs in a fresh interpreter so that
the threads it sees are its own."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
HANG_GUARD = 120  # seconds; only so that a hang fails instead of blocking the run

PRELUDE = r"""
import os, sys
sys.path.insert(0, {here!r})
import _quarnel
from _long_pdf import long_pdf
threads = lambda: len(os.listdir("/proc/self/task"))
data = long_pdf(400)
tables_doc = _quarnel.PDFDocument(long_pdf(60, ruled=True))
box = (0.0, 0.0, 612.0, 792.0)
geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * 60
def calls():
    return (_quarnel.extract_text(data),
            repr(_quarnel.extract_tables_from_document(tables_doc, geoms)))
"""

FORK = PRELUDE + r"""
expected = calls()
parent_threads = threads()
pid = os.fork()
if pid == 0:
    ok = calls() == expected and calls() == expected
    # The child has only the forking thread until it starts helpers of its own.
    os._exit(0 if ok and threads() > 1 else 1)
_, status = os.waitpid(pid, 0)
print(parent_threads, os.waitstatus_to_exitcode(status), calls() == expected, threads())
"""

EXIT = PRELUDE + r"""
calls()
print(threads(), flush=True)
"""

DAEMON_AT_EXIT = PRELUDE + r"""
import threading
calls()
# A daemon thread still extracting when the interpreter ends must not hold the exit up.
threading.Thread(target=lambda: [calls() for _ in range(1000)], daemon=True).start()
print("ending", flush=True)
"""


def run(code):
    proc = subprocess.run([sys.executable, "-c", code.format(here=HERE)], capture_output=True,
                          text=True, timeout=HANG_GUARD)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.split()


needs_cores = pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2,
                                 reason="one processor: calls run without helper threads")


@needs_cores
def test_forked_child_extracts_with_helpers_of_its_own():
    parent_threads, child_status, parent_same, parent_threads_after = run(FORK)
    assert int(parent_threads) > 1  # the parent's calls started helpers before the fork
    assert child_status == "0"
    assert parent_same == "True"
    assert parent_threads_after == parent_threads  # kept, not started again per call


@needs_cores
@pytest.mark.parametrize("code", [EXIT, DAEMON_AT_EXIT], ids=["idle", "daemon-thread-busy"])
def test_interpreter_exits_with_helpers_started(code):
    out = run(code)
    assert out[0] == "ending" or int(out[0]) > 1
