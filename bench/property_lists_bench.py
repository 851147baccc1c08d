"""Marked-content property lists that all name one large object, on every road, old builds beside
new: CPU (median of --repeat children) and peak memory (the largest), and how many characters
kept their MCID.

    .venv/bin/python bench/property_lists_bench.py --python /work/base-5a42170/.venv/bin/python \\
        --python .venv/bin/python [--roads text,pages] [--shapes array,cycle] [--repeat 3]

Shapes: one page of N characters, each in a run marked with a list of its own,
<< /MCID i /X 5 0 R >>, named under the page's /Properties (N = 2,000 and 4,000), object 5 being
  - array: 70,000 zeros (past the per-list bound of 65,536 values);
  - dict: a dictionary of 70,000 entries;
  - chain: 5 0 R leading through ten references to the array;
  - cycle: [6 0 R 0 0 ...] (70,000 items), 6 being [5 0 R];
  - array-60k: 60,000 zeros (under the bound, shared whole by every list);
and pages: 2,000 pages, each with one character marked with a list of its own naming the array.

Goal: 2 s of CPU and 256 MiB a cell, every character keeping its MCID ("mcid" column: characters
with the right id, of the pages road).
"""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
sys.path.insert(0, str(HERE.parent / "tests" / "fixtures" / "document"))
sys.path.insert(0, str(HERE))
import _road_table  # noqa: E402
from _pdf_writer import write_pdf  # noqa: E402
from make_pdf import marked_chars_doc  # noqa: E402
from named_many_bench import CHILD_END, CHILD_START  # noqa: E402


def named_object(kind, first):
    """The objects from number `first` on (the first is the one every list names)."""
    zeros = b"[" + b"0 " * 70000 + b"]"
    if kind == "array":
        return [zeros]
    if kind == "array-60k":
        return [b"[" + b"0 " * 60000 + b"]"]
    if kind == "dict":
        return [b"<< " + b"".join(b"/K%d 0 " % i for i in range(70000)) + b">>"]
    if kind == "chain":
        return [b"%d 0 R" % (first + k + 1) for k in range(10)] + [zeros]
    if kind == "cycle":
        return [b"[%d 0 R " % (first + 1) + b"0 " * 69999 + b"]", b"[%d 0 R]" % first]
    raise ValueError(kind)


def one_page(kind, n):
    """Objects 1-6: catalog, pages, page, content, font, /Properties; 7..7+n-1 the lists."""
    named = 7 + n
    return marked_chars_doc(n, lambda i: b"<< /MCID %d /X %d 0 R >>" % (i, named),
                            named_object(kind, named))


def many_pages(n):
    """n pages, page i drawing one character marked with list i (its own object), all naming the
    array. Objects: 1 catalog, 2 pages, 3 font, 4 content, 5 the array, then per page the page,
    its list."""
    kids = b" ".join(b"%d 0 R" % (6 + 2 * i) for i in range(n))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % n,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length 50 >>\nstream\nBT /F1 10 Tf /Span /P BDC 1 0 0 1 50 50 Tm (a) Tj EMC ET\nendstream",
        b"[" + b"0 " * 70000 + b"]",
    ]
    for i in range(n):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> /Properties << /P %d 0 R >> >> >>"
                       % (7 + 2 * i))
        objects.append(b"<< /MCID %d /X 5 0 R >>" % i)
    return write_pdf(objects)


def shapes():
    out = {}
    for kind in ("array", "dict", "chain", "cycle", "array-60k"):
        for n in (2000, 4000):
            out[f"{kind}/{n}-lists"] = (lambda k=kind, n=n: one_page(k, n), n)
    out["pages/2000-pages-one-list-each"] = (lambda: many_pages(2000), 2000)
    return out


CHILD = CHILD_START + r"""
import asyncio

def chars(pages):
    n = []
    for page in pages:
        stack = [page]
        while stack:
            item = stack.pop()
            if isinstance(item, q.LTChar):
                n.append(item.mcid)
            elif hasattr(item, "__iter__") and not isinstance(item, (str, bytes)):
                stack.extend(item)
    return n

def mcids(pages):
    # Characters whose MCID is the one of their list: the i-th character drawn has list i.
    got = chars(pages)
    return sum(1 for m in got if m is not None) if len(set(got)) == len(got) else -len(got)

def geoms(doc):
    out = []
    for page in doc.get_pages():
        box = tuple(page.mediabox)
        out.append({"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False})
    return out

def tables():
    doc = q.PDFDocument(data)
    return len(q.extract_tables_from_document(doc, geoms(doc)))

def table_stream():
    doc = q.PDFDocument(data)
    return sum(1 for _ in q.extract_tables_stream_from_document(doc, geoms(doc)))

def async_stream():
    async def walk():
        n = 0
        async for page in q.extract_pages_async(data):
            n += 1
        return n
    return asyncio.run(walk())

ROADS = {
    "text": lambda: len(q.extract_text(data)),
    "pages": lambda: mcids(q.extract_pages(data)),
    "images": lambda: mcids(q.extract_pages_with_images(data, outdir)),
    "tables": tables,
    "table_stream": table_stream,
    "async": async_stream,
    "html": lambda: convert(q.HTMLConverter),
    "xml": lambda: convert(q.XMLConverter),
}
""" + CHILD_END

ROADS = ["text", "pages", "images", "tables", "table_stream", "async", "html", "xml"]


def cell(r):
    if "error" in r:
        return f"{r['error'][:24]:>24} {r.get('cpu', 0):6.2f}s"
    return f"{r['cpu']:6.2f}s {r['peak_mib']:7.1f}MiB"


def main():
    args = _road_table.parser(__doc__, ROADS, jobs=2, limit_gib=6).parse_args()
    made = shapes()
    pythons, roads, work, files = _road_table.setup(
        args, "property-lists-", {name: make for name, (make, _) in made.items()})
    print(f"files in {work}; median CPU of {args.repeat}, largest peak; cap {args.limit_gib} GiB")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {py}")
    got = _road_table.measure(args, pythons, roads, work, [path for path, _ in files], CHILD)

    def mcid(c):
        return f" mcid {c['result']:5}" if "error" not in c else ""

    missed = []
    for path, name in files:
        chars = made[name][1]
        print(f"\n{name} ({path.stat().st_size // 1024} KB; {chars} characters)")
        for road in roads:
            cells = got[path, road]
            marked = road in ("pages", "images")
            line = _road_table.line(road, 12, cells, cell, mcid if marked else lambda c: "")
            new = cells[-1]
            ok = _road_table.met(new) and (not marked or new["result"] == chars)
            print(_road_table.goal(line, ok, missed, f"{name} {road}: {cell(new)}"), flush=True)
    _road_table.summary(missed, len(files) * len(roads))


if __name__ == "__main__":
    main()
