"""Object conversion speed: every indirect object of a large document fetched and converted to
Python values through PDFDocument.getobj (a fresh document per run, since getobj keeps what it
built), in objects per second, against pypdf's PdfReader.get_object over the same object
numbers. Then the page dictionaries: every page of get_pages() with its `attrs` and `annots`
read and kept, each book in a child process of its own, reporting the CPU time, the peak
growth of the resident set over the loop and what the pages still hold afterwards.

    .venv/bin/python bench/py_objects_bench.py [FILE] [--repeat N] [--books FILE ...]

Without a file it uses bench/data/objects/big.pdf (ten copies of the corpus's two-column paper
joined with qpdf, made on first use). The page books, made on first use in bench/data/objects/:
the same paper repeated 40 times (560 pages), 300 generated pages of 30 link annotations each
plus one text field with a widget on every page, 1,000 pages of that field alone, and one page
holding 10,000 widgets of one field; --books
adds files of your own. pypdf lives only in its own environment, bench/data/venv-pypdf, created
on first use from PyPI; it is never a dependency of quarnel. The ratio is our time divided by
theirs, so below 1 means quarnel is faster.
"""
import argparse
import json
import re
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "bench" / "data"
sys.path.insert(0, str(ROOT / "tests" / "python"))
from _paths import FIXTURES, corpus_dir  # noqa: E402

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import field_widgets_page_doc, linked_pages_doc  # noqa: E402

# A book that still copies the page tree into every page must fail rather than take the machine.
PAGE_LOOP_ADDRESS_LIMIT = 8 << 30
PAGE_LOOP_SNIPPET = """
import json, resource, sys, time
limit = int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import _quarnel as q

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()

data = open(sys.argv[1], "rb").read()
doc = q.PDFDocument(data)
pages = doc.get_pages()
before = rss()
t = time.process_time()
done, error = 0, None
try:
    for p in pages:
        p.attrs
        p.annots
        done += 1
except MemoryError:
    error = "MemoryError"
cpu = time.process_time() - t
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"pages": len(pages), "done": done, "cpu": cpu, "error": error,
                  "peak": peak - before, "held": rss() - before}))
"""

PYPDF_VENV = DATA / "venv-pypdf"
PYPDF_SNIPPET = """
import sys, time
from pypdf import PdfReader
from pypdf.generic import IndirectObject
path, repeat, ids = sys.argv[1], int(sys.argv[2]), [int(x) for x in sys.argv[3].split(",")]
best = None
for _ in range(repeat):
    t = time.perf_counter()
    r = PdfReader(path)
    for i in ids:
        r.get_object(IndirectObject(i, 0, r))
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best)
"""


def default_file():
    out = DATA / "objects" / "big.pdf"
    if not out.exists():
        out.parent.mkdir(parents=True, exist_ok=True)
        src = str(corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf")
        subprocess.run(["qpdf", "--empty", "--pages"] + [src] * 10 + ["--", str(out)], check=True)
    return out


def object_ids(path):
    out = subprocess.run(["qpdf", "--show-xref", str(path)], capture_output=True, text=True).stdout
    return [int(m.group(1)) for m in re.finditer(r"^(\d+)/\d+: (?:uncompressed|compressed)", out, re.M)]


def best_of(repeat, fn):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def run_quarnel(path, ids, repeat):
    import _quarnel as q
    data = Path(path).read_bytes()

    def objects():
        doc = q.PDFDocument(data)
        for i in ids:
            doc.getobj(i)

    return best_of(repeat, objects)


def page_books():
    out = DATA / "objects"
    out.mkdir(parents=True, exist_ok=True)
    paper = out / "paper-x40.pdf"
    if not paper.exists():
        src = str(corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf")
        subprocess.run(["qpdf", "--empty", "--pages"] + [src] * 40 + ["--", str(paper)], check=True)
    links = out / "links-300x30-field.pdf"
    if not links.exists():
        links.write_bytes(linked_pages_doc(300, 30))
    widgets = out / "field-1000-widgets.pdf"
    if not widgets.exists():
        widgets.write_bytes(linked_pages_doc(1000, 0))
    one_page = out / "one-page-10000-widgets.pdf"
    if not one_page.exists():
        one_page.write_bytes(field_widgets_page_doc(10000))
    return [paper, links, widgets, one_page]


def run_page_loop(path):
    args = [sys.executable, "-c", PAGE_LOOP_SNIPPET, str(path), str(PAGE_LOOP_ADDRESS_LIMIT)]
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        return None, out.stderr.strip().splitlines()[-1:]
    return json.loads(out.stdout), None


def run_pypdf(path, ids, repeat):
    py = PYPDF_VENV / "bin" / "python"
    if not py.exists():
        subprocess.run([sys.executable, "-m", "venv", str(PYPDF_VENV)], check=True)
        subprocess.run([str(py), "-m", "pip", "install", "-q", "pypdf"], check=True)
    out = subprocess.run([str(py), "-c", PYPDF_SNIPPET, str(path), str(repeat), ",".join(map(str, ids))],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file", nargs="?")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--books", nargs="*", default=[], help="more files for the page loop")
    args = ap.parse_args()
    path = Path(args.file) if args.file else default_file()
    ids = object_ids(path)
    ours = run_quarnel(path, ids, args.repeat)
    print(f"{path.name}: {len(ids)} objects")
    print(f"quarnel: {ours * 1000:.1f} ms, {len(ids) / ours:,.0f} objects/s")
    try:
        theirs = run_pypdf(path, ids, args.repeat)
        print(f"pypdf:   {theirs * 1000:.1f} ms, {len(ids) / theirs:,.0f} objects/s")
        print(f"ratio quarnel/pypdf: {ours / theirs:.3f}")
    except (subprocess.CalledProcessError, OSError) as e:
        print(f"pypdf unavailable: {e}")
    mib = 1 << 20
    print("every page's attrs and annots, read and kept (peak growth of the resident set):")
    for book in page_books() + [Path(b) for b in args.books]:
        r, err = run_page_loop(book)
        if r is None:
            print(f"  {book.name}: failed: {err}")
            continue
        state = f"stopped by {r['error']} at page {r['done'] + 1} of" if r["error"] else "all"
        print(f"  {book.name}: {state} {r['pages']} pages, {r['cpu']:.2f} s CPU, "
              f"peak +{r['peak'] / mib:.0f} MiB, held +{r['held'] / mib:.0f} MiB")


if __name__ == "__main__":
    main()
