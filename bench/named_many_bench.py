"""One value named from many places: by many resource names, by the items of arrays and by many
distinct objects. Each shape is a small file written here (raw PDF bytes, into --dir); each road
runs in a child process of its own, under an address-space cap (--limit-gib), and prints its CPU
(user+sys of the call) and peak (growth of the child's peak resident set over the call).

    python3 bench/named_many_bench.py --python /work/main/.venv/bin/python \\
        --python .venv/bin/python [--shapes xobj-names,images-distinct] [--roads text,pages] \\
        [--size xobj-names=1000,20000] [--timeout 120] [--limit-gib 7]

A shape with a twin ("in place") is also run on the twin, the same file with the shared value
written where each entry names it; "ratio" is the shape's CPU over its twin's (the goal: at most
2), "goal" checks 2 s of CPU and 256 MiB of peak per road.
"""
import argparse
import os
import sys
import tempfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import _child  # noqa: E402


# ---- writing files

def write_pdf(objects):
    """`objects` are the bodies of objects 1, 2, ...; object 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    size = len(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def stream(head, data):
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (head, len(data), data)


def flate(head, data):
    z = zlib.compress(data, 9)
    return stream(b"/Filter /FlateDecode " + head, z)


def numbers(n, first=(1, 0, 0, 1, 0, 0)):
    items = list(first) + [1] * (n - len(first))
    return b"[" + b" ".join(b"%d" % v for v in items[:n]) + b"]"


def one_page(xobjects, content, extra_objects, page_extra=b""):
    """Objects 1-5: catalog, pages, page, content, the page's XObject dictionary; then
    `extra_objects` from object 6 on."""
    return [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject 5 0 R >> "
        b"/Contents 4 0 R %s >>" % page_extra,
        flate(b"", content),
        b"<< " + b" ".join(b"/X%d %s" % (i, v) for i, v in enumerate(xobjects)) + b" >>",
    ] + extra_objects


def draws(n):
    return b"".join(b"q 1 0 0 1 %d %d cm /X%d Do Q\n" % (i % 600, i % 800, i) for i in range(n))


IMAGE_KEYS = (b"Width", b"Height", b"BitsPerComponent", b"ColorSpace", b"Decode", b"ImageMask")


def xobj_names(n, in_place=False):
    """One 1x1 image named n times; each entry the image's readers read a reference to one
    array of 4,095 numbers (in place: the array written in each entry)."""
    arr = numbers(4095)
    value = arr if in_place else b"7 0 R"
    head = b"/Type /XObject /Subtype /Image " + b" ".join(b"/%s %s" % (k, value) for k in IMAGE_KEYS)
    return write_pdf(one_page([b"6 0 R"] * n, draws(n), [stream(head, b"\x80"), arr]))


def form_names(n, in_place=False):
    """One form named n times; its /BBox and /Matrix a reference to one array of 4,092 numbers."""
    arr = numbers(4092)
    value = arr if in_place else b"7 0 R"
    head = b"/Type /XObject /Subtype /Form /BBox %s /Matrix %s" % (value, value)
    return write_pdf(one_page([b"6 0 R"] * n, draws(n), [stream(head, b"0 0 m 1 1 l S"), arr]))


def images_distinct(n):
    """n images, each its own object, whose /Decode names one array of 4,094 numbers and
    /ColorSpace a reference to /DeviceGray."""
    first = 6 + n
    head = (b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
            b"/ColorSpace %d 0 R /Decode %d 0 R" % (first, first + 1))
    objs = [stream(head, b"\x80") for _ in range(n)] + [b"/DeviceGray", numbers(4094, (0, 1))]
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def forms_distinct(n):
    """n forms, each its own object, whose /BBox names one array of 4,092 numbers."""
    head = b"/Type /XObject /Subtype /Form /BBox %d 0 R" % (6 + n)
    objs = [stream(head, b"0 0 m 1 1 l S") for _ in range(n)] + [numbers(4092, (0, 0, 10, 10))]
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def bbox_items(n):
    """n forms whose /BBox and /Matrix items are each a reference to one number."""
    head = (b"/Type /XObject /Subtype /Form /BBox [%d 0 R %d 0 R %d 0 R %d 0 R] "
            b"/Matrix [%d 0 R %d 0 R %d 0 R %d 0 R %d 0 R %d 0 R]"
            % ((6 + n + 1, 6 + n + 1, 6 + n, 6 + n) + (6 + n,) + (6 + n + 1,) * 2 + (6 + n,) + (6 + n + 1,) * 2))
    objs = [stream(head, b"0 0 m 1 1 l S") for _ in range(n)] + [b"10", b"0"]
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def decode_parms(n):
    """n forms, each its own Flate stream, whose /DecodeParms names one dictionary of 4,000
    entries."""
    parms = b"<< /Predictor 1 " + b" ".join(b"/K%d %d" % (i, i) for i in range(4000)) + b" >>"
    head = b"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /DecodeParms %d 0 R" % (6 + n)
    objs = [flate(head, b"0 0 m 1 1 l S") for _ in range(n)] + [parms]
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def image_parms(n):
    """n Flate images, each its own object, whose /DecodeParms names one dictionary of 4,000
    entries."""
    parms = b"<< /Predictor 1 " + b" ".join(b"/K%d %d" % (i, i) for i in range(4000)) + b" >>"
    head = (b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
            b"/ColorSpace /DeviceGray /DecodeParms %d 0 R" % (6 + n))
    objs = [flate(head, b"\x80") for _ in range(n)] + [parms]
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def tint_function(n):
    """n images, each its own object, in one Separation space whose tint transform is a sampled
    function of 3,000,000 samples (a few KB under Flate)."""
    fn = flate(b"/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [1000000] "
               b"/BitsPerSample 8", bytes(3000000))
    head = (b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
            b"/ColorSpace %d 0 R" % (6 + n))
    objs = [stream(head, b"\x80") for _ in range(n)]
    objs += [b"[/Separation /Spot /DeviceRGB %d 0 R]" % (6 + n + 1), fn]
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def tint_functions(n, spaces=5):
    """`spaces` Separation spaces, each with a sampled tint function of its own of 3,900,000
    samples given by reference; n images of each space, each its own object."""
    first = 6 + spaces * n
    objs = []
    for s in range(spaces):
        head = (b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                b"/ColorSpace %d 0 R" % (first + 2 * s))
        objs += [stream(head, b"\x80") for _ in range(n)]
    for s in range(spaces):
        objs.append(b"[/Separation /Spot%d /DeviceRGB %d 0 R]" % (s, first + 2 * s + 1))
        objs.append(flate(b"/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [1300000] "
                          b"/BitsPerSample 8", bytes(3900000)))
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(spaces * n)],
                              draws(spaces * n), objs))


def tint_distinct(n):
    """n 1x1 images, each in a Separation space of its own whose tint transform is a sampled
    function of its own of 2^22 8-bit samples (a few KB under Flate each)."""
    first = 6 + n
    objs = []
    for i in range(n):
        head = (b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                b"/ColorSpace [/Separation /S%d /DeviceGray %d 0 R]" % (i, first + i))
        objs.append(stream(head, b"\x80"))
    for i in range(n):
        objs.append(flate(b"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4194304] "
                          b"/BitsPerSample 8", bytes([i % 256]) * (1 << 22)))
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def tint_in_place(n, in_place=True):
    """n 1x1 images, each its own object, in one Separation space given by reference whose tint
    transform is a stitching function written in place over a sampled function of 3,000,000
    samples given by reference (the twin: the stitching function an object of its own)."""
    first = 6 + n
    fn = b"<< /FunctionType 3 /Domain [0 1] /Functions [%d 0 R] /Bounds [] /Encode [0 1] >>" % (
        first + 1)
    space = b"[/Separation /Spot /DeviceRGB %s]" % (fn if in_place else b"%d 0 R" % (first + 2))
    head = (b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
            b"/ColorSpace %d 0 R" % first)
    objs = [stream(head, b"\x80") for _ in range(n)]
    objs += [space, flate(b"/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [1000000] "
                          b"/BitsPerSample 8", bytes(3000000))]
    if not in_place:
        objs.append(fn)
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


def marked_distinct(n):
    """One page of n marked runs, each naming a property list of its own
    << /MCID i /Lang (en) /E (x) >> under /Properties, each run drawing one character."""
    content = b"BT /F1 10 Tf " + b"".join(
        b"/Span /P%d BDC 1 0 0 1 %d %d Tm (a) Tj EMC\n" % (i, 10 + i % 50 * 11, 20 + i // 50 % 70 * 11)
        for i in range(n)) + b"ET"
    names = b" ".join(b"/P%d %d 0 R" % (i, 7 + i) for i in range(n))
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] "
        b"/Resources << /Font << /F1 5 0 R >> /Properties 6 0 R >> /Contents 4 0 R >>",
        flate(b"", content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< " + names + b" >>",
    ] + [b"<< /MCID %d /Lang (en) /E (x) >>" % i for i in range(n)])


def annots_shared(n):
    """n pages that share one /Annots array of 2,000 annotations."""
    annots = b"[" + b" ".join(b"<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>"
                               for _ in range(2000)) + b"]"
    kids = b" ".join(b"%d 0 R" % (5 + i) for i in range(n))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n),
            annots, flate(b"", b"0 0 m 1 1 l S")]
    objs += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots 3 0 R /Contents 4 0 R >>"
             for _ in range(n)]
    return write_pdf(objs)


def marked_page(n, props, extra_objects):
    """One page whose content marks n runs with the property list /P0 (`props`, object 5)."""
    content = b"".join(b"/OC /P0 BDC 0 0 m 1 1 l S EMC\n" for _ in range(n))
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] "
        b"/Resources << /Properties << /P0 5 0 R >> >> /Contents 4 0 R >>",
        flate(b"", content),
        props,
    ] + extra_objects)


def properties_names(n):
    """n marked runs naming one property list that names one array of 4,000 numbers."""
    return marked_page(n, b"<< /Type /OCG /Name (Layer) /Data 6 0 R >>", [numbers(4000)])


def properties_items(n):
    """One marked run whose property list names an array of 20 references to one array, which
    names 20 references to the next, six deep: 20^6 values by items, in a few hundred bytes;
    n runs of it."""
    depth = 6
    objs = []
    for level in range(depth):
        nxt = 6 + level + 1
        objs.append(b"[" + b" ".join([b"%d 0 R" % nxt] * 20) + b"]" if level < depth - 1
                    else numbers(20))
    return marked_page(n, b"<< /Type /OCG /Name (Layer) /Data 6 0 R >>", objs)


def properties_distinct(n):
    """n marked runs, each naming a property list of its own that names one array of 4,000
    numbers."""
    content = b"".join(b"/OC /P%d BDC 0 0 m 1 1 l S EMC\n" % i for i in range(n))
    names = b" ".join(b"/P%d %d 0 R" % (i, 6 + i) for i in range(n))
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] "
        b"/Resources << /Properties 5 0 R >> /Contents 4 0 R >>",
        flate(b"", content),
        b"<< " + names + b" >>",
    ] + [b"<< /Type /OCG /Name (Layer) /Data %d 0 R >>" % (6 + n) for _ in range(n)]
      + [numbers(4000)])


def jbig2_globals(n):
    """n JBIG2 images, each its own object, naming one /JBIG2Globals stream: a segment of
    1,000,000 bytes of data under Flate (about 1 KB)."""
    segment = bytes([0, 0, 0, 1, 0, 0, 0]) + (1000000).to_bytes(4, "big") + bytes(1000000)
    globals_ = flate(b"", segment)
    page = bytes([0, 0, 0, 2, 48, 0, 1, 0, 0, 0, 0])
    head = (b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1 "
            b"/ColorSpace /DeviceGray /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals %d 0 R >>"
            % (6 + n))
    objs = [stream(head, page) for _ in range(n)] + [globals_]
    return write_pdf(one_page([b"%d 0 R" % (6 + i) for i in range(n)], draws(n), objs))


# Shape: (writer, sizes, twin writer or None).
SHAPES = {
    "xobj-names": (xobj_names, [1000, 20000], lambda n: xobj_names(n, in_place=True)),
    "form-names": (form_names, [20000], lambda n: form_names(n, in_place=True)),
    "images-distinct": (images_distinct, [5000], None),
    "forms-distinct": (forms_distinct, [5000], None),
    "bbox-items": (bbox_items, [20000], None),
    "decode-parms": (decode_parms, [5000], None),
    "image-parms": (image_parms, [5000], None),
    "tint-function": (tint_function, [5000], None),
    "tint-functions": (tint_functions, [200], None),
    "tint-functions-4": (lambda n: tint_functions(n, spaces=4), [200], None),
    # Allowed 4 s and 512 MiB on every road.
    "tint-distinct": (tint_distinct, [200], None),
    "tint-in-place": (tint_in_place, [200, 2000], lambda n: tint_in_place(n, in_place=False)),
    "marked-distinct": (marked_distinct, [20000], None),
    "annots-shared": (annots_shared, [2000], None),
    "properties-names": (properties_names, [20000], None),
    "properties-items": (properties_items, [1], None),
    "properties-distinct": (properties_distinct, [20000], None),
    # Each exported image is a file of its own that holds the globals: 1 MB a draw.
    "jbig2-globals": (jbig2_globals, [200], None),
}


# ---- the roads, each run in a child

# The start of every road child: the file's bytes, a folder for the images it exports, and the
# converters fed by extract_pages; its end measures ROADS[job["road"]].
CHILD_START = r"""
import io, shutil, tempfile
import _quarnel as q

data = open(job["path"], "rb").read()
outdir = tempfile.mkdtemp(dir=job["tmp"])

def convert(cls):
    f = io.BytesIO()
    c = cls(None, f)
    for p in q.extract_pages(data):
        c._receive_layout(p)
    c.close()
    return len(f.getvalue())
"""
CHILD_END = r"""
out = measure(ROADS[job["road"]], {})
shutil.rmtree(outdir, ignore_errors=True)
report(out)
"""

CHILD = CHILD_START + r"""
def walk(pages):
    n, stack = 0, list(pages)
    while stack:
        item = stack.pop()
        n += 1
        if hasattr(item, "__iter__") and not isinstance(item, (str, bytes)):
            stack.extend(item)
    return n

def tables():
    doc = q.PDFDocument(data)
    geoms = [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
              "force_crop": False} for b in doc.page_mediaboxes()]
    return len(repr(q.extract_tables_from_document(doc, geoms)))

def page_values(name):
    doc = q.PDFDocument(data)
    return sum(len(getattr(p, name) or ()) for p in doc.get_pages())

ROADS = {
    "text": lambda: len(q.extract_text(data)),
    "pages": lambda: walk(q.extract_pages(data)),
    "images": lambda: walk(q.extract_pages_with_images(data, outdir)),
    "tables": tables,
    "html": lambda: convert(q.HTMLConverter),
    "xml": lambda: convert(q.XMLConverter),
    "hocr": lambda: convert(q.HOCRConverter),
    "attrs": lambda: page_values("attrs"),
    "annots": lambda: page_values("annots"),
    "resources": lambda: page_values("resources"),
}
""" + CHILD_END

ROADS = ["text", "pages", "images", "tables", "html", "xml", "hocr", "attrs", "annots", "resources"]


def cell(r):
    if "error" in r:
        return f"{r['error'][:28]:>28} {r.get('cpu', 0):6.2f}s"
    return f"{r['cpu']:6.2f}s {r['peak_mib']:7.1f}MiB"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--python", action="append", help="interpreter(s) to run; default: this one")
    ap.add_argument("--shapes", default=",".join(SHAPES))
    ap.add_argument("--roads", default=",".join(ROADS))
    ap.add_argument("--size", action="append", default=[], help="shape=n1,n2 (sizes of one shape)")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--limit-gib", type=float, default=7)
    ap.add_argument("--dir", default=None, help="where the files are written (default: a temp dir)")
    args = ap.parse_args()
    # Children run from "/", so that no module of this checkout shadows the installed one.
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    sizes = {s.split("=")[0]: [int(v) for v in s.split("=")[1].split(",")] for s in args.size}
    roads = args.roads.split(",")
    work = Path(args.dir or tempfile.mkdtemp(prefix="named-many-"))
    work.mkdir(parents=True, exist_ok=True)
    limit = int(args.limit_gib * (1 << 30))
    print(f"files in {work}; cap {args.limit_gib} GiB; goal: <= 2 s CPU and <= 256 MiB peak")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {py}")
    for shape in args.shapes.split(","):
        write, default_sizes, twin = SHAPES[shape]
        for n in sizes.get(shape, default_sizes):
            files = [(f"{shape}-{n}", write(n))]
            if twin:
                files.append((f"{shape}-{n}-in-place", twin(n)))
            for label, data in files:
                path = work / f"{label}.pdf"
                path.write_bytes(data)
            print(f"\n{shape} n={n} ({len(files[0][1]) // 1024} KB)")
            for road in roads:
                for i, py in enumerate(pythons):
                    res = []
                    for label, _ in files:
                        job = {"path": str(work / f"{label}.pdf"), "road": road, "limit": limit,
                               "tmp": str(work)}
                        res.append(_child.run(py, CHILD, job, args.timeout))
                    line = f"  {road:9} [{i}] {cell(res[0])}"
                    ok = "error" not in res[0] and res[0]["cpu"] <= 2 and res[0]["peak_mib"] <= 256
                    if twin:
                        t = res[1]
                        line += f" | in place {cell(t)}"
                        if "error" not in res[0] and "error" not in t:
                            # Below 0.05 s the twin's figure is mostly noise.
                            ratio = res[0]["cpu"] / max(t["cpu"], 0.05)
                            line += f" | ratio {ratio:5.2f}"
                            ok = ok and ratio <= 2
                    line += "  goal " + ("met" if ok else "MISSED")
                    print(line, flush=True)


if __name__ == "__main__":
    main()
