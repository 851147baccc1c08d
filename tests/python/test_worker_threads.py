"""The helper threads that extraction calls share: kept from call to call, rebuilt in a forked
child, and no obstacle to the interpreter's exit. Each case runs in a fresh interpreter so that
the threads it sees are its own."""
import os
import subprocess
import sys

import pytest

from _pdf_writer import write_pdf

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


def pages_pdf(pages, without_mediabox=()):
    """`pages` pages of one line each, with their own media boxes (500 x 750) except those
    listed."""
    body = b"BT /F1 10 Tf 40 700 Td (A page of text.) Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(body), body)]
    first = len(objects) + 1
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % (first + i) for i in range(pages)), pages)
    for i in range(pages):
        box = b"" if i in without_mediabox else b"/MediaBox [0 0 500 750] "
        objects.append(b"<< /Type /Page /Parent 2 0 R %s/Contents 4 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> >> >>" % box)
    return write_pdf(objects)


# Pages are laid out while the page tree is still being walked: a page without a media box,
# wherever it lies, is laid out with the default US Letter box and no page is lost, with or
# without a selection.
@pytest.mark.parametrize("bad", [0, 1, 150, 299])
def test_a_page_without_a_box_keeps_its_place_wherever_it_is(bad):
    import _quarnel

    data = pages_pdf(300, without_mediabox={bad})
    for _ in range(3):
        assert _quarnel.extract_text(data).count("\x0c") == 300
    others = [i for i in (0, 1, 150, 299) if i != bad]
    assert _quarnel.extract_text(data, page_numbers=others).count("\x0c") == len(others)
    if bad > 0:  # maxpages=0 means every page
        assert _quarnel.extract_text(data, maxpages=bad).count("\x0c") == bad
    near = bad - 1 if bad else 1
    boxes = {p.pageid: p.bbox for p in _quarnel.extract_pages(data, page_numbers=[bad, near])}
    assert boxes == {bad + 1: (0.0, 0.0, 612.0, 792.0), near + 1: (0.0, 0.0, 500.0, 750.0)}
