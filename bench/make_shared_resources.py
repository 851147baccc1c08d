"""Books whose pages or form XObjects share one large /Resources dictionary, with controls that
give every page a small dictionary of its own, for bench/shared_resources_bench.py:

    forms-N.pdf              one page drawing N form XObjects; the page and every form share one
                             /Resources object listing all N forms and the font /F1
    images-shared-10000.pdf  10,000 pages sharing one /Resources of 10,000 2x2 images and /F1;
                             page i draws image i and writes "Page i"
    images-own-10000.pdf     the same pages, each with a /Resources of its image and /F1 only
    fonts-shared-2000.pdf    2,000 pages sharing one /Resources of 2,000 Helvetica fonts;
                             page i writes "Page i" in font /Fi
    fonts-own-2000.pdf       the same pages, each with a /Resources of its own font only
    images-inherited-10000.pdf  the images-shared book with its one dictionary written in place
                             in the root page-tree node, which every page inherits
    images-shared-2000.pdf   2,000 pages sharing one /Resources of 2,000 images by reference
    big-ref-N.pdf            N pages naming one /Resources << /Font << /F1 .. >> /Big [200,000
                             numbers] >> by reference; page i writes "Page i"
    big-inherited-N.pdf      the same dictionary written in place in the root page-tree node
    big-inherited-objstm-2000.pdf  big-inherited-2000 rewritten by qpdf with object streams
    widths-own-1000.pdf      1,000 pages, each naming a /Resources of its own by reference, all
                             of them naming one font whose /Widths holds 240,000 numbers
    bigres-own-300.pdf       300 pages, each naming its own << /Font .. /Big [20,000 numbers] >>
                             by reference
    annots-shared-2000.pdf   2,000 pages naming one /Annots array of 1,000 links by reference
    annots-own-2000.pdf      2,000 pages each listing the same 1,000 links in an array of its own
    group-shared-2000.pdf    2,000 pages naming one /Group holding 200,000 numbers by reference
    mediabox-inherited-2000.pdf  2,000 pages inheriting a /MediaBox of 200,004 numbers from the
                             root page-tree node (unusable, so every page is US Letter)
    mediabox-small-2000.pdf  the same pages inheriting [0 0 612 792]
    book-paper-x40.pdf       the corpus's two-column paper joined 40 times by qpdf (560 pages)
    rotate-inherited-1.pdf   one page inheriting /Rotate 90 (a value CPython keeps alive itself)
    missing-ref-1.pdf        one page whose /Foo names a missing object
    mediabox-inherited-1000.pdf  1,000 pages inheriting one small /MediaBox from the root node
    resources-ref-1.pdf      one page naming its /Resources by reference
    annots-big-direct-N.pdf  one page whose /Annots is a reference to an array of N direct
                             annotations, each naming one array of 240,000 empty arrays
    annots-big-direct-objstm-300.pdf  annots-big-direct-300 rewritten with object streams
    annots-big-refs-200.pdf  the same 200 annotations, each given by reference
    entries-big-200.pdf      one page with 200 entries, each a reference to << /Big 4 0 R >>
    annots-ap-500.pdf        500 pages each listing the same 10 annotations by reference, each
                             with an /AP of 5,000 /N and 5,000 /D states

    python3 bench/make_shared_resources.py [--sizes 1000,2300] [--force] [--check]

Books are written to bench/data/shared_resources/ only when missing (or with --force); --check
runs `qpdf --check` on each and compares `pdftotext` with the text every book is built to hold.
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "bench" / "data" / "shared_resources"
sys.path.insert(0, str(ROOT / "tests" / "python"))
from _pdf_writer import write_pdf  # noqa: E402

FORM_SIZES = (1000, 2300, 5000, 20000)
IMAGE_PAGES = 10000
FONT_PAGES = 2000

HELVETICA = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
# 2x2 8-bit grey: four bytes, left uncompressed so that every reader decodes them the same way.
IMAGE = (b"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
         b"/BitsPerComponent 8 /Length 4 >>\nstream\n\x00\x55\xaa\xff\nendstream")


def _stream(content):
    return b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"


def _names(prefix, ids):
    return b" ".join(b"/%s%d %d 0 R" % (prefix.encode(), i, objid) for i, objid in enumerate(ids))


def forms_book(n):
    """Objects: 1 catalog, 2 page tree, 3 page, 4 page content, 5 the shared resources,
    6 font, 7.. the forms. A grid of cells wide enough for "f19999" in 8-point Helvetica keeps
    every form's text apart, so text and layout reflect each form once."""
    cols = max(10, int((n * 12 / 40) ** 0.5) + 1)
    rows = (n + cols - 1) // cols
    width, height = cols * 40 + 40, rows * 12 + 40
    form_ids = list(range(7, 7 + n))
    content = b"".join(b"q 1 0 0 1 %d %d cm /Fm%d Do Q\n" % (20 + (i % cols) * 40,
                                                            height - 32 - (i // cols) * 12, i)
                       for i in range(n))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources 5 0 R /Contents 4 0 R >>"
        % (width, height),
        _stream(content),
        b"<< /Font << /F1 6 0 R >> /XObject << " + _names("Fm", form_ids) + b" >> >>",
        HELVETICA,
    ]
    for i in range(n):
        body = b"BT /F1 8 Tf 0 0 Td (f%d) Tj ET" % i
        objects.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 40 12] /Resources 5 0 R "
                       b"/Length %d >>\nstream\n" % len(body) + body + b"\nendstream")
    return write_pdf(objects)


def _pages_book(pages, shared, per_page_resource, shared_resources, own_resources, draw):
    """Objects: 1 catalog, 2 page tree, 3 shared resources (present only when `shared`),
    4 font /F1, then `per_page_resource(i)` for every page, then each page and its content.
    One flat /Kids array: the books measure resources, not the depth of the page tree. `shared`
    "inherited" writes the shared dictionary in place in the page tree, and the pages have no
    /Resources of their own."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, None, HELVETICA]
    res_ids = []
    for i in range(pages):
        objects.append(per_page_resource(i))
        res_ids.append(len(objects))
    page_ids = []
    for i in range(pages):
        resources = (b"" if shared == "inherited" else b"/Resources 3 0 R " if shared
                     else b"/Resources %s " % own_resources(i, res_ids[i]))
        page_ids.append(len(objects) + 1)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s"
                       b"/Contents %d 0 R >>" % (resources, len(objects) + 2))
        objects.append(_stream(draw(i)))
    inherited = b" /Resources " + shared_resources(res_ids) if shared == "inherited" else b""
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d%s >>" % (
        b" ".join(b"%d 0 R" % p for p in page_ids), pages, inherited)
    # Object 3 stays a (small, unused) dictionary in the controls so numbering is the same.
    objects[2] = shared_resources(res_ids) if shared is True else b"<< >>"
    return write_pdf(objects)


def images_book(shared, pages=IMAGE_PAGES):
    return _pages_book(
        pages, shared, lambda i: IMAGE,
        lambda ids: b"<< /Font << /F1 4 0 R >> /XObject << " + _names("Im", ids) + b" >> >>",
        lambda i, objid: b"<< /Font << /F1 4 0 R >> /XObject << /Im%d %d 0 R >> >>" % (i, objid),
        lambda i: b"q 20 0 0 20 100 100 cm /Im%d Do Q\nBT /F1 12 Tf 72 700 Td (Page %d) Tj ET" % (i, i))


def fonts_book(shared, pages=FONT_PAGES):
    return _pages_book(
        pages, shared, lambda i: HELVETICA,
        lambda ids: b"<< /Font << " + _names("F", ids) + b" >> >>",
        lambda i, objid: b"<< /Font << /F%d %d 0 R >> >>" % (i, objid),
        lambda i: b"BT /F%d 12 Tf 72 700 Td (Page %d) Tj ET" % (i, i))


BIG_NUMBERS = 200_000
BIG_PAGES = (400, 2000)


def big_book(pages, where):
    """Objects: 1 catalog, 2 page tree, 3 the shared resources (by reference) or an unused
    small dictionary (inherited), 4 font, then each page and its content."""
    numbers = b" ".join(b"%d" % (i % 1000) for i in range(BIG_NUMBERS))
    res = b"<< /Font << /F1 4 0 R >> /Big [" + numbers + b"] >>"
    return _pages_book(pages, where, lambda i: b"null", lambda ids: res, None,
                       lambda i: b"BT /F1 12 Tf 72 700 Td (Page %d) Tj ET" % i)


def _values_book(pages, page_extra, shared_objects=(), node_extra=b""):
    """Objects: 1 catalog, 2 page tree, 3 font, then `shared_objects`, then each page (with
    `page_extra(i, first_free)` in its dictionary, which may add objects of its own by returning
    them too) and its content. Page i writes "Page i"."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, HELVETICA, *shared_objects]
    page_ids = []
    for i in range(pages):
        extra, own = page_extra(i, len(objects) + 3)
        page_ids.append(len(objects) + 1)
        objects.append(b"<< /Type /Page /Parent 2 0 R %s /Contents %d 0 R >>"
                       % (extra, len(objects) + 2))
        objects.append(_stream(b"BT /F1 12 Tf 72 700 Td (Page %d) Tj ET" % i))
        objects.extend(own)
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d %s >>" % (
        b" ".join(b"%d 0 R" % p for p in page_ids), pages, node_extra)
    return write_pdf(objects)


LETTER = b"/MediaBox [0 0 612 792]"
F1 = b" /Resources << /Font << /F1 3 0 R >> >>"


def widths_book(pages=1000, widths=240_000):
    """Object 4 is the font with the long /Widths; each page's /Resources names it."""
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar %d "
            b"/Widths [" % (widths - 1) + b" ".join(b"%d" % (500 + i % 100) for i in range(widths))
            + b"] >>")
    return _values_book(pages, lambda i, free: (
        LETTER + b" /Resources %d 0 R" % free,
        [b"<< /Font << /F1 4 0 R /F2 3 0 R >> >>"]), [font])


def bigres_book(pages=300, numbers=20_000):
    big = b" ".join(b"%d" % (1000 + i) for i in range(numbers))
    return _values_book(pages, lambda i, free: (
        LETTER + b" /Resources %d 0 R" % free,
        [b"<< /Font << /F1 3 0 R >> /Big [" + big + b"] >>"]))


def link(i):
    return (b"<< /Type /Annot /Subtype /Link /Rect [%d %d %d %d] /Border [0 0 0] "
            b"/A << /S /URI /URI (https://example.com/%d) >> >>"
            % (10 + i % 50 * 10, 10 + i // 50 * 10, 18 + i % 50 * 10, 18 + i // 50 * 10, i))


def annots_book(shared, pages=2000, links=1000):
    """Objects 4 .. 3+links are the links; with `shared` object 4+links is their array."""
    link_objects = [link(i) for i in range(links)]
    refs = b" ".join(b"%d 0 R" % (4 + i) for i in range(links))
    if shared:
        return _values_book(pages, lambda i, free: (LETTER + F1 + b" /Annots %d 0 R" % (4 + links), []),
                            link_objects + [b"[" + refs + b"]"])
    return _values_book(pages, lambda i, free: (LETTER + F1 + b" /Annots [" + refs + b"]", []),
                        link_objects)


def group_book(pages=2000, numbers=200_000):
    group = (b"<< /S /Transparency /CS /DeviceRGB /Big [" +
             b" ".join(b"%d" % (1000 + i) for i in range(numbers)) + b"] >>")
    return _values_book(pages, lambda i, free: (
        LETTER + F1 + b" /Group 4 0 R", []), [group])


def mediabox_book(big, pages=2000, numbers=200_000):
    box = (b"/MediaBox [0 0 612 792 " + b" ".join(b"%d" % (i % 1000) for i in range(numbers)) + b"]"
           if big else LETTER)
    return _values_book(pages, lambda i, free: (F1, []),
                        node_extra=box)


def one_page_book(page_extra, shared_objects=(), node_extra=LETTER):
    return _values_book(1, lambda i, free: (page_extra, []), shared_objects, node_extra)


EMPTIES = b"[" + b"[]" * 240_000 + b"]"  # object 4 of the books below
BIG_NOTE = b"<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Big 4 0 R >>"


def annots_big_book(n, by_reference=False):
    """Object 4 the large array; with `by_reference` 5 .. 4+n the annotations; then the array."""
    if by_reference:
        array = b"[" + b" ".join(b"%d 0 R" % (5 + i) for i in range(n)) + b"]"
        return one_page_book(b"/Annots %d 0 R" % (5 + n), [EMPTIES] + [BIG_NOTE] * n + [array])
    return one_page_book(b"/Annots 5 0 R", [EMPTIES, b"[" + BIG_NOTE * n + b"]"])


def entries_big_book(n=200):
    entries = b" ".join(b"/E%d %d 0 R" % (i, 5 + i) for i in range(n))
    return one_page_book(entries, [EMPTIES] + [b"<< /Big 4 0 R >>"] * n)


def annots_ap_book(pages=500, annots=10, states=5000):
    """Objects 4 and 5 the /N and /D state dictionaries, 6 the one appearance stream they name,
    7 .. 6+annots the widgets."""
    def state_dict(prefix):
        return b"<< " + b" ".join(b"/%s%d 6 0 R" % (prefix, i) for i in range(states)) + b" >>"
    widgets = [b"<< /Type /Annot /Subtype /Widget /Rect [%d 10 %d 20] /AP << /N 4 0 R /D 5 0 R >> >>"
               % (10 + 20 * i, 25 + 20 * i) for i in range(annots)]
    refs = b" ".join(b"%d 0 R" % (7 + i) for i in range(annots))
    return _values_book(pages, lambda i, free: (LETTER + F1 + b" /Annots [" + refs + b"]", []),
                        [state_dict(b"N"), state_dict(b"D"), _stream(b"0 g")] + widgets)


def paper_book(copies=40):
    """A real book: the corpus's two-column paper (14 pages, with links) joined 40 times by qpdf."""
    corpus = ROOT.parent / "shared" / "corpus"
    src = corpus / "text" / "pdfjs-tracemonkey-two-column.pdf"
    out = subprocess.run(["qpdf", "--empty", "--pages"] + [str(src)] * copies + ["--", "-"],
                         capture_output=True, check=True)
    return out.stdout


def objstm_book(source):
    """`source` rewritten with object streams by qpdf."""
    src = ensure(source)
    out = subprocess.run(["qpdf", "--object-streams=generate", str(src), "-"], capture_output=True,
                         check=True)
    return out.stdout


def books(sizes=FORM_SIZES):
    """name -> (builder, the words pdftotext must give in order)."""
    out = {}
    for n in sizes:
        out[f"forms-{n}.pdf"] = (lambda n=n: forms_book(n), [f"f{i}" for i in range(n)])
    page_words = [w for i in range(IMAGE_PAGES) for w in ("Page", str(i))]
    font_words = [w for i in range(FONT_PAGES) for w in ("Page", str(i))]
    out["images-shared-10000.pdf"] = (lambda: images_book(True), page_words)
    out["images-own-10000.pdf"] = (lambda: images_book(False), page_words)
    out["fonts-shared-2000.pdf"] = (lambda: fonts_book(True), font_words)
    out["fonts-own-2000.pdf"] = (lambda: fonts_book(False), font_words)
    out["images-inherited-10000.pdf"] = (lambda: images_book("inherited"), page_words)
    out["images-shared-2000.pdf"] = (lambda: images_book(True, pages=2000), font_words)
    for n in BIG_PAGES:
        words = [w for i in range(n) for w in ("Page", str(i))]
        out[f"big-ref-{n}.pdf"] = (lambda n=n: big_book(n, True), words)
        out[f"big-inherited-{n}.pdf"] = (lambda n=n: big_book(n, "inherited"), words)
    out["big-inherited-objstm-2000.pdf"] = (lambda: objstm_book("big-inherited-2000.pdf"),
                                            [w for i in range(2000) for w in ("Page", str(i))])
    words = lambda n: [w for i in range(n) for w in ("Page", str(i))]  # noqa: E731
    out["widths-own-1000.pdf"] = (widths_book, words(1000))
    out["bigres-own-300.pdf"] = (bigres_book, words(300))
    out["annots-shared-2000.pdf"] = (lambda: annots_book(True), words(2000))
    out["annots-own-2000.pdf"] = (lambda: annots_book(False), words(2000))
    out["group-shared-2000.pdf"] = (group_book, words(2000))
    out["mediabox-inherited-2000.pdf"] = (lambda: mediabox_book(True), words(2000))
    out["mediabox-small-2000.pdf"] = (lambda: mediabox_book(False), words(2000))
    out["book-paper-x40.pdf"] = (paper_book, None)
    out["rotate-inherited-1.pdf"] = (lambda: one_page_book(F1, node_extra=LETTER + b" /Rotate 90"),
                                     words(1))
    out["missing-ref-1.pdf"] = (lambda: one_page_book(LETTER + F1 + b" /Foo 9999 0 R"), words(1))
    out["mediabox-inherited-1000.pdf"] = (lambda: mediabox_book(False, pages=1000), words(1000))
    out["resources-ref-1.pdf"] = (lambda: one_page_book(
        LETTER + b" /Resources 4 0 R", [b"<< /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >>"]),
        words(1))
    for n in (200, 300):
        out[f"annots-big-direct-{n}.pdf"] = (lambda n=n: annots_big_book(n), None)
    out["annots-big-direct-objstm-300.pdf"] = (lambda: objstm_book("annots-big-direct-300.pdf"), None)
    out["annots-big-refs-200.pdf"] = (lambda: annots_big_book(200, by_reference=True), None)
    out["entries-big-200.pdf"] = (entries_big_book, None)
    out["annots-ap-500.pdf"] = (annots_ap_book, words(500))
    return out


def ensure(name, force=False):
    """The path of book `name`, written first if missing."""
    path = OUT / name
    if force or not path.is_file():
        n = re.fullmatch(r"forms-(\d+)\.pdf", name)
        builder = books([int(n.group(1))] if n else ())[name][0]
        OUT.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(".tmp")
        tmp.write_bytes(builder())
        tmp.replace(path)
    return path


def check(name, words):
    """qpdf's structural check, and pdftotext's words against the ones drawn (the order of the
    forms' words follows pdftotext's reading order, so forms are compared as a set)."""
    path = OUT / name
    if words is None:  # a real book: what it holds is its own
        return True
    q = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    qpdf_ok = q.returncode == 0 and "No syntax or stream encoding errors" in q.stdout
    t = subprocess.run(["pdftotext", "-q", str(path), "-"], capture_output=True, text=True)
    got = t.stdout.split()
    text_ok = t.returncode == 0 and (sorted(got) == sorted(words) if name.startswith("forms-")
                                     else got == words)
    size = path.stat().st_size
    print(f"{name:26} {size / 1048576:7.2f} MiB  qpdf --check {'ok' if qpdf_ok else 'FAILED'}"
          f"  pdftotext {'as expected' if text_ok else 'DIFFERENT'} ({len(got)} words)")
    if not qpdf_ok:
        print((q.stdout + q.stderr)[-2000:])
    return qpdf_ok and text_ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default=",".join(map(str, FORM_SIZES)),
                    help="form counts of the forms books, comma-separated")
    ap.add_argument("--force", action="store_true", help="rewrite books that exist")
    ap.add_argument("--check", action="store_true", help="qpdf --check and pdftotext each book")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    ok = True
    for name, (_, words) in books(sizes).items():
        ensure(name, args.force)
        if args.check:
            ok &= check(name, words)
        else:
            print(OUT / name)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
