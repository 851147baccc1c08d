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
import os, signal, sys, time
sys.path.insert(0, {here!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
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

PAGES = 6000  # long enough to take well over a second on one core of a fast machine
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


# The page calls: the child reports when the call raised, and how many threads it still had
# once its stream's threads (which finish the page they are on) were gone.
PAGE_CHILD = r"""
import os, signal, sys, time
sys.path.insert(0, {here!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _long_pdf import long_pdf
from _stream_pdfs import native_threads, wait_for_threads
data = long_pdf({pages})
work = sys.argv[2]
path = os.path.join(work, "long.pdf")
with open(path, "wb") as f:
    f.write(data)
doc = _quarnel.PDFDocument(data)
run = {{
    "extract_pages": lambda: _quarnel.extract_pages(data),
    "extract_pages_from_path": lambda: _quarnel.extract_pages_from_path(path),
    "process_pages": lambda: _quarnel.process_pages(doc),
    "extract_pages_with_images": lambda: _quarnel.extract_pages_with_images(data, work),
    "extract_pages_with_images_from_path":
        lambda: _quarnel.extract_pages_with_images_from_path(path, work),
}}[sys.argv[1]]
_quarnel.extract_pages(long_pdf(4))  # the helper threads a call leaves idle are started
before = native_threads()
print("ready", flush=True)
start = time.monotonic()
try:
    pages = run()
    print("finished", time.monotonic() - start, len(pages), flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start, flush=True)
    print("threads", wait_for_threads(before, deadline=10) - before, flush=True)
"""

PAGE_CALLS = ["extract_pages", "extract_pages_from_path", "process_pages",
              "extract_pages_with_images", "extract_pages_with_images_from_path"]
# A liveness bound, wide for a loaded machine: the call itself stops within some tens of
# milliseconds, against seconds for the whole document.
INTERRUPT_BOUND = 2.0


@pytest.mark.parametrize("call", PAGE_CALLS)
def test_sigint_interrupts_a_page_call(call, tmp_path):
    code = PAGE_CHILD.format(here=HERE, pages=PAGES)
    proc = subprocess.Popen([sys.executable, "-c", code, call, str(tmp_path)], stdout=subprocess.PIPE,
                            text=True, start_new_session=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        got = proc.stdout.readline().split()
        raised_after = time.monotonic() - sent
        # Read from the same buffered file as the lines above (communicate would skip what
        # that file has already read ahead).
        proc.wait(timeout=HANG_GUARD)
        out = proc.stdout.read()
    finally:
        proc.kill()
    assert proc.returncode == 0, out
    if got[0] == "finished" and float(got[1]) < 0.3:
        pytest.skip(f"the whole call takes only {float(got[1]):.2f} s here; too short to interrupt")
    # Raised, not the pages made so far returned as the whole document.
    assert got[0] == "interrupted", got
    assert raised_after < INTERRUPT_BOUND, raised_after
    word, leftover = out.split()
    assert word == "threads" and int(leftover) <= 0, out
