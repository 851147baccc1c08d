"""What each road holds while it reads a long document whose pages bring fonts of their own: the
peak resident memory of a call over 500 pages and over 2,000 pages, and its CPU, with older
builds beside this one. A road whose memory follows its pages in flight peaks after 2,000 pages
within about 10% of its peak after 500; one that keeps every font it met grows with the pages.

Two files of each size, generated into bench/data/fonts_alive/ (tests/core/madeonce/
fonts_alive_test.cpp counts the same shapes):
- own:    each page with 10 fonts written in it, each font with its own width array,
          Differences array and ToUnicode map (half Type0 with /W, half Type1 with /Encoding);
- shared: the same fonts, all naming one /W run object of 65,536 numbers, one Differences
          array and one ToUnicode stream.

Roads: text (extract_text), pages (extract_pages, each page dropped as it comes), images
(extract_pages_with_images), tables (extract_tables_from_document), html (HTMLConverter fed by
extract_pages), table stream (extract_tables_stream_from_document), async (the pages of
extract_pages_async_from_document awaited and dropped one by one).

    .venv/bin/python bench/fonts_alive_bench.py [--python LABEL=PATH ...] [--roads text,async]
        [--repeat N] [--arenas]

Each measurement is one child process over the 2,000-page file. Where pages arrive one by one
(pages, html and the two streams) the peak after 500 pages is read when page 500 arrives, in the
same walk; the calls' by a second run with maxpages=500 (tables, which take every page, over the
500-page file). A call over fewer pages also reads less of the document up front (a walk that
stops at page 500 reads 500 page dictionaries, where the whole walk fills the object cache's
recent set), so the calls' ratio counts the document's own structure too. CPU is user + system of the call over 2,000 pages, the
median of --repeat runs. By default the builds compared are this tree's .venv and the lead's
/work/base-5a42170 and /work/base-3258d69 where they exist.

--arenas runs the children with MALLOC_ARENA_MAX=1: every thread then allocates from the one
arena, so memory the C library keeps after the workers freed it (a thread's arena holds its
freed memory for that thread's next allocations) no longer adds up over the workers' arenas. A
peak that grows with the pages without it and not with it is the allocator's retention, not
objects held.
"""
import argparse
import os
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "bench" / "data" / "fonts_alive"
sys.path.insert(0, str(ROOT / "tests" / "python"))
sys.path.insert(0, str(ROOT / "bench"))
import _child  # noqa: E402
from _pdf_writer import write_pdf  # noqa: E402

FONTS_PER_PAGE = 10
# Code 65 as "Z", for the one-byte codes of a simple font and the two-byte ones of Identity-H.
TO_UNICODE = (b"begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
              b"1 beginbfchar <0041> <005A> endbfchar endcmap")


def _stream(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def fonts_document(pages, shared):
    objects = [None, None]  # 1 the catalog, 2 the page tree

    def add(body):
        objects.append(body)
        return len(objects)

    if shared:
        run = add(b"[" + b"500 " * 65536 + b"]")
        diffs = add(b"[65 /Z /Y /X]")
        tu = add(_stream(TO_UNICODE))
    kids = []
    for p in range(pages):
        fonts, content = [], [b"BT 72 700 Td"]
        for f in range(FONTS_PER_PAGE):
            if shared:
                w, d, t = run, diffs, tu
            else:
                w = add(b"[%d 500 600]" % (400 + p % 100))
                d = add(b"[65 /Z /Y /%c]" % (ord("A") + f))
                t = add(_stream(TO_UNICODE))
            if f % 2 == 0:
                font = (b"<< /Type /Font /Subtype /Type0 /BaseFont /Shape /Encoding /Identity-H "
                        b"/ToUnicode %d 0 R /DescendantFonts [<< /Type /Font /Subtype "
                        b"/CIDFontType2 /BaseFont /Shape /CIDSystemInfo << /Registry (Adobe) "
                        b"/Ordering (Identity) /Supplement 0 >> /W [65 %d 0 R] >>] >>" % (t, w))
                content.append(b"/F%d 12 Tf <0041> Tj" % f)
            else:
                font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode %d 0 R "
                        b"/Encoding << /Differences %d 0 R >> >>" % (t, d))
                content.append(b"/F%d 12 Tf (A) Tj" % f)
            fonts.append(b"/F%d %s" % (f, font))
        contents = add(_stream(b" ".join(content + [b"ET"])))
        kids.append(add(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                        b"<< /Font << %s >> >> /Contents %d 0 R >>" % (b" ".join(fonts), contents)))
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), pages)
    return write_pdf(objects)


def files():
    OUT.mkdir(parents=True, exist_ok=True)
    out = {}
    for kind in ("own", "shared"):
        for pages in (500, 2000):
            path = OUT / f"{kind}-{pages}.pdf"
            if not path.exists():
                path.write_bytes(fonts_document(pages, kind == "shared"))
            out[kind, pages] = path
    return out


ROADS = ["text", "pages", "images", "tables", "html", "table-stream", "async"]

# Reports the call's CPU, its peak, and for the streams the peak when page 500 had been
# received. `maxpages` 500 gives the call roads' peak after 500 pages of the same file.
CHILD = r"""
import asyncio, os, tempfile
import _quarnel as q
maxpages = job["maxpages"]
data = open(job["path"], "rb").read()
out = {}

def geometries(doc):
    return [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
             "force_crop": False} for b in doc.page_mediaboxes()]

def checkpoint(n):
    if n == 500:
        out["peak_500"] = peak_mib()

def html():
    with open(os.devnull, "wb") as f:
        conv = q.HTMLConverter(None, f)
        for n, p in enumerate(q.extract_pages(data, maxpages=maxpages), 1):
            conv._receive_layout(p)
            checkpoint(n)
        conv.close()

def pages():
    n = 0
    for page in q.extract_pages(data, maxpages=maxpages):
        n += 1
        checkpoint(n)
    return n

def tables():
    doc = q.PDFDocument(data)
    return len(q.extract_tables_from_document(doc, geometries(doc)))

def table_stream():
    doc = q.PDFDocument(data)
    n = 0
    for _ in q.extract_tables_stream_from_document(doc, geometries(doc), maxpages=maxpages):
        n += 1
        checkpoint(n)
    return n

def walk_async():
    async def main():
        doc = q.PDFDocument(data)
        n = 0
        async for page in q.extract_pages_async_from_document(doc, maxpages=maxpages):
            n += 1
            del page
            checkpoint(n)
        return n
    return asyncio.run(main())

with tempfile.TemporaryDirectory() as tmp:
    run = {"text": lambda: len(q.extract_text(data, maxpages=maxpages)), "pages": pages,
           "images": lambda: len(q.extract_pages_with_images(data, tmp, maxpages=maxpages)),
           "tables": tables, "html": html, "table-stream": table_stream,
           "async": walk_async}[job["road"]]
    measure(run, out)
report(out)
"""


# The children's environment: the C library's arenas as they come, or one (--arenas).
CHILD_ENV = None


def run_child(python, path, road, maxpages, timeout):
    return _child.run(python, CHILD, {"path": str(path), "road": road, "maxpages": maxpages},
                      timeout, env=CHILD_ENV)


def median_of(runs):
    good = [r for r in runs if "error" not in r]
    if not good:
        return runs[0]
    out = {}
    for key in ("cpu", "peak_mib", "peak_500"):
        if all(key in r for r in good):
            out[key] = statistics.median(r[key] for r in good)
    return out


def measure(python, paths, kind, road, repeat, timeout):
    """(peak after 500 pages, peak after 2,000, CPU over 2,000) of one road and build."""
    full = median_of([run_child(python, paths[kind, 2000], road, 0, timeout)
                      for _ in range(repeat)])
    if "error" in full:
        return full
    if "peak_500" in full:  # a stream: both peaks in one run
        return {**full, "at_500": full["peak_500"]}
    # A call: the same file's first 500 pages, or (tables, which take every page) the 500-page
    # file, whose document structure is a quarter of the other's.
    path, maxpages = (paths[kind, 500], 0) if road == "tables" else (paths[kind, 2000], 500)
    part = median_of([run_child(python, path, road, maxpages, timeout) for _ in range(repeat)])
    if "error" in part:
        return part
    return {**full, "at_500": part["peak_mib"]}


def default_pythons():
    out = [("new", str(ROOT / ".venv" / "bin" / "python"))]
    for label, base in (("5a42170", "/work/base-5a42170"), ("3258d69", "/work/base-3258d69")):
        py = Path(base) / ".venv" / "bin" / "python"
        if py.exists():
            out.append((label, str(py)))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--python", action="append", default=[], metavar="LABEL=PATH")
    ap.add_argument("--roads", default=",".join(ROADS))
    ap.add_argument("--kinds", default="own,shared")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--arenas", action="store_true",
                    help="run the children with MALLOC_ARENA_MAX=1 (see above)")
    args = ap.parse_args()
    global CHILD_ENV
    if args.arenas:
        CHILD_ENV = dict(os.environ, MALLOC_ARENA_MAX="1")
    pythons = [(label, os.path.abspath(path)) for label, path in
               (p.split("=", 1) for p in args.python)] or default_pythons()
    paths = files()
    print("peak MiB after 500 / after 2,000 pages (ratio), CPU s over 2,000 pages; the last "
          "columns: the first build's CPU over each other build's"
          + ("; one malloc arena" if args.arenas else ""))
    for kind in args.kinds.split(","):
        print(f"\n== {kind}: {paths[kind, 2000].stat().st_size / 1024:.0f} KB for 2,000 pages")
        print(f"  {'road':14}" + "".join(f"{label:>36}" for label, _ in pythons))
        for road in args.roads.split(","):
            cells, cpus = [], []
            for label, python in pythons:
                r = measure(python, paths, kind, road, args.repeat, args.timeout)
                if "error" in r:
                    cells.append(r["error"][:34])
                    cpus.append(None)
                    continue
                cells.append(f"{r['at_500']:6.0f} / {r['peak_mib']:6.0f} "
                             f"({r['peak_mib'] / max(r['at_500'], 1):4.2f}) {r['cpu']:6.2f}s")
                cpus.append(r["cpu"])
            # This build's CPU over each older build's.
            ratios = "".join(f"  {cpus[0] / c:.2f}" if c and cpus[0] else "  -" for c in cpus[1:])
            print(f"  {road:14}" + "".join(f"{c:>36}" for c in cells) + ratios, flush=True)


if __name__ == "__main__":
    main()
