"""Pages at the graphic-item cap (kMaxGraphicItemsPerPage in src/core/limits.hpp) on every road
that lays pages out: pages, images, text, tables and the table stream. Each shape is a file of
a few KB whose one page asks for far more items than the cap; a page at the cap must stay within
the Work budget (512 MiB). Prints each build's CPU and peak (growth of the child's resident
set over the call), the first build's CPU over the last's, and the goal.

    python3 bench/graphic_items_bench.py --python /work/base/.venv/bin/python \\
        --python .venv/bin/python [--shapes images-own] [--roads pages,tables]
"""
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import _road_table  # noqa: E402
from named_many_bench import write_pdf  # noqa: E402


def flate(head, data):
    z = zlib.compress(data, 9)
    return b"<< /Filter /FlateDecode %s /Length %d >>\nstream\n%s\nendstream" % (head, len(z), z)


def page(content, resources, extra):
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s /Contents 4 0 R >>"
        % resources,
        flate(b"", content),
    ] + extra)


IMAGE = (b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
         b"/ColorSpace /DeviceGray /Length 1 >>\nstream\n\x80\nendstream")
SEPARATION = (b"<< /CS0 [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
              b"/C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>] >>")


def images_own():
    """1,000,000 `/Im Do` of a 1x1 image in the page's own content."""
    return page(b"/Im Do\n" * 1_000_000, b"<< /XObject << /Im 5 0 R >> >>", [IMAGE])


def fills_in_form():
    """600,000 `re f` filled in a Separation, in a form the page draws once."""
    form = b"/CS0 cs 0.5 scn\n" + b"1 1 2 2 re f\n" * 600_000
    return page(b"/Fm Do", b"<< /XObject << /Fm 5 0 R >> >>",
                [flate(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                       b"/Resources << /ColorSpace %s >>" % SEPARATION, form)])


def dashed_curves():
    """600,000 dashed three-point curves stroked in a Separation in the page's own content."""
    content = b"/CS0 CS 0.5 SCN [3 2] 0 d 2 w\n" + b"0 0 m 5 5 l 10 0 l S\n" * 600_000
    return page(content, b"<< /ColorSpace %s >>" % SEPARATION, [])


SHAPES = {"images-own": images_own, "fills-in-form": fills_in_form, "dashed-curves": dashed_curves}

CHILD = r"""
import shutil, tempfile
import _quarnel as q

data = open(job["path"], "rb").read()
outdir = tempfile.mkdtemp(dir=job["tmp"])

def walk(pages):
    n, stack = 0, list(pages)
    while stack:
        item = stack.pop()
        n += 1
        if hasattr(item, "__iter__") and not isinstance(item, (str, bytes)):
            stack.extend(item)
    return n

def geoms(doc):
    return [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
             "force_crop": False} for b in doc.page_mediaboxes()]

def tables():
    doc = q.PDFDocument(data)
    return len(repr(q.extract_tables_from_document(doc, geoms(doc))))

def table_stream():
    doc = q.PDFDocument(data)
    return sum(len(repr(t)) for t in q.extract_tables_stream_from_document(doc, geoms(doc)))

ROADS = {
    "pages": lambda: walk(q.extract_pages(data)),
    "images": lambda: walk(q.extract_pages_with_images(data, outdir)),
    "text": lambda: len(q.extract_text(data)),
    "tables": tables,
    "table-stream": table_stream,
}
out = measure(ROADS[job["road"]], {})
shutil.rmtree(outdir, ignore_errors=True)
report(out)
"""

ROADS = ["pages", "images", "text", "tables", "table-stream"]


def cell(r):
    if "error" in r:
        return f"{r['error'][:28]:>28} {r.get('cpu', 0):6.2f}s"
    return f"{r['cpu']:6.2f}s {r['peak_mib']:7.1f}MiB"


def main():
    ap = _road_table.parser(__doc__, ROADS, jobs=2, repeat=1)
    args = ap.parse_args()
    pythons, roads, work, shapes = _road_table.setup(
        args, "graphic-items-", {name: make for name, make in SHAPES.items()})
    print(f"files in {work}; goal: <= 512 MiB peak on every road (the Work budget)")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {py}")
    got = _road_table.measure(args, pythons, roads, work, [p for p, _ in shapes], CHILD)
    _road_table.table(shapes, roads, got, cell, 13,
                      lambda path, name: f"\n{name} ({path.stat().st_size // 1024} KB)",
                      goals=lambda name: (float("inf"), 512))


if __name__ == "__main__":
    main()
