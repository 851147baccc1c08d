"""Forks while the library is busy on other threads: a process with threads inside a table
stream, extract_pages and extract_text forks; with two levels, the child starts threads of its
own in the library and forks again. The last process's first calls must give the right text and
pages, and no process may die by a signal or hang.

Each run is a fresh interpreter under a time limit. QUARNEL_FORK_RUNS sets the runs per shape
(a few by default; 300 or more to measure a rare fault)."""
import os
import subprocess
import sys

import pytest

from _sanitizers import FORK_REASON, UNDER_ASAN

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = int(os.environ.get("QUARNEL_FORK_RUNS", "4"))
RUN_LIMIT = 90  # seconds; a run that has not ended by then hung

# argv: levels. Exit status: 0 right; 3 wrong text or pages; 4 a process hung (it is killed);
# 5 a process died by a signal (its number on stderr).
SHAPE = r"""
import os, sys, threading, time
sys.path.insert(0, {here!r})
import _quarnel
from _long_pdf import long_pdf
levels = int(sys.argv[1])
data = long_pdf(60, ruled=True)
small = long_pdf(3, lines=5)
def outline(pages):
    return [(p.pageid, [type(item).__name__ for item in p]) for p in pages]
want_text = _quarnel.extract_text(small)
want_pages = outline(_quarnel.extract_pages(small))
doc = _quarnel.PDFDocument(data)
box = (0.0, 0.0, 612.0, 792.0)
geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * 60
def loop(call):
    while True:
        call()
def busy(*calls):
    for call in calls:
        threading.Thread(target=loop, args=(call,), daemon=True).start()
    time.sleep(0.05)  # every thread inside the library
def wait(pid, limit):
    deadline = time.monotonic() + limit
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            if os.WIFSIGNALED(status):
                print("signal", os.WTERMSIG(status), file=sys.stderr, flush=True)
                return 5
            return os.WEXITSTATUS(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return 4
        time.sleep(0.005)
def last():
    text = _quarnel.extract_text(small)
    pages = outline(_quarnel.extract_pages(small))
    os._exit(0 if text == want_text and pages == want_pages else 3)
busy(lambda: list(_quarnel.extract_tables_stream_from_document(doc, geoms)),
     lambda: _quarnel.extract_pages(data),
     lambda: _quarnel.extract_text(data))
pid = os.fork()
if pid == 0:
    if levels == 1:
        last()
    busy(lambda: _quarnel.extract_pages(data), lambda: _quarnel.extract_text(data))
    grandchild = os.fork()
    if grandchild == 0:
        last()
    os._exit(wait(grandchild, 30))
os._exit(wait(pid, 60))
"""


@pytest.mark.skipif(UNDER_ASAN, reason=FORK_REASON)
@pytest.mark.parametrize("levels", [1, 2])
def test_children_of_busy_processes_work(levels):
    code = SHAPE.format(here=HERE)
    outcomes = []
    for _ in range(RUNS):
        try:
            proc = subprocess.run([sys.executable, "-c", code, str(levels)], capture_output=True,
                                  text=True, timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            outcomes.append(("hang", ""))
            continue
        if proc.returncode != 0:
            outcomes.append((proc.returncode, proc.stderr[-300:]))
    assert outcomes == []
