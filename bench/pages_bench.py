"""Page layouts into Python: extract_pages plus a full walk over every layout object, against
extract_text and against PyMuPDF's page.get_text("rawdict") (characters with boxes and fonts) on
the same files, each on one core (taskset -c 0) and on all cores; and the rate at which layout
objects are converted, in characters per second.

    .venv/bin/python bench/pages_bench.py [FOLDER_OR_FILE ...] [--repeat N]

Files and the PyMuPDF environment are those of bench/text_bench.py (made on first use). The
ratios are our time divided by PyMuPDF's, so below 1 means quarnel is faster.
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import text_bench  # noqa: E402

COMMON = """
import sys, time, _quarnel
files = sys.argv[3:]
blobs = [open(f, "rb").read() for f in files]
BOXES = (_quarnel.LTFigure, _quarnel.LTTextBoxHorizontal, _quarnel.LTTextBoxVertical,
         _quarnel.LTTextLineHorizontal, _quarnel.LTTextLineVertical, _quarnel.LTPage)
def walk(items):
    n = 0
    for item in items:
        if isinstance(item, BOXES):
            n += walk(item)
        elif type(item) is _quarnel.LTChar:
            n += 1
    return n
def best_of(fn):
    best = None
    for _ in range(int(sys.argv[1])):
        t = time.perf_counter()
        r = fn()
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best, r
"""

OURS = COMMON + """
mode = sys.argv[2]
if mode == "text":
    t, _ = best_of(lambda: [_quarnel.extract_text(b) for b in blobs])
    print(t)
elif mode == "pages":
    t, _ = best_of(lambda: sum(walk(p) for b in blobs for p in _quarnel.extract_pages(b)))
    print(t)
else:  # conversion only: pages made once, each iterated afresh
    pages = [p for b in blobs for p in _quarnel.extract_pages(b)]
    def fresh():
        return [p for b in blobs for p in _quarnel.extract_pages(b)]
    def convert():
        ps = fresh()
        t = time.perf_counter()
        n = sum(walk(p) for p in ps)
        return time.perf_counter() - t, n
    best = None
    for _ in range(int(sys.argv[1])):
        t, n = convert()
        best = (t, n) if best is None or t < best[0] else best
    print(best[1], best[0])
"""

MUPDF = """
import sys, time, pymupdf
files = sys.argv[3:]
def run():
    n = 0
    for f in files:
        with pymupdf.open(f) as doc:
            for page in doc:
                d = page.get_text("rawdict")
                for block in d["blocks"]:
                    for line in block.get("lines", ()):
                        for span in line["spans"]:
                            n += len(span["chars"])
    return n
best = None
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    n = run()
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(n, best)
"""


def run(cmd, one_core):
    if one_core:
        cmd = ["taskset", "-c", "0", *cmd]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return out.strip().splitlines()[-1].split()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-mupdf", action="store_true", help="skip PyMuPDF")
    args = ap.parse_args()
    folders = args.folders or [text_bench.corpus_folder()]
    files, _ = text_bench.usable_files(folders)
    import _quarnel

    kept, pages = [], 0
    for f in files:
        try:
            pages += len(_quarnel.extract_pages_from_path(f))
        except ValueError:
            continue  # no PDF the page road can read
        kept.append(f)
    files = kept
    if not files:
        sys.exit("no readable PDF found")
    cores = len(os.sched_getaffinity(0))
    print(f"{len(files)} files, {pages} pages; {cores} cores available")
    rep = str(args.repeat)
    ours = lambda mode: [sys.executable, "-c", OURS, rep, mode, *files]  # noqa: E731

    n_chars, t_conv = run(ours("convert"), True)
    n_chars, t_conv = int(n_chars), float(t_conv)
    print(f"conversion of {n_chars} characters (iteration only, 1 core): {t_conv:.3f} s, "
          f"{n_chars / t_conv:,.0f} characters/s")
    rows = []
    for one in (True, False):
        label = "1 core" if one else f"{cores} cores"
        rows.append((f"quarnel extract_text, {label}", float(run(ours("text"), one)[0])))
        rows.append((f"quarnel extract_pages + full walk, {label}", float(run(ours("pages"), one)[0])))
        if not args.no_mupdf:
            mupdf = [str(text_bench.mupdf_python()), "-c", MUPDF, rep, "x", *files]
            m_chars, t = run(mupdf, one)
            rows.append((f"PyMuPDF get_text('rawdict'), {label}", float(t)))
    for name, t in rows:
        print(f"{name:48s} {t:8.3f} s  {pages / t:9.1f} pages/s")
    by = dict(rows)
    for label in ("1 core", f"{cores} cores"):
        pages_t = by[f"quarnel extract_pages + full walk, {label}"]
        print(f"{label}: extract_pages+walk / extract_text = "
              f"{pages_t / by[f'quarnel extract_text, {label}']:.2f}", end="")
        key = f"PyMuPDF get_text('rawdict'), {label}"
        if key in by:
            print(f"; / PyMuPDF rawdict = {pages_t / by[key]:.2f}", end="")
        print()


if __name__ == "__main__":
    main()
