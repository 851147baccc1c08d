"""Ctrl-C during a long call: a child process makes the call on one core, the test sends it
SIGINT in the middle of one of the call's phases, and the child must raise KeyboardInterrupt
within half a second, with no thread left behind and nothing kept half made."""
import os
import signal
import subprocess
import sys
import time

import pytest

from _long_pdf import empty_pages_pdf, long_pdf

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import os, signal, sys, time
sys.path.insert(0, {here!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _long_pdf import long_pdf
from _stream_pdfs import wait_for_threads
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
    elapsed = time.monotonic() - start
    # The thread that frees what the call had made ends once it is done.
    print("interrupted", elapsed, wait_for_threads(before, deadline=10) - before, flush=True)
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
# The behaviour itself, and generous for a loaded machine: the call stops within some tens of
# milliseconds, and what it had made is freed after the exception.
INTERRUPT_BOUND = 0.5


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


# Ctrl-C in each phase of each long call. A child process opens a document written once for the
# module (200,000 empty pages, whose long part is the page tree; or 1,500 pages of text of
# long_pdf), makes the call, and the test sends SIGINT at a point inside the phase under test;
# the child reports CLOCK_MONOTONIC (shared by all processes) when KeyboardInterrupt reached it,
# so the latency counts every step between the signal and the exception, freeing what the call
# had made included.
PHASE_CHILD = r"""
import os, signal, sys, time
sys.path.insert(0, {here!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
call, path, work = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path, "rb") as f:
    data = f.read()
doc = _quarnel.PDFDocument(data)
box = (0.0, 0.0, 612.0, 792.0)
geoms = lambda: [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}
                 ] * doc.page_count()
run = {{
    "extract_text": lambda: _quarnel.extract_text(data),
    "extract_text_from_path": lambda: _quarnel.extract_text_from_path(path),
    "extract_pages": lambda: _quarnel.extract_pages(data),
    "extract_pages_from_path": lambda: _quarnel.extract_pages_from_path(path),
    "extract_pages_with_images": lambda: _quarnel.extract_pages_with_images(data, work),
    "extract_pages_with_images_from_path":
        lambda: _quarnel.extract_pages_with_images_from_path(path, work),
    "process_pages": lambda: _quarnel.process_pages(doc),
    "extract_tables_from_document": lambda: _quarnel.extract_tables_from_document(doc, geoms()),
    "extract_tables_stream_from_document":
        lambda: _quarnel.extract_tables_stream_from_document(doc, geoms()),
    "get_pages": lambda: doc.get_pages(),
    "get_page": lambda: doc.get_page(0),
    "page_mediaboxes": lambda: doc.page_mediaboxes(),
    "get_page_labels": lambda: doc.get_page_labels(),
}}[call]
# "objects": the signal comes from the child itself, at the first garbage collection of the
# call: while the call makes its Python objects (the only part of it that makes objects the
# collector tracks), some hundreds of them made. SIGALRM raises KeyboardInterrupt here, as SIGINT
# does; an alarm that finds the collector's callback still running comes again 0.1 ms later,
# as an exception raised in the callback would be lost.
alarm = []
if sys.argv[4] == "objects":
    import gc
    inside = [False]
    def on_alarm(signum, frame):
        if inside[0]:
            signal.setitimer(signal.ITIMER_REAL, 0.0001)
            return
        raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, on_alarm)
    collections = []
    def arm(phase, info):
        inside[0] = True
        if phase == "stop" and collections and not alarm:
            alarm.append(time.monotonic())
            signal.setitimer(signal.ITIMER_REAL, 0.0001)
        inside[0] = False  # no call after this: no handler runs here
    gc.callbacks.append(arm)
print("ready", flush=True)
start = time.monotonic()
if sys.argv[4] == "objects":
    collections.append("call")
try:
    result = run()
    print("finished", time.monotonic() - start, flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), *alarm, flush=True)
    # The index whose build was stopped was not kept half made: the last page is still there.
    if call == "get_page":
        doc.get_page(doc.page_count() - 1)
    print("whole", flush=True)
os._exit(0)
"""

# Generous for a loaded machine, and the behaviour itself: within half a second.
PHASE_BOUND = 0.5

PAGE_TREE_CALLS = [
    "extract_text", "extract_text_from_path", "extract_pages", "extract_pages_from_path",
    "extract_pages_with_images", "extract_pages_with_images_from_path", "process_pages",
    "extract_tables_from_document", "extract_tables_stream_from_document", "get_pages",
    "get_page", "page_mediaboxes", "get_page_labels",
]


@pytest.fixture(scope="module")
def empty_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("interrupt") / "empty.pdf"
    path.write_bytes(empty_pages_pdf(200_000))
    return str(path)


def signal_child(call, path, work, delay=None):
    """The latency from the signal to KeyboardInterrupt, or ("finished", seconds): SIGINT sent
    `delay` seconds into the call, or without a delay the child's own alarm while it makes
    Python objects."""
    code = PHASE_CHILD.format(here=HERE)
    when = "objects" if delay is None else "sent"
    proc = subprocess.Popen([sys.executable, "-c", code, call, path, str(work), when],
                            stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        if delay is not None:
            time.sleep(delay)
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
        got = proc.stdout.readline().split()
        after = proc.stdout.readline().split()
        proc.wait(timeout=HANG_GUARD)
    finally:
        proc.kill()
    assert proc.returncode == 0, got
    if got[0] == "finished":
        return ("finished", float(got[1]))
    assert got[0] == "interrupted", got
    assert after == ["whole"], after
    if delay is None:
        sent = float(got[2])
    return float(got[1]) - sent


def assert_interrupted_in_time(got, what):
    if isinstance(got, tuple):
        pytest.skip(f"{what} took only {got[1]:.2f} s here; too short to interrupt")
    assert got <= PHASE_BOUND, (what, got)


@pytest.mark.parametrize("call", PAGE_TREE_CALLS)
def test_sigint_while_the_page_tree_is_walked(call, empty_book, tmp_path):
    """200,000 empty pages: the walk of the tree (and the index built from it) is the long part
    of every call, and what the call makes from each page is small."""
    assert_interrupted_in_time(signal_child(call, empty_book, tmp_path, 0.25), call)


@pytest.fixture(scope="module")
def text_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("interrupt") / "text.pdf"
    path.write_bytes(long_pdf(1500, lines=10, ruled=True))
    return str(path)


OBJECT_CALLS = PAGE_CALLS + ["extract_tables_from_document", "get_pages", "page_mediaboxes"]


@pytest.mark.parametrize("call", OBJECT_CALLS)
def test_sigint_while_python_objects_are_made(call, text_book, tmp_path):
    """Hundreds of pages made in Python and more not yet: the exception does not wait for them
    to be freed."""
    got = signal_child(call, text_book, tmp_path)
    if isinstance(got, tuple):
        pytest.fail(f"{call} made its Python objects without a garbage collection")
    assert got <= PHASE_BOUND, (call, got)
