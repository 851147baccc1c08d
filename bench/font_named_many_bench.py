"""Fonts whose values are named from many places: what each road costs when one object (a width
array, a descendant font, a font, an encoding, a ToUnicode map) is named by many fonts, or one
font by many resource names. Files are written by a small generator on each run (into a
temporary folder, with qpdf putting the objects into object streams so that the files are
small), and each (shape, road) runs in a child process of its own:

    .venv/bin/python bench/font_named_many_bench.py [--python PATH ...] [--shapes a,b] \\
        [--roads text,pages] [--timeout 120] [--limit-gib 8]

--python may be given more than once (the old build: /work/main/.venv/bin/python); without it
the running interpreter is measured. CPU is the child's user+sys over the call, peak the
growth of its peak resident set over the call (VmHWM after, less VmRSS before, the peak reset
just before it). Each child's address space is capped at --limit-gib so that a build copying
one value per use fails with MemoryError instead of taking the machine; a child past --timeout
prints "timeout". A last table gives the width of CID 65,000 in the "cap" file (a /W naming one
array of 1,000 widths 70 times), as the builds and pdftotext -bbox see it.

Shapes (N in the name):
  cid-w-item-N      N Type0 fonts, each with a descendant of its own whose /W is [0 R], R one
                    array of 65,536 widths
  cid-w-ref-N       N Type0 fonts whose descendants' /W is a reference to one W array
                    [0 [65,535 widths]]
  simple-widths-N   N simple fonts whose /Widths is a reference to one array of 60,000 numbers,
                    /FirstChar 0 /LastChar 255 (simple-nolast-N: without /LastChar)
  type0-names-N     one Type0 font, its descendant's /W of 60,000 widths in place, named under
                    N resource names
  type0-desc-N      N Type0 fonts sharing that descendant by reference
  simple-names-N    one simple font with /Widths of 60,000 numbers in place, named N times
  encoding-N        N simple fonts whose /Encoding is a reference to one dictionary with
                    /Differences of 4,000 items in place (pages of 4,000 fonts)
  tounicode-N       N Type0 fonts sharing one ToUnicode map of 8,000 entries by reference
  enc-place-names-N one Type1 font whose /Encoding is written in place, its /Differences a
                    reference to an array of 50,000 names, named under N resource names
  enc-place-fonts-N N such fonts, each its own object, sharing the one array
  w-parts-N         N Type0 fonts, each /W [0 R] with R one of 200 arrays of 65,536 numbers
                    (each array named by N/200 fonts): more parts than the caches' bound
  w-runs-R-N        the same with R arrays (400 under 4,000 fonts, 200 under 2,000): the
                    large width runs of one page, all in use at once
  w-big-20          20 Type0 fonts sharing one /W object of 700,000 entries
  type0-pages-N     a Type0 font with its descendant and a /W of 60,000 widths written in
                    place in one /Font dictionary object that N pages share
Pages taking turns over one set of fonts a little past (or far past) what the recent sets hold,
each page showing one code in each font of the set:
  tu-range-F-P      F Type0 fonts, each with its own ToUnicode map of 30,000 codes written as
                    bfrange arrays, in one /Resources object that P pages share
  tu-char-F-P       the same maps written as bfchar lines
  w-ids-F-P         F Type0 fonts, each with a /W of 20,000 single-id ranges "c c w"
  w-inplace-2-P     two Type0 fonts whose /W is one in-place array of 2,100,000 widths
  small-300-P       300 small fonts, all on every page
  w-pool-N-P        a pool of 300 Type0 fonts each with a /W of N widths; page p shows a window
                    of 200-300 of them starting at a place that moves from page to page (N
                    20,000: the width tables of a page pass the recent sets' bytes; N 200, the
                    twin whose fonts fit them)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import _child  # noqa: E402

FONTS_PER_PAGE = 4000  # under the limit of fonts built from one resource dictionary


def write_pdf(objects, root=1):
    """`objects` are the bodies of objects 1, 2, ...; object `root` is the catalog."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, root, xref)
    return bytes(out)


def stream(data, head=b""):
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (head, len(data), data)


class Doc:
    """Objects 1 (catalog) and 2 (page tree) first; pages are added last."""

    def __init__(self):
        self.objects = [None, None]
        self.pages = []

    def add(self, body):
        self.objects.append(body)
        return len(self.objects)

    def page(self, font_entries, content):
        """A page whose /Font dictionary holds `font_entries` (name, value) and shows `content`."""
        fonts = b" ".join(b"/%s %s" % (n, v) for n, v in font_entries)
        contents = self.add(stream(content))
        self.pages.append(self.add(
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> "
            b">> /Contents %d 0 R >>" % (fonts, contents)))

    def pdf(self):
        self.objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
        self.objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
            b" ".join(b"%d 0 R" % p for p in self.pages), len(self.pages))
        return write_pdf(self.objects)


def numbers(n, start=250):
    return b" ".join(b"%d" % (start + i % 500) for i in range(n))


def show(names, code):
    """Content selecting each font name in turn and showing `code` with it."""
    lines = [b"BT"]
    for i, n in enumerate(names):
        lines.append(b"/%s 1 Tf %d %d Td %s Tj" % (n, 1 if i % 600 else -599, 0 if i % 600 else -1,
                                                 code))
    lines.append(b"ET")
    return b"\n".join(lines)


def paged(doc, entries, code):
    for i in range(0, len(entries), FONTS_PER_PAGE):
        part = entries[i:i + FONTS_PER_PAGE]
        doc.page(part, show([n for n, _ in part], code))


def type0(doc, descendant, extra=b""):
    return doc.add(b"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H %s "
                   b"/DescendantFonts [%s] >>" % (extra, descendant))


def descendant(w):
    return (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry "
            b"(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W %s >>" % w)


def cid_w_item(n):
    doc = Doc()
    widths = doc.add(b"[" + numbers(65536) + b"]")
    fonts = [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(
        b"[0 %d 0 R]" % widths)))) for i in range(n)]
    paged(doc, fonts, b"<0001>")
    return doc.pdf()


def cid_w_ref(n):
    doc = Doc()
    w = doc.add(b"[0 [" + numbers(65535) + b"]]")
    fonts = [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(b"%d 0 R" % w))))
             for i in range(n)]
    paged(doc, fonts, b"<0001>")
    return doc.pdf()


def simple(doc, widths, last=True, encoding=b"/WinAnsiEncoding"):
    return doc.add(b"<< /Type /Font /Subtype /TrueType /BaseFont /Plain /FirstChar 0 %s "
                   b"/Widths %s /Encoding %s >>" % (b"/LastChar 255" if last else b"", widths,
                                                    encoding))


def simple_widths(n, last=True):
    doc = Doc()
    widths = doc.add(b"[" + numbers(60000) + b"]")
    fonts = [(b"F%d" % i, b"%d 0 R" % simple(doc, b"%d 0 R" % widths, last)) for i in range(n)]
    paged(doc, fonts, b"(A)")
    return doc.pdf()


def type0_names(n):
    doc = Doc()
    font = type0(doc, b"%d 0 R" % doc.add(descendant(b"[0 [" + numbers(60000) + b"]]")))
    paged(doc, [(b"F%d" % i, b"%d 0 R" % font) for i in range(n)], b"<0001>")
    return doc.pdf()


def type0_desc(n):
    doc = Doc()
    desc = doc.add(descendant(b"[0 [" + numbers(60000) + b"]]"))
    paged(doc, [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % desc)) for i in range(n)],
          b"<0001>")
    return doc.pdf()


def simple_names(n):
    doc = Doc()
    font = simple(doc, b"[" + numbers(60000) + b"]")
    paged(doc, [(b"F%d" % i, b"%d 0 R" % font) for i in range(n)], b"(A)")
    return doc.pdf()


def encoding(n):
    doc = Doc()
    diffs = b" ".join(b"%d /g%d" % (i % 256, i) for i in range(2000))
    enc = doc.add(b"<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [%s] >>" % diffs)
    fonts = [(b"F%d" % i, b"%d 0 R" % simple(doc, b"[500]", encoding=b"%d 0 R" % enc))
             for i in range(n)]
    paged(doc, fonts, b"(A)")
    return doc.pdf()


def tounicode(n):
    doc = Doc()
    lines = [b"%d beginbfchar" % 100] + [
        b"<%04X> <%04X>" % (c, 0x4E00 + c) for c in range(100)] + [b"endbfchar"]
    body = b"\n".join(lines * 80)
    tu = doc.add(stream(b"begincmap\n" + body + b"\nendcmap"))
    fonts = [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(b"[]")),
                                              b"/ToUnicode %d 0 R" % tu)) for i in range(n)]
    paged(doc, fonts, b"<0001>")
    return doc.pdf()


def names(n):
    return b"[0 " + b" ".join(b"/g%d" % (i % 300) for i in range(n - 1)) + b" /a]"


def enc_place_names(n):
    doc = Doc()
    diffs = doc.add(names(50000))
    font = doc.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                   b"<< /Differences %d 0 R >> >>" % diffs)
    paged(doc, [(b"F%d" % i, b"%d 0 R" % font) for i in range(n)], b"(a)")
    return doc.pdf()


def enc_place_fonts(n):
    doc = Doc()
    diffs = doc.add(names(50000))
    fonts = [(b"F%d" % i, b"%d 0 R" % doc.add(
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences %d 0 R "
        b">> >>" % diffs)) for i in range(n)]
    paged(doc, fonts, b"(a)")
    return doc.pdf()


def w_parts(n, runs=200):
    doc = Doc()
    arrays = [doc.add(b"[" + numbers(65536) + b"]") for _ in range(runs)]
    fonts = [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(
        b"[0 %d 0 R]" % arrays[i % runs])))) for i in range(n)]
    paged(doc, fonts, b"<0001>")
    return doc.pdf()


def w_big(n):
    doc = Doc()
    w = doc.add(b"[0 [" + numbers(699998) + b"]]")
    fonts = [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(b"%d 0 R" % w))))
             for i in range(n)]
    paged(doc, fonts, b"<0001>")
    return doc.pdf()


def type0_pages(n):
    doc = Doc()
    font = (b"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H "
            b"/DescendantFonts [%s] >>" % descendant(b"[0 [" + numbers(60000) + b"]]"))
    fonts = doc.add(b"<< /F0 %s >>" % font)
    contents = doc.add(stream(b"BT /F0 12 Tf 10 700 Td <0001> Tj ET"))
    for _ in range(n):
        doc.pages.append(doc.add(
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font %d 0 R "
            b">> /Contents %d 0 R >>" % (fonts, contents)))
    return doc.pdf()


def cap_file():
    """A CID font whose /W names one array of 1,000 widths (of 20) 70 times, from CID 0 in
    steps of 1,000, and shows CID 65,000 at 20 pt."""
    doc = Doc()
    arr = doc.add(b"[" + b" 20" * 1000 + b"]")
    w = b"[" + b" ".join(b"%d %d 0 R" % (1000 * i, arr) for i in range(70)) + b"]"
    tu = doc.add(stream(b"1 beginbfchar\n<FDE8> <0041>\nendbfchar"))
    font = type0(doc, b"%d 0 R" % doc.add(descendant(w).replace(b"/DW 1000", b"/DW 100")),
                 b"/ToUnicode %d 0 R" % tu)
    contents = doc.add(stream(b"BT /F0 20 Tf 10 700 Td <FDE8> Tj ET"))
    doc.pages.append(doc.add(
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F0 %d 0 R "
        b">> >> /Contents %d 0 R >>" % (font, contents)))
    return doc.pdf()


def shared_resources(doc, fonts, code, pages):
    """`pages` pages naming one /Resources object that holds `fonts` (name, value), each page
    showing `code` in every font."""
    res = doc.add(b"<< /Font << %s >> >>" % b" ".join(b"/%s %s" % (n, v) for n, v in fonts))
    contents = doc.add(stream(show([n for n, _ in fonts], code)))
    for _ in range(pages):
        doc.pages.append(doc.add(
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %d 0 R "
            b"/Contents %d 0 R >>" % (res, contents)))
    return doc.pdf()


def tu_map(codes, ranges):
    if ranges:
        lines = []
        for start in range(0, codes, 100):
            lines.append(b"1 beginbfrange\n<%04X> <%04X> [%s]\nendbfrange" % (
                start, start + 99, b" ".join(b"<%04X>" % (0x4E00 + (start + i) % 20000)
                                            for i in range(100))))
    else:
        lines = []
        for start in range(0, codes, 100):
            lines.append(b"100 beginbfchar\n%s\nendbfchar" % b"\n".join(
                b"<%04X> <%04X>" % (c, 0x4E00 + c % 20000) for c in range(start, start + 100)))
    return stream(b"begincmap\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                  + b"\n".join(lines) + b"\nendcmap")


def tu_fonts(n, pages, ranges):
    doc = Doc()
    fonts = [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(b"[]")),
                                              b"/ToUnicode %d 0 R" % doc.add(tu_map(30000, ranges))))
             for i in range(n)]
    return shared_resources(doc, fonts, b"<0041>", pages)


def w_ids(n, pages):
    doc = Doc()
    w = b"[" + b" ".join(b"%d %d %d" % (c, c, 250 + c % 500) for c in range(20000)) + b"]"
    fonts = [(b"F%d" % i, b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(w))))
             for i in range(n)]
    return shared_resources(doc, fonts, b"<0041>", pages)


def w_inplace(pages):
    doc = Doc()
    w = b"[0 [" + numbers(2100000) + b"]]"
    fonts = [(b"F%d" % i, b"%d 0 R" % doc.add(
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts "
        b"[%s] >>" % descendant(w))) for i in range(2)]
    return shared_resources(doc, fonts, b"<0041>", pages)


def small_fonts(n, pages):
    doc = Doc()
    fonts = [(b"F%d" % i, b"%d 0 R" % simple(doc, b"[500]")) for i in range(n)]
    return shared_resources(doc, fonts, b"(A)", pages)


def w_pool(widths, pages, pool=300):
    doc = Doc()
    fonts = [b"%d 0 R" % type0(doc, b"%d 0 R" % doc.add(descendant(
        b"[0 [" + b" ".join([b"%d" % (400 + i)] * widths) + b"]]"))) for i in range(pool)]
    for p in range(pages):
        count, start = 200 + (p * 37) % 101, (p * 53) % pool
        part = [(b"F%d" % ((start + i) % pool), fonts[(start + i) % pool]) for i in range(count)]
        doc.page(part, show([n for n, _ in part], b"<0041>"))
    return doc.pdf()


SHAPES = {}
for n in (200, 4000):
    SHAPES["cid-w-item-%d" % n] = lambda n=n: cid_w_item(n)
for n in (200, 4000, 20000):
    SHAPES["cid-w-ref-%d" % n] = lambda n=n: cid_w_ref(n)
for n in (200, 2000, 20000):
    SHAPES["simple-widths-%d" % n] = lambda n=n: simple_widths(n)
SHAPES["simple-nolast-2000"] = lambda: simple_widths(2000, last=False)
for n in (200, 2000, 20000):
    SHAPES["type0-names-%d" % n] = lambda n=n: type0_names(n)
for n in (2000, 20000):
    SHAPES["type0-desc-%d" % n] = lambda n=n: type0_desc(n)
SHAPES["simple-names-20000"] = lambda: simple_names(20000)
SHAPES["encoding-20000"] = lambda: encoding(20000)
SHAPES["tounicode-2000"] = lambda: tounicode(2000)
SHAPES["tounicode-20000"] = lambda: tounicode(20000)
for n in (2000, 20000):
    SHAPES["enc-place-names-%d" % n] = lambda n=n: enc_place_names(n)
SHAPES["enc-place-fonts-20000"] = lambda: enc_place_fonts(20000)
for n in (2000, 4000):
    SHAPES["w-parts-%d" % n] = lambda n=n: w_parts(n)
for runs, n in ((200, 2000), (400, 4000)):
    SHAPES["w-runs-%d-%d" % (runs, n)] = lambda runs=runs, n=n: w_parts(n, runs)
SHAPES["w-big-20"] = lambda: w_big(20)
for n in (200, 2000):
    SHAPES["type0-pages-%d" % n] = lambda n=n: type0_pages(n)
for f, p in ((6, 200), (9, 200), (12, 300)):
    SHAPES["tu-range-%d-%d" % (f, p)] = lambda f=f, p=p: tu_fonts(f, p, True)
SHAPES["tu-char-9-200"] = lambda: tu_fonts(9, 200, False)
for f in (6, 9):
    SHAPES["w-ids-%d-200" % f] = lambda f=f: w_ids(f, 200)
for p in (20, 100):
    SHAPES["w-inplace-2-%d" % p] = lambda p=p: w_inplace(p)
SHAPES["small-300-200"] = lambda: small_fonts(300, 200)
for p in (50, 500, 2000):
    SHAPES["w-pool-20000-%d" % p] = lambda p=p: w_pool(20000, p)
SHAPES["w-pool-200-2000"] = lambda: w_pool(200, 2000)

ROADS = ["text", "pages", "images", "tables", "xml", "html", "values", "async", "tstream"]

CHILD = r"""
import os, tempfile
import _quarnel as q
data = open(job["path"], "rb").read()

def convert(cls):
    with open(os.devnull, "wb") as out:
        conv = getattr(q, cls)(None, out)
        for p in q.extract_pages(data):
            conv._receive_layout(p)
        conv.close()

def values():
    doc = q.PDFDocument(data)
    n = 0
    for p in doc.get_pages():
        n += len(p.attrs) + len(p.annots) + len(p.resources)
    return n

def tables():
    doc = q.PDFDocument(data)
    geoms = [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
              "force_crop": False} for b in doc.page_mediaboxes()]
    return len(q.extract_tables_from_document(doc, geoms))

def tstream():
    doc = q.PDFDocument(data)
    geoms = [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
              "force_crop": False} for b in doc.page_mediaboxes()]
    return sum(1 for _ in q.extract_tables_stream_from_document(doc, geoms))

def walk_async():
    import asyncio
    async def main():
        n = 0
        async for page in q.extract_pages_async_from_document(q.PDFDocument(data)):
            n += 1
        return n
    return asyncio.run(main())

with tempfile.TemporaryDirectory() as tmp:
    run = {"async": walk_async, "tstream": tstream, "text": lambda: len(q.extract_text(data)), "pages": lambda: len(q.extract_pages(data)),
           "images": lambda: len(q.extract_pages_with_images(data, tmp)),
           "tables": tables, "xml": lambda: convert("XMLConverter"),
           "html": lambda: convert("HTMLConverter"), "values": values}[job["road"]]
    out = measure(run, {})
report(out)
"""

CAP_CHILD = r"""
import sys, _quarnel as q
data = open(sys.argv[1], "rb").read()
def chars(items):
    for i in items:
        if type(i).__name__ == "LTChar":
            yield i
        elif hasattr(i, "__iter__"):
            yield from chars(i)
c = next(chars(q.extract_pages(data)[0]))
print("%.2f" % (c.bbox[2] - c.bbox[0]))
"""


def label(python):
    """The checkout a venv's interpreter belongs to ("main" for /work/main/.venv/bin/python)."""
    parts = Path(python).parts
    return parts[parts.index(".venv") - 1] if ".venv" in parts else python


def measure(python, path, road, timeout, limit):
    r = _child.run(python, CHILD, {"path": str(path), "road": road, "limit": limit}, timeout)
    if r.get("timeout"):
        return "timeout"
    if "error" in r:
        # Raised by the call (MemoryError under the cap), or the child failed before it.
        return r["error"].split(":")[0] if "cpu" in r else "failed: " + r["error"][-40:]
    return "%6.2f s %7.1f MiB" % (r["cpu"], r["peak_mib"])


def compress(raw, path):
    """The file with its objects in object streams (qpdf), or as written without qpdf."""
    plain = path.with_suffix(".plain.pdf")
    plain.write_bytes(raw)
    if shutil.which("qpdf") is None:
        plain.rename(path)
        return
    subprocess.run(["qpdf", "--object-streams=generate", "--compress-streams=y",
                    "--recompress-flate", str(plain), str(path)], check=False)
    if not path.exists():
        plain.rename(path)
    else:
        plain.unlink()


def pdftotext_width(path):
    if shutil.which("pdftotext") is None:
        return "-"
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True,
                         text=True).stdout
    import re
    m = re.search(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"', out)
    return "%.2f" % (float(m.group(2)) - float(m.group(1))) if m else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--python", action="append")
    ap.add_argument("--shapes", help="comma-separated shape names or prefixes")
    ap.add_argument("--roads", default=",".join(ROADS))
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--limit-gib", type=float, default=8)
    args = ap.parse_args()
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    roads = args.roads.split(",")
    shapes = list(SHAPES)
    if args.shapes:
        wanted = args.shapes.split(",")
        shapes = [s for s in shapes if any(s == w or s.startswith(w) for w in wanted)]
    limit = int(args.limit_gib * 2**30)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        print("%-20s %-7s %8s" % ("shape", "road", "KB") + "".join(
            " %-22s" % label(p) for p in pythons))
        for shape in shapes:
            path = tmp / (shape + ".pdf")
            compress(SHAPES[shape](), path)
            size = path.stat().st_size / 1000
            for road in roads:
                cells = [measure(p, path, road, args.timeout, limit) for p in pythons]
                print("%-20s %-7s %8.0f" % (shape, road, size) + "".join(
                    " %-22s" % c for c in cells), flush=True)
        cap = tmp / "cap.pdf"
        compress(cap_file(), cap)
        widths = []
        for p in pythons:
            out = subprocess.run([p, "-c", CAP_CHILD, str(cap)], capture_output=True, text=True)
            widths.append(out.stdout.strip() or "failed")
        print("\nwidth of CID 65,000 at 20 pt (its array gives 0.40, the default 2.00): "
              + ", ".join("%s %s" % (label(p), w) for p, w in zip(pythons, widths))
              + ", pdftotext -bbox " + pdftotext_width(cap))


if __name__ == "__main__":
    main()
