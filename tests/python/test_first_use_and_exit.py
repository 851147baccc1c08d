"""The first calls of a fresh process, its exit handlers and its end, each in a child process
with a time limit per run (a hang fails the run, it never blocks the suite):

- threads that meet at a barrier and each make their first call on one road together finish;
- exit handlers, registered before or after the import, may use every road (async included)
  and the threads they start and join finish;
- the process ends normally while daemon threads are inside a stream or a page call, and a call
  stopped by the exit prints nothing;
- an import from a second interpreter is refused at once.

QUARNEL_FIRST_USE_RUNS sets the number of runs per case (a few by default; 100 to measure)."""
import os
import sys
import textwrap

import pytest

from _children import run_all

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = int(os.environ.get("QUARNEL_FIRST_USE_RUNS", "3"))
TIME_LIMIT = 60  # seconds per run; only so that a hang fails instead of blocking the run

PRELUDE = r"""
import os, sys, threading, time
sys.path.insert(0, {here!r})
from _long_pdf import long_pdf
data = long_pdf({pages}, ruled=True)
box = (0.0, 0.0, 612.0, 792.0)
geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * {pages}
"""


def run_children(code, args, runs=RUNS):
    """Runs `runs` children at once; returns the faults seen, as (what, stderr tail)."""
    return [(status, err[-300:]) for status, out, err in run_all(code, [args] * runs, TIME_LIMIT)
            if status != 0 or err.strip() or "done" not in out]


# Each road whose first call made a process-wide object on first use. The collections module is
# not imported yet in a fresh interpreter: making one of them imports it, which gives up the
# interpreter lock.
FIRST_CALLS = PRELUDE + r"""
assert "collections.abc" not in sys.modules
import _quarnel
doc = _quarnel.PDFDocument(data)
pairs = [[box, box, 0.0, False]] * {pages}
def run_async():
    import asyncio
    async def pages():
        return [p async for p in _quarnel.extract_pages_async(data)]
    asyncio.run(pages())
ROADS = {{
    "extract_tables_from_document": lambda: _quarnel.extract_tables_from_document(doc, pairs),
    "extract_tables_stream_from_document":
        lambda: list(_quarnel.extract_tables_stream_from_document(doc, pairs)),
    "_extract_tables_from_page_objects": lambda: _quarnel._extract_tables_from_page_objects(
        {{"line": [{{"x0": 0.0, "x1": 9.0, "top": 1.0, "bottom": 1.0,
                    "pts": range(0)}}]}}, box, box),
    "safe_rect_list": lambda: _quarnel.safe_rect_list(range(0)),
    "extract_pages": lambda: [list(p) for p in _quarnel.extract_pages(data)],
    "Plane": lambda: list(_quarnel.Plane(box)),
    "extract_pages_async": run_async,
}}
call = ROADS[sys.argv[1]]
barrier = threading.Barrier(4)
def first():
    barrier.wait()
    call()
threads = [threading.Thread(target=first) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("done")
"""

ROADS = ["extract_tables_from_document", "extract_tables_stream_from_document",
         "_extract_tables_from_page_objects", "safe_rect_list", "extract_pages", "Plane",
         "extract_pages_async"]


@pytest.mark.parametrize("road", ROADS)
def test_first_calls_from_several_threads_at_once(road):
    assert run_children(FIRST_CALLS.format(here=HERE, pages=3), [road]) == []


# An exit handler that extracts pages asynchronously, or starts a thread that extracts text and
# joins it; registered before or after the import, with the same roads used before the exit
# or not.
EXIT_HANDLER = PRELUDE + r"""
import asyncio, atexit
road, when, used = sys.argv[1:4]
def by_async():
    import _quarnel
    async def pages():
        return [p async for p in _quarnel.extract_pages_async(data)]
    assert len(asyncio.run(pages())) == {pages}
def by_thread():
    import _quarnel
    out = []
    t = threading.Thread(target=lambda: out.append(_quarnel.extract_text(data)))
    t.start()
    t.join()
    assert len(out) == 1
def handler():
    (by_async if road == "async" else by_thread)()
    print("done", flush=True)
if when == "before":
    atexit.register(handler)
import _quarnel
if when == "after":
    atexit.register(handler)
if used == "used":
    by_async()
    by_thread()
"""


@pytest.mark.parametrize("road", ["async", "thread"])
@pytest.mark.parametrize("when", ["before", "after"])
@pytest.mark.parametrize("used", ["used", "unused"])
def test_exit_handlers_use_every_road(road, when, used):
    assert run_children(EXIT_HANDLER.format(here=HERE, pages=8), [road, when, used], runs=1) == []


# Daemon threads inside the library while the main thread ends: a table stream (whose workers
# read process-wide tables), a page call and a call over an open document. Nothing is caught:
# a call stopped by the exit must not come back with an error (or anything else).
DAEMON = PRELUDE + r"""
import _quarnel
doc = _quarnel.PDFDocument(data)
def table_stream():
    while True:
        for _ in _quarnel.extract_tables_stream_from_document(doc, geoms):
            pass
def extract_pages():
    while True:
        _quarnel.extract_pages(data)
def process_pages():
    while True:
        _quarnel.process_pages(doc)
for name in sys.argv[1].split("+"):
    threading.Thread(target=globals()[name], daemon=True).start()
time.sleep(0.3)
print("done")
"""


@pytest.mark.parametrize("calls", ["table_stream", "table_stream+extract_pages", "extract_pages",
                                   "process_pages"])
def test_exit_while_daemon_threads_are_inside_calls(calls):
    assert run_children(DAEMON.format(here=HERE, pages=40), [calls], runs=2 * RUNS) == []


SUBINTERPRETER = r"""
import sys
import _xxsubinterpreters as interpreters
if sys.argv[1] == "main_first":
    import _quarnel
interp = interpreters.create()
try:
    interpreters.run_string(interp, "import _quarnel")
except interpreters.RunFailedError as e:
    assert "ImportError" in str(e) and "one Python interpreter" in str(e), e
else:
    raise AssertionError("imported in a second interpreter")
import _quarnel
assert _quarnel.__version__ == "1.3.1"
print("done")
"""


@pytest.mark.skipif(sys.version_info[:2] != (3, 11), reason="the subinterpreter module of 3.11")
@pytest.mark.parametrize("order", ["main_first", "subinterpreter_first"])
def test_a_second_interpreter_is_refused(order):
    assert run_children(SUBINTERPRETER, [order], runs=1) == []
