"""Ctrl-C latency of long calls: the time from SIGINT to KeyboardInterrupt in a child process,
signal sent at chosen points of the call, on all cores.

    .venv/bin/python bench/interrupt_bench.py [--rounds R] [--book PATH] [--only NAME]

Shapes:
  - extract_pages and process_pages over a book of about 17,000 pages (the book of
    bench/fetch_book.sh written 55 times over by qpdf, into bench/data/book/), the signal at 1 s,
    at 3 s and late (90% of the call's own length);
  - extract_text, page_mediaboxes and get_pages over a document of 200,000 empty pages, the
    signal halfway;
  - extract_text and extract_tables_from_document over a generated 6,000-page document, the
    signal at 0.3 s;
  - page_mediaboxes on the main thread while a worker thread (get_page) builds the page index
    of a document of 1,000,000 empty pages, the signal halfway: the main thread waits for the
    worker's build;
  - extract_pages_with_images of one page that draws an image 20,000 times (each written out
    as a file), the signal at 10%, halfway and late: the whole call is that one page;
  - extract_text and extract_pages of one page of 2,000 characters, each marked with a list
    of its own that names one array of 70,000 zeros (bench/property_lists_bench.py), the signal
    halfway;
  - extract_text and extract_tables_from_document of one page selecting 4,000 Type0 fonts,
    each /W naming one of 400 arrays of 65,536 numbers (the arrays in object streams: a file of
    under a megabyte whose one page builds fonts for a minute), the signal at 1 s and at 3 s;
  - process_page of a heavy page: that one, and a page of 10,000,000 `q Q` pairs in its own
    content (about 40 KB), the signal at 1 s and 3 s (and halfway on the second);
  - opening a damaged file (a PDF header, then zeros: no cross-reference data, and the search
    for objects reads it all), 1 GiB by default (--zeros-mib): PDFDocument over the bytes read
    beforehand, the signal halfway, and PDFDocument.from_path, whose read comes first, the signal
    late. The file is sparse, in a temporary folder.

CLOCK_MONOTONIC is shared by all processes, so the child's time of the exception minus the
parent's time of the signal is the latency; the time to let go of what the call had made is
part of it. Aim: at most 500 ms everywhere.

Then every call whose long part is the walk of the page tree (tests/python/test_interrupt.py's
page-tree test, 200,000 empty pages), the signal once opening is over, from a timer on the
child's own CPU clock (tests/python/_cpu_signal.py), the child on one core: the CPU time from
the signal's delivery to KeyboardInterrupt, which no load on the machine shifts, beside the CPU
time of the whole walk.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.abspath(os.path.join(HERE, "..", "tests", "python"))
DATA = os.path.join(HERE, "data", "book")

CHILD = r"""
import os, signal, sys, threading, time
sys.path.insert(0, {tests!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
import _quarnel
from _long_pdf import long_pdf, empty_pages_pdf, images_page_pdf, busy_page_pdf
shape, call, arg = sys.argv[1], sys.argv[2], sys.argv[3]
if call == "open_from_path":
    data = None  # the call reads the file
elif shape in ("book", "zeros", "lists", "widths"):
    data = open(arg, "rb").read()
elif shape == "busy":
    data = busy_page_pdf(int(arg))
elif shape in ("empty", "wait"):
    data = empty_pages_pdf(int(arg))
elif shape == "images":
    data = images_page_pdf(int(arg))
else:
    data = long_pdf(int(arg), ruled=(call == "tables"))
doc = _quarnel.PDFDocument(data) if shape != "zeros" else None
first_page = doc.get_page(0) if call == "process_page" else None
box = (0.0, 0.0, 612.0, 792.0)

def waiting_for_the_index():
    # A worker builds the index; the main thread asks for it once the worker is on its way.
    threading.Thread(target=doc.get_page, args=(0,), daemon=True).start()
    time.sleep(0.2)
    return doc.page_mediaboxes()

def open_damaged(make):
    try:
        return make()
    except ValueError:
        return None  # the open fails (no objects): what a call that was not stopped does

run = {{
    "extract_pages": lambda: _quarnel.extract_pages(data),
    "process_pages": lambda: _quarnel.process_pages(doc),
    "process_page": lambda: _quarnel.process_page(doc, first_page),
    "extract_text": lambda: _quarnel.extract_text(data),
    "page_mediaboxes": lambda: _quarnel.PDFDocument(data).page_mediaboxes(),
    "get_pages": lambda: _quarnel.PDFDocument(data).get_pages(),
    "tables": lambda: _quarnel.extract_tables_from_document(
        doc, [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}]
        * doc.page_count()),
    "page_mediaboxes_waiting": waiting_for_the_index,
    "extract_pages_with_images": lambda: _quarnel.extract_pages_with_images(data, sys.argv[4]),
    "open": lambda: open_damaged(lambda: _quarnel.PDFDocument(data)),
    "open_from_path": lambda: open_damaged(lambda: _quarnel.PDFDocument.from_path(arg)),
}}[call]
print("ready", flush=True)
start = time.monotonic()
try:
    out = run()
    print("finished", time.monotonic() - start, flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


def run_child(shape, call, arg, delay):
    """Latency in seconds, or ("finished", seconds) when the call ended before the signal."""
    code = CHILD.format(tests=TESTS)
    out_dir = tempfile.TemporaryDirectory()  # for the images the call writes
    proc = subprocess.Popen([sys.executable, "-c", code, shape, call, str(arg), out_dir.name],
                            stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        if delay is None:
            out = proc.communicate(timeout=600)[0].split()
            return ("finished", float(out[1]))
        time.sleep(delay)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out = proc.communicate(timeout=600)[0].split()
    finally:
        proc.kill()
        proc.wait()
        out_dir.cleanup()
    if out[0] == "finished":
        return ("finished", float(out[1]))
    return float(out[1]) - sent


TREE_CHILD = r"""
import os, signal, sys, time
sys.path.insert(0, {tests!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
# On one core, as in the test: the CPU time of all threads then runs at most as fast as the
# clock, and a thread that the machine keeps waiting does not leave the others to run up the
# count meanwhile.
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _cpu_signal import SigintAtCpu
from _interrupt_calls import calls
call, path, work = sys.argv[1:4]
data = open(path, "rb").read()
opening = time.process_time()
doc = _quarnel.PDFDocument(data)
open_cpu = time.process_time() - opening
run = calls(_quarnel, data, path, work, doc)[call]
walking = time.process_time()
_quarnel.PDFDocument(data).get_page(0)
walk_cpu = time.process_time() - walking
at = time.process_time() + 2 * open_cpu + 0.02
SigintAtCpu(at)
try:
    run()
    print("finished", walk_cpu, flush=True)
except KeyboardInterrupt:
    print("interrupted", time.process_time() - at, walk_cpu, flush=True)
signal.signal(signal.SIGINT, signal.SIG_IGN)
"""

TREE_CALLS = [
    "extract_text", "extract_text_from_path", "extract_pages", "extract_pages_from_path",
    "extract_pages_with_images", "extract_pages_with_images_from_path", "process_pages",
    "extract_tables_from_document", "extract_tables_stream_from_document", "get_pages",
    "get_page", "page_mediaboxes", "get_page_labels",
]


def tree_latencies(call, path, rounds):
    """[(CPU from the signal's delivery to the raise, CPU of the whole walk)], one a round."""
    out = []
    for _ in range(rounds):
        with tempfile.TemporaryDirectory() as work:
            got = subprocess.run([sys.executable, "-c", TREE_CHILD.format(tests=TESTS), call, path,
                                  work], capture_output=True, text=True, timeout=600).stdout.split()
        out.append((float(got[1]), float(got[2])) if got[0] == "interrupted" else None)
    return out


def make_book(path):
    if os.path.exists(path):
        return path
    one = subprocess.check_output(["bash", os.path.join(HERE, "fetch_book.sh")], text=True).strip()
    subprocess.check_call(["qpdf", "--empty", "--pages", *([one] * 55), "--", path])
    return path


def make_zeros(folder, mib):
    """A PDF header and then zeros, `mib` MiB in all: sparse, so made at once."""
    path = os.path.join(folder, f"zeros{mib}.pdf")
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n")
        f.truncate(mib << 20)
    return path


def make_lists(folder, n):
    """One page whose n lists all name one array past the per-list bound of values."""
    path = os.path.join(folder, f"lists{n}.pdf")
    if not os.path.exists(path):
        sys.path.insert(0, HERE)
        from property_lists_bench import one_page
        with open(path, "wb") as f:
            f.write(one_page("array", n))
    return path


def make_widths(folder):
    """One page selecting 4,000 Type0 fonts, font i's /W `[0 R]` with R the (i mod 400)th of
    400 arrays of 65,536 numbers, the objects put into object streams by qpdf."""
    sys.path.insert(0, HERE)
    import font_named_many_bench as fonts
    doc = fonts.Doc()
    arrays = [doc.add(b"[" + fonts.numbers(65536) + b"]") for _ in range(400)]
    entries = [(b"F%d" % i, b"%d 0 R" % fonts.type0(doc, b"%d 0 R" % doc.add(fonts.descendant(
        b"[0 %d 0 R]" % arrays[i % 400])))) for i in range(4000)]
    fonts.paged(doc, entries, b"<0001>")
    path = os.path.join(folder, "widths-400x4000.pdf")
    fonts.compress(doc.pdf(), __import__("pathlib").Path(path))
    return path


def report(name, lat):
    got = [x for x in lat if not isinstance(x, tuple)]
    if not got:
        print(f"{name:44}: the call finished before the signal")
        return
    print(f"{name:44}: median {statistics.median(got) * 1000:7.1f} ms, "
          f"max {max(got) * 1000:7.1f} ms over {len(got)} rounds")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--book", default=os.path.join(DATA, "book17k.pdf"))
    ap.add_argument("--only", default=None, help="run only the shapes whose name holds this")
    ap.add_argument("--zeros-mib", type=int, default=1024, help="size of the damaged file")
    args = ap.parse_args()
    scratch = tempfile.TemporaryDirectory()
    cases = []
    book = None
    widths = None
    for call in ("extract_pages", "process_pages"):
        cases.append(("book", call, None, ["1 s", "3 s", "late"]))
    for call in ("extract_text", "page_mediaboxes", "get_pages"):
        cases.append(("empty", call, 200000, ["halfway"]))
    for call in ("extract_text", "tables"):
        cases.append(("long", call, 6000, ["0.3 s"]))
    cases.append(("wait", "page_mediaboxes_waiting", 1000000, ["halfway"]))
    cases.append(("images", "extract_pages_with_images", 20000, ["10%", "halfway", "late"]))
    for call in ("extract_text", "extract_pages"):
        cases.append(("lists", call, 2000, ["halfway"]))
    for call in ("extract_text", "tables", "process_page"):
        cases.append(("widths", call, None, ["1 s", "3 s"]))
    cases.append(("busy", "process_page", 10_000_000, ["1 s", "3 s", "halfway"]))
    cases.append(("zeros", "open", None, ["halfway"]))
    cases.append(("zeros", "open_from_path", None, ["late"]))
    for call in TREE_CALLS:
        name = f"{call} (page tree)"
        if args.only and args.only not in name:
            continue
        tree = os.path.join(scratch.name, "empty200k.pdf")
        if not os.path.exists(tree):
            sys.path.insert(0, TESTS)
            from _long_pdf import empty_pages_pdf
            with open(tree, "wb") as f:
                f.write(empty_pages_pdf(200000))
        got = tree_latencies(call, tree, args.rounds)
        lat = [g[0] for g in got if g]
        if not lat:
            print(f"{name:44}: the call finished before the signal")
            continue
        print(f"{name:44}: CPU from delivery median {statistics.median(lat) * 1000:6.1f} ms, "
              f"max {max(lat) * 1000:6.1f} ms over {len(lat)} rounds (the walk: "
              f"{statistics.median(g[1] for g in got if g) * 1000:.0f} ms)", flush=True)
    for shape, call, arg, points in cases:
        name = f"{call} ({shape})"
        if args.only and args.only not in name:
            continue
        if shape == "book":
            book = book or make_book(args.book)
            arg = book
        if shape == "zeros":
            arg = make_zeros(scratch.name, args.zeros_mib)
        if shape == "lists":
            arg = make_lists(scratch.name, arg)
        if shape == "widths":
            widths = widths or make_widths(scratch.name)
            arg = widths
        length = None
        if any(p in ("10%", "late", "halfway") for p in points):
            length = run_child(shape, call, arg, None)[1]
            print(f"{name}: the whole call takes {length:.2f} s", flush=True)
        else:
            print(f"{name}:", flush=True)
        for point in points:
            delay = {"1 s": 1.0, "3 s": 3.0, "0.3 s": 0.3}.get(point)
            if delay is None:
                delay = {"10%": 0.1, "late": 0.9, "halfway": 0.5}[point] * length
            report(f"  signal at {point} ({delay:.2f} s)",
                   [run_child(shape, call, arg, delay) for _ in range(args.rounds)])


if __name__ == "__main__":
    main()
