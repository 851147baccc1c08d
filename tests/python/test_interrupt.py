"""Ctrl-C during a long call: a child process extracts the text of a long document on one core,
the test sends it SIGINT in the middle, and the child must raise KeyboardInterrupt well before
the extraction would have finished, with no thread left behind."""
import os
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import os, sys, time
sys.path.insert(0, {here!r})
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _long_pdf import long_pdf
call = {call!r}
data = long_pdf({pages}, ruled=(call == "tables"))
threads = lambda: len(os.listdir("/proc/self/task"))
before = threads()
if call == "tables":
    doc = _quarnel.PDFDocument(data)
    box = (0.0, 0.0, 612.0, 792.0)
    geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * {pages}
    run = lambda: _quarnel.extract_tables_from_document(doc, geoms)
else:
    run = lambda: _quarnel.extract_text(data)
print("ready", flush=True)
start = time.monotonic()
try:
    run()
    print("finished", time.monotonic() - start, flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start, threads() - before, flush=True)
"""

PAGES = 3000
HANG_GUARD = 120  # seconds; only so that a hang fails instead of blocking the run


def start_child(call):
    code = CHILD.format(here=HERE, pages=PAGES, call=call)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    return proc


def finish(proc):
    out, _ = proc.communicate(timeout=HANG_GUARD)
    assert proc.returncode == 0, out
    return out.split()


@pytest.mark.parametrize("call", ["text", "tables"])
def test_sigint_interrupts_a_long_call(call):
    full = finish(start_child(call))
    assert full[0] == "finished"
    full_time = float(full[1])
    if full_time < 1.0:
        pytest.skip(f"the long call takes only {full_time:.2f} s here; too short to interrupt")

    proc = start_child(call)
    time.sleep(min(0.3, full_time / 4))
    proc.send_signal(signal.SIGINT)
    got = finish(proc)
    assert got[0] == "interrupted", got
    elapsed, leftover_threads = float(got[1]), int(got[2])
    assert leftover_threads == 0
    assert elapsed < full_time / 2, (elapsed, full_time)
