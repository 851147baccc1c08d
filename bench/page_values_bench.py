"""What a page's `attrs` and `annots` cost over a long-lived document and on hostile pages, each
shape against its goal. Books from bench/make_shared_resources.py (written on first use into
bench/data/shared_resources/):

  reads    300,000 reads of `doc.get_page(i).attrs` on one open document, dropping each: one page
           inheriting /Rotate 90, one page naming a missing object, 1,000 pages read at random
           with one page's inherited MediaBox kept by the caller, one page naming its /Resources
           by reference. Goals: memory growth <= 4 MiB from read 1,000 and <= 2 MiB from read
           100,000; a full collection after the loop <= 3 x the one before it + 5 ms.
  bound    one page whose /Annots is a reference to 200 direct annotations each naming one array
           of 240,000 empty arrays (and 300 in an object stream), the same 200 each given by
           reference, and a page of 200 entries each a reference to << /Big 4 0 R >>: that
           page's `annots` or `attrs`. Goals: <= 512 MiB peak growth, <= 2 s CPU, at most as
           many of the 200 carrying the array as the page's total of 1,000,000 values holds (5).
  annots   500 pages each listing the same 10 annotations by reference, each with an /AP of 5,000
           /N and 5,000 /D states: every page's `attrs` held at once. Goals: <= 256 MiB peak
           growth, <= 2 s CPU, and each annotation `annots` gives an item of attrs["Annots"].

  chains   reference chains of 10,000 links (object k naming k+1) under 2,000 pages, every
           page's `attrs` held after get_pages(): /Contents the head of a chain ending at the root
           page-tree node; each page's own content stream whose /Length is the head of a chain
           ending in a number; page k's /MediaBox naming link 5k of a chain ending in a box;
           each page's own font whose /Widths is the head of a chain ending in 95 widths.
           Goals: <= 256 MiB peak growth, <= 2 s CPU.
  order    objects 3 and 4 each [150,000 ones, 6 0 R], named by 100 pages (/B 4 0 R, or /A 3 0
           R /B 4 0 R), every page's `attrs` held; one page of six entries each a reference to
           [240,000 ones, 6 0 R], past a page's total. Goals: <= 256 MiB, <= 2 s CPU.

    python3 bench/page_values_bench.py --python ../before/.venv/bin/python \\
        --python .venv/bin/python [--shapes reads,bound,annots,chains,order] [--reads 300000]

Every measurement runs in a fresh child process; CPU is the child's user+sys over the call and
peak the growth of its peak resident set over the call (VmHWM after, less VmRSS before).
"""
import argparse
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import _child  # noqa: E402
import make_shared_resources as books  # noqa: E402

CHILD = r"""
import gc, random
import _quarnel

def rss():
    return status()["VmRSS"]

def full_collection():
    t = time.perf_counter()
    gc.collect()
    return (time.perf_counter() - t) * 1000

out = {}
doc = _quarnel.PDFDocument.from_path(job["path"])
if job["kind"] == "reads":
    rng = random.Random(1)
    count = doc.page_count()
    kept = doc.get_page(0).attrs["MediaBox"] if job.get("keep") else None
    marks = {1_000: None, 100_000: None}
    out["gc_before_ms"] = full_collection()
    for n in range(1, job["reads"] + 1):
        doc.get_page(rng.randrange(count) if count > 1 else 0).attrs
        if n in marks:
            marks[n] = rss()
    out["gc_after_ms"] = full_collection()
    end = rss()
    out["from_1000_mib"] = (end - marks[1_000]) / 1048576
    out["from_100000_mib"] = (end - marks[100_000]) / 1048576 if marks[100_000] else None
    out["tracked"] = len(gc.get_objects())
else:
    gc.collect()
    reset_peak()
    c = cpu()
    try:
        if job["kind"] == "bound":
            value = getattr(doc.get_page(0), job["value"])
            if isinstance(value, dict):  # attrs: its annotations, else its entries
                annots = value.get("Annots")
                value = annots if isinstance(annots, list) else list(value.values())
            items = value
            big = 0
            for item in items:
                inner = item.get("Big") if isinstance(item, dict) else None
                big += isinstance(inner, list)
            out["carrying"] = big
        elif job["kind"] == "held":
            pages = doc.get_pages()
            held = [p.attrs for p in pages]
            out["cpu"] = cpu() - c
        else:
            pages = doc.get_pages()
            held = [p.attrs for p in pages]
            out["cpu"] = cpu() - c
            out["same"] = all(any(a is x for x in (attrs.get("Annots") or ())) for p, attrs in
                              zip(pages, held) for a in p.annots)
    except MemoryError:
        out["error"] = "MemoryError"
    out.setdefault("cpu", cpu() - c)
    out["peak_mib"] = peak_mib()
report(out)
"""

READS = [("rotate-inherited-1.pdf", False, "one page inheriting /Rotate 90"),
         ("missing-ref-1.pdf", False, "one page naming a missing object"),
         ("mediabox-inherited-1000.pdf", True, "1,000 pages at random, a MediaBox kept"),
         ("resources-ref-1.pdf", False, "one page naming /Resources by reference")]
BOUND = [("annots-big-direct-200.pdf", "annots", "/Annots by reference, 200 direct"),
         ("annots-big-direct-200.pdf", "attrs", "  the same, attrs"),
         ("annots-big-direct-objstm-300.pdf", "annots", "300 direct, in an object stream"),
         ("annots-big-refs-200.pdf", "annots", "200 annotations by reference"),
         ("annots-big-refs-200.pdf", "attrs", "  the same, attrs"),
         ("entries-big-200.pdf", "attrs", "200 entries by reference")]


sys.path.insert(0, str(HERE.parent / "tests" / "fixtures" / "document"))
from make_pdf import build_pdf  # noqa: E402

VALUES = HERE / "data" / "page_values"
LINKS, PAGES, HEAD = 10_000, 2_000, 10
CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"


def _tree(pages, first):
    kids = b" ".join(b"%d 0 R" % (first + i) for i in range(pages))
    return {1: CATALOG, 2: b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)}


def _chain(last):
    return {HEAD + k: (b"%d 0 R" % (HEAD + k + 1) if k + 1 < LINKS else last) for k in range(LINKS)}


def chain_book(kind):
    end = HEAD + LINKS          # the object a chain ends in, where it is one of the file's
    first = 20_000              # the first page
    objects = _tree(PAGES, first)
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s >>"
    if kind == "node":
        objects.update(_chain(b"2 0 R"))
        for i in range(PAGES):
            objects[first + i] = page % b"/Contents %d 0 R" % HEAD
    elif kind == "length":
        objects.update(_chain(b"%d 0 R" % end))
        objects[end] = b"3"
        for i in range(PAGES):
            objects[first + i] = page % b"/Contents %d 0 R" % (first + PAGES + i)
            objects[first + PAGES + i] = b"<< /Length %d 0 R >>\nstream\nq Q\nendstream" % HEAD
    elif kind == "mediabox":
        objects.update(_chain(b"%d 0 R" % end))
        objects[end] = b"[0 0 612 792]"
        for i in range(PAGES):
            objects[first + i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox %d 0 R >>"
                                  % (HEAD + 5 * i % LINKS))
    else:  # widths
        objects.update(_chain(b"%d 0 R" % end))
        objects[end] = b"[" + b" ".join(b"%d" % (500 + i) for i in range(95)) + b"]"
        for i in range(PAGES):
            font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 "
                    b"/LastChar 126 /Widths %d 0 R >>" % HEAD)
            objects[first + PAGES + i] = font
            objects[first + i] = page % (b"/Resources << /Font << /F1 %d 0 R >> >>"
                                         % (first + PAGES + i))
    return build_pdf(objects)


def _ones_then_six(n):
    return b"[" + b"1 " * n + b"6 0 R]"


def order_book(kind):
    if kind == "two-large":
        pages = 100
        objects = _tree(pages, 100)
        objects.update({3: _ones_then_six(150_000), 4: _ones_then_six(150_000)})
        for i in range(pages):
            entries = b"/B 4 0 R" if i % 2 else b"/A 3 0 R /B 4 0 R"
            objects[100 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] %s >>" % entries
    else:  # six-entries: one page past its total
        objects = _tree(1, 100)
        objects.update({10 + i: _ones_then_six(240_000) for i in range(6)})
        entries = b" ".join(b"/E%d %d 0 R" % (i, 10 + i) for i in range(6))
        objects[100] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] %s >>" % entries
    objects[6] = b"<< /Six 6 >>"
    return build_pdf(objects)


def values_book(name, make):
    path = VALUES / name
    if not path.is_file():
        VALUES.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(".tmp")
        tmp.write_bytes(make())
        tmp.replace(path)
    return path


CHAINS = [("chain-node-2000.pdf", lambda: chain_book("node"),
           "/Contents: a chain to the page tree"),
          ("chain-length-2000.pdf", lambda: chain_book("length"), "content /Length: a chain"),
          ("chain-mediabox-2000.pdf", lambda: chain_book("mediabox"), "/MediaBox: link 5k"),
          ("chain-widths-2000.pdf", lambda: chain_book("widths"), "fonts' /Widths: a chain")]
ORDER = [("two-large-100.pdf", lambda: order_book("two-large"), "100 pages, 3 and 4 of 150,001"),
         ("six-entries-1.pdf", lambda: order_book("six"), "one page of 6 x 240,001")]


# Of units each reaching one array of 240,000 values, those a page's total of 1,000,000 holds.
CARRYING = 1_000_000 // 240_001 + 1


def verdict(ok):
    return "met" if ok else "NOT MET"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--python", action="append", help="an interpreter with _quarnel (repeatable)")
    ap.add_argument("--label", action="append", help="a name for each --python, in order")
    ap.add_argument("--shapes", default="reads,bound,annots,chains,order")
    ap.add_argument("--reads", type=int, default=300_000)
    ap.add_argument("--timeout", type=float, default=600.0)
    ap.add_argument("--limit-gib", type=float, default=8.0, help="address space of each child")
    args = ap.parse_args()
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    labels = args.label or (["before", "after"] if len(pythons) == 2 else
                            [f"py{i + 1}" for i in range(len(pythons))])
    shapes = set(args.shapes.split(","))
    limit = int(args.limit_gib * (1 << 30))
    print(f"{os.cpu_count()} cores, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")

    def each(title, job, show):
        for label, py in zip(labels, pythons):
            r = _child.run(py, CHILD, job, args.timeout)
            text = f"error: {r['error']}" if "error" in r and "cpu" not in r else show(r)
            print(f"  {title:42} {label:>7}: {text}", flush=True)

    if "reads" in shapes:
        print(f"\n== {args.reads:,} reads of doc.get_page(i).attrs")
        for name, keep, title in READS:
            path = books.ensure(name)

            def show(r):
                grow = r["from_1000_mib"] <= 4 and (r["from_100000_mib"] or 0) <= 2
                coll = r["gc_after_ms"] <= 3 * r["gc_before_ms"] + 5
                return (f"growth from read 1,000 {r['from_1000_mib']:+.1f} MiB, from 100,000 "
                        f"{r['from_100000_mib'] or 0:+.1f} MiB ({verdict(grow)}); full collection "
                        f"{r['gc_before_ms']:.1f} -> {r['gc_after_ms']:.1f} ms ({verdict(coll)}); "
                        f"{r['tracked']} objects tracked")
            each(title, {"kind": "reads", "path": str(path), "keep": keep, "reads": args.reads,
                         "limit": limit}, show)
    if "bound" in shapes:
        print("\n== one page's values past its bound")
        for name, value, title in BOUND:
            path = books.ensure(name)

            def show(r):
                ok = r["peak_mib"] <= 512 and r["cpu"] <= 2 and r.get("carrying", 0) <= CARRYING
                extra = f", {r['error']}" if "error" in r else ""
                return (f"{r['cpu']:6.2f} s CPU, peak {r['peak_mib']:+8.1f} MiB, "
                        f"{r.get('carrying', '-')} carrying the array{extra} ({verdict(ok)})")
            each(title, {"kind": "bound", "path": str(path), "value": value, "limit": limit}, show)
    for group, title, books_of in (("chains", "every page's attrs held, through chains", CHAINS),
                                   ("order", "every page's attrs held, past one object's bound",
                                    ORDER)):
        if group not in shapes:
            continue
        print(f"\n== {title}")
        for name, make, label in books_of:
            path = values_book(name, make)

            def show(r):
                ok = r["peak_mib"] <= 256 and r["cpu"] <= 2
                extra = f", {r['error']}" if "error" in r else ""
                return (f"{r['cpu']:6.2f} s CPU, peak {r['peak_mib']:+8.1f} MiB{extra} "
                        f"({verdict(ok)})")
            each(label, {"kind": "held", "path": str(path), "limit": limit}, show)
    if "annots" in shapes:
        print("\n== every page's attrs held at once")
        path = books.ensure("annots-ap-500.pdf")

        def show(r):
            ok = r["peak_mib"] <= 256 and r["cpu"] <= 2 and r.get("same")
            return (f"{r['cpu']:6.2f} s CPU, peak {r['peak_mib']:+8.1f} MiB, annotations are items "
                    f"of attrs['Annots']: {r.get('same')} ({verdict(ok)})")
        each("500 pages, 10 annotations of 10,000 states", {"kind": "annots", "path": str(path),
                                                              "limit": limit}, show)


if __name__ == "__main__":
    main()
