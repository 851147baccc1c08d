"""Forms replayed many times over. Two tables; each (shape, road) runs in a child process of its
own, the interpreters given taking turns (the median of --repeat runs):

1. CPU time per page when each page draws one form 50,000 times, the form made of one kind of
   operator (4,000 of them; the file is a few KB), on the text and layout-object roads.
2. Forms drawn on one page as real producers and hostile files draw them, with the CPU and the
   peak of every road that lays the page out, and what the page's text keeps:
   large-x4        one form of 25 MiB decoded (a line of text and a comment) drawn 4 times:
                   4 lines of the form's text
   blank-x50000    a form of one line and 20 MiB of white space, drawn 50,000 times
   draws+text      50,001 draws of a form holding one line, then the page's own text
   scatter         a scatter plot: 450,000 marker forms, each moved into place, then the
                   axis label
   The result column counts the form's lines of text (large-x4) or whether the page's own
   text is there (1 or 0).

    .venv/bin/python bench/form_replay_bench.py [--python PATH ...] [--pages 5] [--timeout 300]
        [--tables 1,2] [--shapes ...] [--roads ...] [--repeat 1]

--python may be given more than once (an old build's interpreter beside this one). The aims:
table 1, every file of at most 100 KB within 2 s a page; table 2, every road within 2 s of CPU
and 256 MiB.
"""
import argparse
import os
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
sys.path.insert(0, HERE)
import _child  # noqa: E402
from _long_pdf import form_replay_pdf  # noqa: E402
from _pdf_writer import write_pdf  # noqa: E402

# One operator (with its operands) of each kind; the form repeats it to 4,000 operators.
KINDS = {
    "q-Q": (b"q Q\n", 2),
    "cm": (b"1 0 0 1 0 0 cm\n", 1),
    "font": (b"/F1 1 Tf\n", 1),
    "text-objects": (b"BT ET\n", 2),
    "colour": (b"0.5 g\n", 1),
    "marked": (b"/P BMC EMC\n", 2),
    "empty-show": (b"BT () Tj ET\n", 3),
    "paths": (b"0 0 m 1 1 l S\n", 3),
}


def form_file(kind, pages, ops=4000):
    piece, per = KINDS[kind]
    return form_replay_pdf(pages, form=piece * (ops // per))


def one_form_pdf(page, form):
    """One page of content `page` drawing the form /Fm of content `form`; /F1 is Helvetica."""
    packed_form, packed_page = zlib.compress(form, 9), zlib.compress(page, 9)
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /XObject << /Fm 5 0 R >> /Font << /F1 6 0 R >> >> >>",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(packed_page) + packed_page
        + b"\nendstream",
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode "
        b"/Length %d >>\nstream\n" % len(packed_form) + packed_form + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])


OWN_TEXT = b"BT /F1 12 Tf 72 40 Td (OWN TEXT) Tj ET\n"


def scatter_page(markers):
    """`markers` marker draws over a 600 by 600 grid of points, then the axis label."""
    return b"".join(b"q 1 0 0 1 %d %d cm /Fm Do Q\n" % (6 + k % 600, 100 + (k * 7) % 600)
                    for k in range(markers)) + OWN_TEXT


SHAPES = {
    "large-x4": lambda: one_form_pdf(
        b"".join(b"q 1 0 0 1 0 %d cm /Fm Do Q\n" % (-40 * k) for k in range(4)),
        b"BT /F1 12 Tf 72 700 Td (FORM TEXT) Tj ET\n%" + b"x" * (25 << 20) + b"\n"),
    "blank-x50000": lambda: one_form_pdf(b"/Fm Do\n" * 50_000 + OWN_TEXT,
                                         b"0 0 m 1 1 l S\n" + b" " * (20 << 20)),
    "draws+text": lambda: one_form_pdf(b"/Fm Do\n" * 50_001 + OWN_TEXT, b"0 0 m 1 1 l S\n"),
    "scatter": lambda: one_form_pdf(scatter_page(450_000), b"-1 -1 2 2 re f\n"),
}

CHILD = r"""
import _quarnel
data = open(job["path"], "rb").read()

def replay():
    if job["road"] == "text":
        return _quarnel.extract_text(data).count("end of page")
    return len(_quarnel.extract_pages(data))

report(measure(replay, {}))
"""

SHAPE_CHILD = r"""
import asyncio, io, re, shutil, tempfile
import _quarnel as q

data = open(job["path"], "rb").read()
outdir = tempfile.mkdtemp(dir=job["tmp"])

def text_of(item):
    if isinstance(item, (q.LTTextBoxHorizontal, q.LTTextBoxVertical, q.LTChar)):
        return item.get_text()
    if hasattr(item, "__iter__"):
        return "".join(text_of(child) for child in item)
    return ""

def found(text):
    text = re.sub(r"\s", "", text)
    if job["shape"] == "large-x4":
        return text.count("FORMTEXT")
    return int("OWNTEXT" in text)

def html():
    f = io.BytesIO()
    c = q.HTMLConverter(None, f)
    for p in q.extract_pages(data):
        c._receive_layout(p)
    c.close()
    return found(re.sub(r"<[^>]*>", "", f.getvalue().decode("utf-8", "replace")))

async def stream():
    return "".join([text_of(p) async for p in q.extract_pages_async(data)])

def tables():
    doc = q.PDFDocument(data)
    box = (0.0, 0.0, 612.0, 792.0)
    g = {"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}
    return len(repr(q.extract_tables_from_document(doc, [g])))

ROADS = {
    "text": lambda: found(q.extract_text(data)),
    "pages": lambda: found("".join(text_of(p) for p in q.extract_pages(data))),
    "images": lambda: found("".join(text_of(p) for p in q.extract_pages_with_images(data, outdir))),
    "tables": tables,
    "async": lambda: found(asyncio.run(stream())),
    "html": html,
}
out = measure(ROADS[job["road"]], {})
shutil.rmtree(outdir, ignore_errors=True)
report(out)
"""

ROADS = ["text", "pages", "images", "tables", "async", "html"]


def replay_table(pythons, folder, args):
    print("%-14s %6s %-6s " % ("form of", "bytes", "road")
          + "".join("%-28s" % p[-40:] for p in pythons))
    for kind in KINDS:
        path = os.path.join(folder, kind + ".pdf")
        data = form_file(kind, args.pages)
        with open(path, "wb") as f:
            f.write(data)
        for road in ("text", "pages"):
            jobs = {(kind, road): {"path": path, "road": road}}
            got = _child.run_interleaved(pythons, list(jobs), CHILD, jobs.get, args.repeat, 1,
                                         args.timeout)
            row = "%-14s %6d %-6s " % (kind, len(data), road)
            for i in range(len(pythons)):
                r = _child.merged(got[((kind, road), i)])
                if r.get("timeout"):
                    row += "%-28s" % ("past %.0f s" % args.timeout)
                elif "error" in r:
                    row += "%-28s" % ("failed: " + r["error"][-20:])
                else:
                    row += "%-28s" % ("%7.2f s/page (%s pages)" % (r["cpu"] / args.pages,
                                                                   r["result"]))
            print(row, flush=True)


def shape_table(pythons, folder, args):
    print("\ngoal: every road within 2 s of CPU and 256 MiB; result: the form's lines of text "
          "(large-x4) or the page's own text kept (1)")
    for shape in args.shapes.split(","):
        data = SHAPES[shape]()
        path = os.path.join(folder, shape + ".pdf")
        with open(path, "wb") as f:
            f.write(data)
        print("\n%s (%d KB)" % (shape, len(data) // 1024))
        roads = args.roads.split(",")
        jobs = {road: {"path": path, "road": road, "shape": shape, "tmp": folder,
                       "limit": 4 << 30} for road in roads}
        got = _child.run_interleaved(pythons, roads, SHAPE_CHILD, jobs.get, args.repeat, 1,
                                     args.timeout)
        for road in roads:
            line = "  %-7s" % road
            ok = True
            for i in range(len(pythons)):
                r = _child.merged(got[(road, i)])
                if "error" in r:
                    line += " [%d] %-36s" % (i, r["error"][:36])
                    ok = False
                    continue
                line += " [%d] %6.2f s %7.1f MiB result %-8s" % (i, r["cpu"], r["peak_mib"],
                                                                 r.get("result"))
                ok = r["cpu"] <= 2 and r["peak_mib"] <= 256
            print(line + ("  goal met" if ok else "  goal MISSED"), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python", action="append", default=None)
    ap.add_argument("--pages", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--tables", default="1,2")
    ap.add_argument("--shapes", default=",".join(SHAPES))
    ap.add_argument("--roads", default=",".join(ROADS))
    ap.add_argument("--repeat", type=int, default=1)
    args = ap.parse_args()
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    for i, py in enumerate(pythons):
        print("[%d] %s" % (i, py))
    folder = tempfile.TemporaryDirectory()
    tables = args.tables.split(",")
    if "1" in tables:
        replay_table(pythons, folder.name, args)
    if "2" in tables:
        shape_table(pythons, folder.name, args)


if __name__ == "__main__":
    main()
