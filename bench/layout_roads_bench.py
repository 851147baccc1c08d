"""The roads that hand layout objects to Python, against PyMuPDF's text functions on the same
book, in one run: time (median of --repeat runs) and peak memory (ru_maxrss of the child
process that made the measurement; one child per run).

- walk: extract_pages, then every object read down to each character's box and text; against
  page.get_text("rawdict") read down to each character's bbox and c. On one core
  (taskset -c 0) and on all cores (PyMuPDF: one process per core over page ranges).
- XMLConverter, HTMLConverter, HOCRConverter over every page of the book, written to
  /dev/null, one core; against page.get_text("xml") written to /dev/null. XMLConverter once
  more fed by extract_pages_async instead of the page list (pages dropped as written).
- held: resident growth over the list extract_pages returns, per character; and the resident
  memory left over the starting point after `del` and gc.collect().

    .venv/bin/python bench/layout_roads_bench.py [PDF] [--repeat N] [--no-mupdf]

PDF defaults to the book of bench/fetch_book.sh. Ratios are ours divided by PyMuPDF's, so
below 1 means quarnel is faster.
"""
import argparse
import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import text_bench  # noqa: E402

# Each snippet prints "<seconds> <peak KiB>" as its last line.
COMMON = """
import gc, os, resource, sys, time
path = sys.argv[1]
blob = open(path, "rb").read()
def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
"""

OURS = COMMON + """
import _quarnel
mode = sys.argv[2]
BOXES = (_quarnel.LTFigure, _quarnel.LTTextBoxHorizontal, _quarnel.LTTextBoxVertical,
         _quarnel.LTTextLineHorizontal, _quarnel.LTTextLineVertical, _quarnel.LTPage)
LTChar = _quarnel.LTChar
def walk(items):
    n = 0
    for item in items:
        if type(item) is LTChar:
            item.bbox
            item.get_text()
            n += 1
        elif isinstance(item, BOXES):
            n += walk(item)
    return n
t = time.perf_counter()
if mode == "walk":
    n = sum(walk(p) for p in _quarnel.extract_pages(blob))
    print(n, time.perf_counter() - t, peak_kib())
elif mode == "held":
    gc.collect()
    before = rss()
    pages = _quarnel.extract_pages(blob)
    gc.collect()
    held = rss() - before
    n = sum(walk(p) for p in pages)
    del pages
    gc.collect()
    after = rss() - before
    print(n, held, after)
elif mode.endswith("+stream"):
    # The same converter fed by the page stream: pages are written as they come and dropped.
    import asyncio
    async def convert(conv):
        async for p in _quarnel.extract_pages_async(blob):
            conv._receive_layout(p)
    with open(os.devnull, "wb") as out:
        conv = getattr(_quarnel, mode.split("+")[0])(None, out)
        asyncio.run(convert(conv))
        conv.close()
    print(0, time.perf_counter() - t, peak_kib())
else:
    cls = getattr(_quarnel, mode)
    with open(os.devnull, "wb") as out:
        conv = cls(None, out)
        for p in _quarnel.extract_pages(blob):
            conv._receive_layout(p)
        conv.close()
    print(0, time.perf_counter() - t, peak_kib())
"""

MUPDF = COMMON + """
import pymupdf
mode, procs = sys.argv[2], int(sys.argv[3])
def rawdict(first, last):
    n = 0
    with pymupdf.open(path) as doc:
        for i in range(first, last):
            d = doc[i].get_text("rawdict")
            for block in d["blocks"]:
                for line in block.get("lines", ()):
                    for span in line["spans"]:
                        for ch in span["chars"]:
                            ch["bbox"]
                            ch["c"]
                            n += 1
    return n
def part(args):
    return rawdict(*args)
t = time.perf_counter()
if mode == "walk":
    with pymupdf.open(path) as doc:
        pages = doc.page_count
    if procs == 1:
        n = rawdict(0, pages)
    else:
        import multiprocessing
        step = -(-pages // procs)
        cuts = [(i, min(pages, i + step)) for i in range(0, pages, step)]
        with multiprocessing.get_context("fork").Pool(len(cuts)) as pool:
            n = sum(pool.map(part, cuts))
    print(n, time.perf_counter() - t, peak_kib())
else:
    with pymupdf.open(path) as doc, open(os.devnull, "w", encoding="utf-8") as out:
        for page in doc:
            out.write(page.get_text("xml"))
    print(0, time.perf_counter() - t, peak_kib())
"""


def run(cmd, one_core):
    if one_core:
        cmd = ["taskset", "-c", "0", *cmd]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [float(x) for x in out.strip().splitlines()[-1].split()]


def median_run(cmd, one_core, repeat):
    """Median time and the peak memory (MB) of the median run."""
    runs = sorted((run(cmd, one_core) for _ in range(repeat)), key=lambda r: r[1])
    mid = runs[len(runs) // 2]
    return mid[1], mid[2] / 1024.0, int(mid[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("pdf", nargs="?")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--no-mupdf", action="store_true", help="skip PyMuPDF")
    args = ap.parse_args()
    pdf = args.pdf or subprocess.run(
        ["bash", str(Path(__file__).resolve().parent / "fetch_book.sh")],
        check=True, capture_output=True, text=True).stdout.strip()
    cores = len(os.sched_getaffinity(0))
    ours = lambda mode: [sys.executable, "-c", OURS, pdf, mode]  # noqa: E731
    mupdf = None if args.no_mupdf else str(text_bench.mupdf_python())
    theirs = lambda mode, procs: [mupdf, "-c", MUPDF, pdf, mode, str(procs)]  # noqa: E731
    print(f"{pdf}; {cores} cores available; medians of {args.repeat}")

    chars, held, after = (int(x) for x in run(ours("held"), True))
    print(f"extract_pages held: {held / 2**20:.0f} MB for {chars} characters = "
          f"{held / max(chars, 1):.0f} bytes/character; after del + gc.collect(): "
          f"{after / 2**20:+.0f} MB over the start")

    rows = []  # (label, ours (s, MB), theirs (s, MB) or None)
    for one in (True, False):
        label = "1 core" if one else f"{cores} cores"
        mine = median_run(ours("walk"), one, args.repeat)
        peer = median_run(theirs("walk", 1 if one else cores), one, args.repeat) if mupdf else None
        rows.append((f"walk vs rawdict, {label}", mine, peer))
    peer_xml = median_run(theirs("xml", 1), True, args.repeat) if mupdf else None
    for cls in ("XMLConverter", "HTMLConverter", "HOCRConverter"):
        rows.append((f"{cls} vs xml, 1 core", median_run(ours(cls), True, args.repeat), peer_xml))
    rows.append(("XMLConverter on the async stream, 1 core",
                 median_run(ours("XMLConverter+stream"), True, args.repeat), peer_xml))

    print(f"{'road':42s} {'quarnel':>9s} {'peak':>8s} {'PyMuPDF':>9s} {'peak':>8s} {'ratio':>6s}")
    for name, (t, mb, _), peer in rows:
        line = f"{name:42s} {t:8.2f}s {mb:6.0f}MB"
        if peer:
            line += f" {peer[0]:8.2f}s {peer[1]:6.0f}MB {t / peer[0]:6.2f}"
        print(line)


if __name__ == "__main__":
    main()
