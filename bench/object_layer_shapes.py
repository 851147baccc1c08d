"""Files that stress the object layer: reference chains, objects spread over many large object
streams, and one large value named by many fonts. Written with zlib alone, so that the tests and
bench/object_layer_bench.py make them on the fly (the large ones are never committed).

    python3 bench/object_layer_shapes.py OUTDIR      # every shape, as OUTDIR/NAME.pdf
"""
import sys
import zlib
from pathlib import Path


def write_pdf(objects, root, streams=None, padding=0, pad_object=False):
    """`objects`: {number: body bytes}; object `root` is the catalog. Bodies holding a stream
    ("stream" keyword) stay at the top level; with `streams`, a list of lists of object numbers,
    the others go into object streams as listed, each stream's decoded data padded to `padding`
    bytes (with spaces after each object, or with one string object of zeros when `pad_object`),
    and the cross-reference table is a stream."""
    out = bytearray(b"%PDF-1.7\n")
    where = {}  # number -> ("file", offset) or ("stream", stream number, index)
    next_number = max(objects) + 1
    packed = set()
    stream_objs = {}
    for group in streams or []:
        group = [n for n in group if b"stream" not in objects[n]]
        numbers = list(group)
        bodies = [objects[n] for n in group]
        if pad_object:
            numbers.append(next_number)
            used = sum(len(b) + 16 for b in bodies)
            bodies.append(b"<" + b"0" * max(2, (padding - used) // 2 * 2) + b">")
            next_number += 1
        elif padding:
            spare = max(0, padding - sum(len(b) for b in bodies)) // max(1, len(bodies))
            bodies = [b + b" " * spare for b in bodies]
        header, data = [], bytearray()
        for n, b in zip(numbers, bodies):
            header.append(b"%d %d" % (n, len(data)))
            data += b + b"\n"
        head = b" ".join(header) + b"\n"
        number = next_number
        next_number += 1
        for i, n in enumerate(numbers):
            where[n] = ("stream", number, i)
            packed.add(n)
        raw = zlib.compress(head + bytes(data), 9)
        stream_objs[number] = (b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>"
                               b"\nstream\n" % (len(numbers), len(head), len(raw)) + raw
                               + b"\nendstream")
    for n, body in sorted(list(objects.items()) + list(stream_objs.items())):
        if n in packed:
            continue
        where[n] = ("file", len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    size = next_number + (1 if streams else 0)
    if not streams:
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for n in range(1, size):
            out += (b"%010d 00000 n \n" % where[n][1]) if n in where else b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
        return bytes(out)
    xref_number = next_number
    where[xref_number] = ("file", len(out))
    rows = bytearray()
    for n in range(size):
        w = where.get(n)
        if w is None:
            rows += bytes([0]) + (0).to_bytes(4, "big") + (0).to_bytes(4, "big")
        elif w[0] == "file":
            rows += bytes([1]) + w[1].to_bytes(4, "big") + (0).to_bytes(4, "big")
        else:
            rows += bytes([2]) + w[1].to_bytes(4, "big") + w[2].to_bytes(4, "big")
    raw = zlib.compress(bytes(rows), 9)
    xref = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 4] /Root %d 0 R /Filter /FlateDecode "
            b"/Length %d >>\nstream\n" % (xref_number, size, root, len(raw)) + raw
            + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref)
    return bytes(out)


def flate_stream(data, head=b""):
    raw = zlib.compress(data, 9)
    return b"<< %s /Filter /FlateDecode /Length %d >>\nstream\n" % (head, len(raw)) + raw + b"\nendstream"


def round_robin(numbers, groups):
    return [numbers[i::groups] for i in range(groups)]


# ---- reference chains

def chain_mediabox(links=10000, pages=2000):
    """Objects 1..links, object k `k+1 0 R`, the last an array; `pages` pages whose /MediaBox
    is `1 0 R`."""
    objs = {k: b"%d 0 R" % (k + 1) for k in range(1, links)}
    objs[links] = b"[0 0 300 400]"
    cat, tree, content = links + 1, links + 2, links + 3
    first = links + 4
    kids = b" ".join(b"%d 0 R" % (first + i) for i in range(pages))
    objs[cat] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objs[tree] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)
    objs[content] = flate_stream(b"BT /F1 12 Tf 72 300 Td (Hi) Tj ET")
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    for i in range(pages):
        objs[first + i] = (b"<< /Type /Page /Parent %d 0 R /MediaBox 1 0 R /Contents %d 0 R "
                           b"/Resources << /Font << /F1 %s >> >> >>" % (tree, content, font))
    return write_pdf(objs, cat)


def chain_widths(links=10000, fonts=2000):
    """Objects 1..links as above, the last an array of 95 widths; one page naming `fonts`
    simple fonts, each its own object, whose /Widths is `1 0 R`."""
    objs = {k: b"%d 0 R" % (k + 1) for k in range(1, links)}
    objs[links] = b"[" + b" ".join(b"%d" % (500 + i) for i in range(95)) + b"]"
    first = links + 5
    fonts_page(objs, links + 1, [first + i for i in range(fonts)])
    for i in range(fonts):
        objs[first + i] = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 "
                           b"/LastChar 126 /Widths 1 0 R >>")
    return write_pdf(objs, links + 1)


def fonts_page(objs, cat, fonts, shown=b"(A)"):
    """Into `objs`, as objects cat to cat + 3: the catalog, page tree, page and content of one
    page showing `shown` in each of the fonts whose object numbers `fonts` lists."""
    tree, page, content = cat + 1, cat + 2, cat + 3
    names = b" ".join(b"/F%d %d 0 R" % (i, number) for i, number in enumerate(fonts))
    shows = b"".join(b"/F%d 10 Tf %s Tj " % (i, shown) for i in range(len(fonts)))
    objs[cat] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objs[tree] = b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page
    objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                  b"/Resources << /Font << %s >> >> >>" % (tree, content, names))
    objs[content] = flate_stream(b"BT 72 700 Td " + shows + b"ET")


# ---- objects spread over object streams

def simple_fonts_page(first, fonts):
    """The objects of one page naming `fonts` simple fonts, objects `first` on, each with a
    /Widths of its own."""
    objs = {}
    fonts_page(objs, 1, [first + i for i in range(fonts)])
    for i in range(fonts):
        objs[first + i] = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 "
                           b"/LastChar 65 /Widths [%d] >>" % (300 + i % 500))
    return objs


def fonts_over_streams(fonts=4000, streams=24, padding=8 << 20, pad_object=False):
    """One page naming `fonts` fonts, each its own object, spread round-robin over `streams`
    object streams of `padding` bytes decoded each."""
    first = 5
    objs = simple_fonts_page(first, fonts)
    return write_pdf(objs, 1, round_robin(list(range(first, first + fonts)), streams),
                     padding, pad_object)


def pages_over_streams(pages=20000, streams=24, padding=8 << 20, pad_object=False):
    """`pages` page objects spread round-robin over `streams` object streams of `padding`
    bytes decoded each, under one page-tree node."""
    cat, tree, content = 1, 2, 3
    first = 4
    objs = {}
    kids = b" ".join(b"%d 0 R" % (first + i) for i in range(pages))
    objs[cat] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objs[tree] = (b"<< /Type /Pages /Kids [%s] /Count %d /Resources << /Font << /F1 << /Type /Font "
                  b"/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>" % (kids, pages))
    objs[content] = flate_stream(b"BT /F1 12 Tf 72 300 Td (Hi) Tj ET")
    for i in range(pages):
        objs[first + i] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d 400] /Contents %d 0 R >>"
                           % (tree, 300 + i % 7, content))
    return write_pdf(objs, cat, round_robin(list(range(first, first + pages)), streams),
                     padding, pad_object)


# ---- one large value named by many fonts

def type0(first, w):
    """A Type0 font (object `first`), its descendant (`first`+1) whose /W is `w`."""
    return {
        first: (b"<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H "
                b"/DescendantFonts [%d 0 R] >>" % (first + 1)),
        first + 1: (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /F /CIDSystemInfo "
                    b"<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W %s >>" % w),
    }


def large_w(entries=700000, fonts=20):
    """One /W object [0 [`entries` widths]] named by reference by the /W of `fonts` Type0
    fonts on one page."""
    w, first = 5, 6
    objs = {w: b"[0 [" + b"1 " * entries + b"]]"}
    fonts_page(objs, 1, [first + 2 * i for i in range(fonts)], b"<0041>")
    for i in range(fonts):
        objs.update(type0(first + 2 * i, b"%d 0 R" % w))
    return write_pdf(objs, 1)


# ---- objects read out of large object streams, again and again

def pages_in_one_stream(pages=20000):
    """`pages` page objects in one object stream, under one page-tree node."""
    return pages_over_streams(pages=pages, streams=1, padding=0)


def arrays_named_by_type0(arrays=200, numbers=65536, fonts=2000):
    """One object stream of `arrays` arrays of `numbers` numbers and `fonts` Type0 fonts (with
    their descendants) whose /W [0 R] names one of them, all shown on one page."""
    first_array, first_font = 5, 5 + arrays
    objs = {}
    for a in range(arrays):
        objs[first_array + a] = b"[" + b" ".join(b"%d" % (300 + (i * 7 + a) % 700)
                                                 for i in range(numbers)) + b"]"
    fonts_page(objs, 1, [first_font + 2 * i for i in range(fonts)], b"<0041>")
    for i in range(fonts):
        objs.update(type0(first_font + 2 * i, b"[0 %d 0 R]" % (first_array + i % arrays)))
    packed = [n for n in sorted(objs) if n >= first_array]
    return write_pdf(objs, 1, [packed])


def widths_over_streams(fonts=4000, widths=2000, streams=24):
    """`fonts` simple fonts on one page, each with its own /Widths object of `widths` numbers,
    the fonts and widths round-robin over `streams` object streams."""
    first = 5
    objs = {}
    fonts_page(objs, 1, [first + 2 * i for i in range(fonts)])
    for i in range(fonts):
        objs[first + 2 * i] = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 "
                               b"/LastChar %d /Widths %d 0 R >>" % (widths - 1, first + 2 * i + 1))
        objs[first + 2 * i + 1] = b"[" + b" ".join(b"%d" % (300 + (k + i) % 500)
                                                   for k in range(widths)) + b"]"
    return write_pdf(objs, 1, round_robin(list(range(first, first + 2 * fonts)), streams))


def fonts_over_padded_streams(fonts=4000, streams=24, strings=140, string_bytes=60000):
    """One page naming `fonts` simple fonts round-robin over `streams` object streams, each
    padded to about 8 MiB decoded with `strings` strings of `string_bytes` bytes between them."""
    first = 5
    objs = simple_fonts_page(first, fonts)
    groups = round_robin(list(range(first, first + fonts)), streams)
    pad = first + fonts
    for g in groups:
        per = max(1, len(g) // strings)
        mixed = []
        for k, n in enumerate(g):
            mixed.append(n)
            if k % per == 0:
                objs[pad] = b"(" + bytes(65 + (pad + j) % 26 for j in range(64)) * (string_bytes // 64) + b")"
                mixed.append(pad)
                pad += 1
        g[:] = mixed
    return write_pdf(objs, 1, groups)


def damaged_one_stream(pages=65000):
    """A file with no cross-reference data and no trailer: the catalog, the page tree and
    `pages` pages in one object stream, found by the rebuild scan."""
    out = pages_in_one_stream(pages)
    # Cut at the cross-reference stream, the last object.
    return out[:out.rindex(b"endobj", 0, out.rindex(b" 0 obj\n<< /Type /XRef")) + 6] + b"\n"


SHAPES = {
    "chain-mediabox/10000-links-2000-pages": chain_mediabox,
    "chain-widths/10000-links-2000-fonts": chain_widths,
    "objstm-fonts/4000-fonts-24-streams-of-8MiB": fonts_over_streams,
    "objstm-fonts/4000-fonts-24-streams-of-8MiB-padding-object":
        lambda: fonts_over_streams(pad_object=True),
    "objstm-fonts/4000-fonts-400-streams-of-1MiB":
        lambda: fonts_over_streams(streams=400, padding=1 << 20),
    "objstm-pages/20000-pages-24-streams-of-8MiB": pages_over_streams,
    "large-w/1-object-of-700000-by-1-font": lambda: large_w(fonts=1),
    "large-w/1-object-of-700000-by-5-fonts": lambda: large_w(fonts=5),
    "large-w/1-object-of-700000-by-20-fonts": large_w,
    # Past the object cache's recent bytes alone (about 80 MB parsed).
    "large-w/1-object-of-2000000-by-20-fonts": lambda: large_w(entries=2000000),
    "objstm-again/20000-pages-in-1-stream": pages_in_one_stream,
    "objstm-again/200-arrays-of-65536-by-2000-type0-fonts-in-1-stream": arrays_named_by_type0,
    "objstm-again/4000-fonts-own-widths-over-24-streams": widths_over_streams,
    "objstm-again/1000-fonts-own-widths-over-24-streams": lambda: widths_over_streams(fonts=1000),
    "objstm-again/4000-fonts-over-24-streams-padded-by-strings": fonts_over_padded_streams,
    "objstm-again/damaged-65000-pages-in-1-stream-no-trailer": damaged_one_stream,
}


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, make in SHAPES.items():
        (out / (name.replace("/", "--") + ".pdf")).write_bytes(make())


if __name__ == "__main__":
    main()
