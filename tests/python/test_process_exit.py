"""The end of a process while the library is at work: a daemon thread loops a call while the
main thread ends, and a single-threaded program ends right after a call that left a stream's
own thread behind. Every run must end normally: exit status 0 and no abort message.

QUARNEL_EXIT_RUNS sets the number of runs per case (a few by default; 10 or more to measure)."""
import os
import re
import sys
from pathlib import Path

import pytest

from _children import run_all
from _paths import corpus_dir, corpus_missing_reason
from _sanitizers import UNDER_ASAN, UNWIND_REASON


HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = int(os.environ.get("QUARNEL_EXIT_RUNS", "3"))
HANG_GUARD = 60  # seconds; only so that a hang fails instead of blocking the run

SETUP = r"""
import os, sys, threading, time
sys.path.insert(0, {here!r})
import _quarnel
from _long_pdf import long_pdf
data = long_pdf(40, ruled=True)
work = sys.argv[2]  # a folder of its own
path = os.path.join(work, "long.pdf")
with open(path, "wb") as f:
    f.write(data)
doc = _quarnel.PDFDocument(data)
page = next(iter(doc.get_pages()))
box = (0.0, 0.0, 612.0, 792.0)
geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * 40
CALLS = {{
    "process_pages": lambda: _quarnel.process_pages(doc),
    "process_page": lambda: _quarnel.process_page(doc, page),
    "table_stream_next": lambda: list(_quarnel.extract_tables_stream_from_document(doc, geoms)),
    "repair_pdf": lambda: _quarnel.repair_pdf(data),
    "extract_pages_from_path": lambda: _quarnel.extract_pages_from_path(path),
    "_extract_tables_core": lambda: _quarnel._extract_tables_core(doc, 0, box, box),
    "extract_tables_from_document": lambda: _quarnel.extract_tables_from_document(doc, geoms),
    "extract_pages": lambda: _quarnel.extract_pages(data),
    "extract_pages_with_images": lambda: _quarnel.extract_pages_with_images(data, work),
    "extract_text": lambda: _quarnel.extract_text(data),
    "decode_text": lambda: _quarnel.decode_text(b"\xfe\xff" + b"\x00a" * 2000000),
    "lzwdecode": lambda: _quarnel.lzwdecode(b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01" * 20000),
}}
"""

DAEMON = SETUP + r"""
call = CALLS[sys.argv[1]]
def loop():
    while True:
        try:
            call()
        except ValueError:
            pass
threading.Thread(target=loop, daemon=True).start()
time.sleep(0.3)
"""

DAEMON_CALLS = ["process_pages", "process_page", "table_stream_next", "repair_pdf",
                "extract_pages_from_path", "_extract_tables_core", "extract_tables_from_document",
                "extract_pages", "extract_pages_with_images", "extract_text", "decode_text",
                "lzwdecode"]


def run_children(code, case, folder, runs=RUNS, silent=False):
    """`runs` children at once, each given `case`, a folder of its own and its index; the
    abnormal ends, as (status, stderr tail). With `silent`, any output is abnormal too."""
    argvs = []
    for i in range(runs):
        work = Path(folder) / str(i)
        work.mkdir()
        argvs.append([case, str(work), str(i)])
    return [(status, err[-300:]) for status, out, err in run_all(code, argvs, HANG_GUARD)
            if status != 0 or "terminate" in err or (silent and (out or err))]


@pytest.mark.parametrize("call", DAEMON_CALLS)
def test_exit_while_a_daemon_thread_is_inside_a_call(call, tmp_path):
    assert run_children(DAEMON.format(here=HERE), call, tmp_path) == []


# A daemon thread turns the objects of a document into Python values, which runs Python code
# (the vexolith classes, garbage collections) inside the library's calls; the main thread ends
# after 0.1 to 0.5 s, spread over the runs.
OBJECTS = r"""
import sys, threading, time
import _quarnel
path, loop_kind = sys.argv[1].split("|")
delay = 0.1 + 0.4 * int(sys.argv[3]) / {runs}
data = open(path, "rb").read()

def getobj():
    doc = _quarnel.PDFDocument.from_path(path)
    for ids in doc.xref_objids:
        for objid in ids:
            try:
                doc.getobj(objid)
            except Exception:
                pass

def catalog():
    doc = _quarnel.PDFDocument.from_path(path)
    for value in doc.catalog.values():
        if hasattr(value, "resolve"):
            value.resolve()

def walk():
    for page in _quarnel.extract_pages(data):
        items = [page]
        while items:
            item = items.pop()
            if isinstance(item, _quarnel.LTChar):
                item.__dict__
            try:
                items.extend(item)
            except TypeError:
                pass

loop = {{"getobj": getobj, "catalog": catalog, "walk": walk}}[loop_kind]
def forever():
    while True:
        loop()
threading.Thread(target=forever, daemon=True).start()
time.sleep(delay)
"""

OBJECT_RUNS = int(os.environ.get("QUARNEL_OBJECT_EXIT_RUNS", "40"))


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
@pytest.mark.parametrize("loop", ["getobj", "catalog", "walk"])
def test_exit_while_a_daemon_thread_makes_python_values(loop, tmp_path):
    path = corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf"
    code = OBJECTS.format(runs=OBJECT_RUNS)
    assert run_children(code, f"{path}|{loop}", tmp_path, runs=OBJECT_RUNS, silent=True) == []


# Daemon threads inside calls that make Python values for longer than the exit's wait (shortened
# to 0.3 s here), while Python code runs at every garbage collection as a program's finalizers
# and callbacks do: the interpreter lock changes hands in the middle of the calls. Each call must
# stop where it stands once the exit begins, never be unwound by the finalizing interpreter. (A
# thread that cannot get the lock back within the wait is still ended by the interpreter: a much
# shorter wait fails on a loaded machine.)
LONG_VALUES = r"""
import gc, os, sys, threading, time
os.environ["QUARNEL_EXIT_WAIT_MS"] = "300"
sys.path.insert(0, {fixtures!r})
sys.path.insert(0, {here!r})
import _quarnel as q
from make_pdf import build_pdf
road = sys.argv[1]
N = 400000
refs = b"[" + b" ".join([b"4 0 R"] * N) + b"]"
HEAD = {{1: b"<< /Type /Catalog /Pages 2 0 R /Big %s >>" % refs,
         2: b"<< /Type /Pages /Kids [] /Count 0 >>", 3: refs, 4: b"(x)"}}

def links_page():
    link = b"<< /Subtype /Link /Rect [0 0 1 1] /Dest [4 0 R /Fit] >>"
    return build_pdf({{1: b"<< /Type /Catalog /Pages 2 0 R >>",
                      2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /Big %s >> "
                         b"/Annots [%s] >>" % (refs, b" ".join([link] * (N // 10))),
                      4: b"<< /Type /Page /Parent 2 0 R >>"}})

def many_pages(n=60000):
    objects = {{1: b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>",
               2: b"<< /Type /Pages /Kids [%s] /Count %d >>"
                  % (b" ".join(b"%d 0 R" % (10 + i) for i in range(n)), n)}}
    for i in range(n):
        objects[10 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"
    return build_pdf(objects)

if road in ("getobj", "info", "catalog"):
    data = build_pdf(HEAD, info=1)
elif road in ("annots", "attrs", "resources"):
    data = links_page()
elif road in ("get_pages", "page_mediaboxes", "get_page_labels", "extract_pages"):
    data = many_pages()
elif road == "tables":
    from _long_pdf import long_pdf
    data = long_pdf(40, ruled=True)
    box = (0.0, 0.0, 612.0, 792.0)
    geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * 40

CALLS = {{
    "getobj": lambda: q.PDFDocument(data).getobj(3),
    "info": lambda: q.PDFDocument(data).info,
    "catalog": lambda: q.PDFDocument(data).catalog,
    "annots": lambda: q.PDFDocument(data).get_page(0).annots,
    "attrs": lambda: q.PDFDocument(data).get_page(0).attrs,
    "resources": lambda: q.PDFDocument(data).get_page(0).resources,
    "get_pages": lambda: q.PDFDocument(data).get_pages(),
    "page_mediaboxes": lambda: q.PDFDocument(data).page_mediaboxes(),
    "get_page_labels": lambda: q.PDFDocument(data).get_page_labels(),
    "extract_pages": lambda: q.extract_pages(data),
    "tables": lambda: q.extract_tables_from_document(q.PDFDocument(data), geoms),
    "PDFParser": lambda: q.PDFParser(refs).nextobject(),
    "PSStackParser": lambda: q.PSStackParser(b"[" + b" ".join([b"/a"] * N) + b"]").nextobject(),
    "cmap_decode": lambda: q.IdentityCMap().decode(b"\0\1" * N),
    "get_widths": lambda: q.get_widths([0, [1.0] * N]),
    "NumberTree": lambda: q.NumberTree({{"Nums": list(range(N))}}).values,
}}
call = CALLS[road]
call()
gc.callbacks.append(lambda phase, info: time.sleep(0))
def loop():
    while True:
        call()
for _ in range(2):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.3 + 0.5 * int(sys.argv[3]) / {runs})
"""

LONG_VALUE_ROADS = ["getobj", "info", "catalog", "annots", "attrs", "resources", "get_pages",
                    "page_mediaboxes", "get_page_labels", "extract_pages", "tables", "PDFParser",
                    "PSStackParser", "cmap_decode", "get_widths", "NumberTree"]


@pytest.mark.skipif(UNDER_ASAN, reason=UNWIND_REASON)
@pytest.mark.parametrize("road", LONG_VALUE_ROADS)
def test_exit_while_daemon_threads_make_values_past_the_wait(road, tmp_path):
    code = LONG_VALUES.format(here=HERE, fixtures=str(Path(HERE).parent / "fixtures" / "document"),
                              runs=RUNS)
    assert run_children(code, road, tmp_path, silent=True) == []


# Single-threaded: the call returns (or fails) while the stream's own thread may still hold the
# caller's bytes; the program ends at once.
SINGLE = SETUP + r"""
import io
sys.path.insert(0, {here!r})
from _stream_pdfs import pdf_with_bad_page
road = sys.argv[1]
if road == "extract_pages":
    _quarnel.extract_pages(data)
elif road == "converter":
    out = io.BytesIO()
    conv = _quarnel.TextConverter(None, out)
    for p in _quarnel.extract_pages(data):
        conv._receive_layout(p)
elif road == "table_stream":
    for _ in _quarnel.extract_tables_stream_from_document(_quarnel.PDFDocument(data), geoms):
        pass
elif road == "damaged":
    # A page with an unusable box of its own: the stream's threads still hold the bytes
    # when the call returns, whether the page keeps its place or ends the call.
    try:
        _quarnel.extract_pages(pdf_with_bad_page(40, 1))
    except ValueError:
        pass
"""


@pytest.mark.parametrize("road", ["extract_pages", "converter", "table_stream", "damaged"])
def test_exit_right_after_a_stream_road(road, tmp_path):
    # The fault shows rarely: more runs than for a daemon thread, each a short program.
    assert run_children(SINGLE.format(here=HERE), road, tmp_path, runs=3 * RUNS) == []


def test_every_release_of_the_interpreter_lock_goes_through_the_helper():
    src = Path(HERE).parents[1] / "src" / "python"
    if not src.is_dir():
        pytest.skip("the sources are not beside the tests")
    helper = "interruptible.hpp"
    bare = re.compile(r"gil_scoped_release|PyEval_SaveThread|Py_BEGIN_ALLOW_THREADS|"
                      r"PyEval_ReleaseThread|PyEval_RestoreThread")
    found = [f"{p.name}:{n}" for p in sorted(src.iterdir()) if p.name != helper
             and p.suffix in (".cpp", ".hpp")
             for n, line in enumerate(p.read_text().splitlines(), 1) if bare.search(line)]
    assert found == []
