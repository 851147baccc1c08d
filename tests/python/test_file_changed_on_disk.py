"""A file that another program shortens, or overwrites in place with a shorter file, while a call
reads it or while a document opened from it is alive: the calls give what the file held when it
was opened, or a ValueError, and never a signal. A mapped file ended the process with SIGBUS at
the first read past its new end, so each check runs in a child process and looks at how it
ended. A file replaced by rename, or one that only grows, reads as before."""
import json
import shutil
import signal
import subprocess
import sys

import pytest

from _children import run_all
from _paths import FIXTURES, corpus_dir, corpus_missing_reason

SKIP_CORPUS = corpus_missing_reason()
# Fourteen pages whose objects and contents fill a megabyte: a file cut in two loses pages.
BOOK = corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf"
SHORT = FIXTURES / "sample" / "sample.pdf"

needs_book = pytest.mark.skipif(SKIP_CORPUS is not None, reason=SKIP_CORPUS or "")
needs_qpdf = pytest.mark.skipif(shutil.which("qpdf") is None, reason="qpdf not installed")


def ended_by(returncode):
    """How a child ended, in words: 'exit 0', or the signal's name."""
    if returncode < 0:
        return signal.Signals(-returncode).name
    return f"exit {returncode}"


COMMON = r"""
import json, os, shutil, sys, threading, time
import _quarnel as q

def layout_text(item):
    if hasattr(item, "get_text"):
        return item.get_text()
    try:
        return "".join(layout_text(child) for child in item)
    except TypeError:
        return ""

def write_in_place(path, data):
    # As a program that saves over the file does: the same file, cut to nothing, then written.
    fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
    os.write(fd, data)
    os.close(fd)
"""

# One child, every change in turn: the document opened from the file, a page taken from it, the
# file changed, then the document read through.
ALIVE_CHILD = COMMON + r"""
book, short, work = sys.argv[1:4]
short_bytes = open(short, "rb").read()

def replace_by_rename(path):
    with open(path + ".new", "wb") as f:
        f.write(short_bytes)
    os.replace(path + ".new", path)

def grow(path):
    with open(path, "ab") as f:
        f.write(b"\n% appended by another program\n" * 5000)

CHANGES = {
    "overwritten in place by a shorter PDF": lambda p: write_in_place(p, short_bytes),
    "cut to nothing": lambda p: os.truncate(p, 0),
    "cut in half": lambda p: os.truncate(p, os.path.getsize(p) // 2),
    "replaced by rename": replace_by_rename,
    "grown": grow,
}

def read_through(doc, page_before):
    pages = doc.get_pages()
    return {
        "count": len(pages),
        "process_pages": [layout_text(p) for p in q.process_pages(doc)],
        "process_page": layout_text(q.process_page(doc, page_before)),
        "attrs": [sorted(p.attrs) for p in pages],
    }

expected = None
out = {}
for name, change in CHANGES.items():
    path = os.path.join(work, "book.pdf")
    shutil.copyfile(book, path)
    doc = q.PDFDocument.from_path(path)
    if expected is None:
        reference = q.PDFDocument(open(book, "rb").read())
        expected = read_through(reference, reference.get_pages()[-1])
    page_before = doc.get_pages()[-1]
    change(path)
    try:
        out[name] = "as opened" if read_through(doc, page_before) == expected else "changed"
    except ValueError as e:
        out[name] = "ValueError: %s" % e
print(json.dumps(out))
"""


@needs_book
def test_document_keeps_what_the_file_held(tmp_path):
    run = subprocess.run([sys.executable, "-c", ALIVE_CHILD, str(BOOK), str(SHORT), str(tmp_path)],
                         capture_output=True, text=True, timeout=300)
    assert ended_by(run.returncode) == "exit 0", run.stderr
    outcomes = json.loads(run.stdout)
    assert outcomes == dict.fromkeys(outcomes, "as opened")
    assert len(outcomes) == 5


# One child a call: the call made once untouched (its result and how long it takes), then again
# with the file cut short, or written over in place, by a thread at a tenth and at half of that.
DURING_CHILD = COMMON + r"""
call_name, big, backup, short = sys.argv[1:5]
CALLS = {
    "extract_text_from_path": lambda p: q.extract_text_from_path(p),
    "extract_pages_from_path": lambda p: [layout_text(x) for x in q.extract_pages_from_path(p)],
    "process_pages": lambda p: [layout_text(x) for x in q.process_pages(q.PDFDocument.from_path(p))],
}
call = CALLS[call_name]
short_bytes = open(short, "rb").read()
start = time.monotonic()
expected = call(big)
took = time.monotonic() - start
out = []
for fraction, change in ((0.1, lambda: os.truncate(big, os.path.getsize(big) // 3)),
                         (0.5, lambda: write_in_place(big, short_bytes))):
    shutil.copyfile(backup, big)
    timer = threading.Timer(min(max(took * fraction, 0.05), 0.5), change)
    timer.start()
    try:
        got = call(big)
        out.append("as opened" if got == expected else "other result")
    except ValueError as e:
        out.append("ValueError: %s" % e)
    timer.join()
print(json.dumps(out))
"""


@needs_book
@needs_qpdf
def test_file_cut_short_during_calls(tmp_path):
    # Five copies of the book: 70 pages and 5 MB, a call of about half a second.
    backup = tmp_path / "backup.pdf"
    subprocess.run(["qpdf", "--empty", "--pages", *[str(BOOK)] * 5, "--", str(backup)],
                   check=True, timeout=120)
    calls = ["extract_text_from_path", "extract_pages_from_path", "process_pages"]
    argvs = []
    for name in calls:
        big = tmp_path / f"{name}.pdf"
        shutil.copyfile(backup, big)
        argvs.append([name, str(big), str(backup), str(SHORT)])
    for name, (status, out, err) in zip(calls, run_all(DURING_CHILD, argvs, time_limit=300)):
        assert status != "hang", name
        assert ended_by(status) == "exit 0", (name, err)
        # Cut before it was opened, a file reads as the rest of it; after, as it was.
        for outcome in json.loads(out):
            assert outcome in ("as opened", "other result") or outcome.startswith("ValueError:"), (
                name, outcome)
