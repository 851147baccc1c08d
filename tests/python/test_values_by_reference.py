"""A value given by reference reads as the same value written in place, wherever a reader takes
a dictionary's entry: the attributes of an image in the layout and its exported file, a form's
box, subtype and matrix, a stream's decode parameters, a simple font's encoding differences,
widths and descriptor, a CID font's widths, and a page's user unit. Each case writes one small
file twice, once with every value in place and once with the named ones as objects of their own,
and compares what the two give."""
import re
import shutil
import subprocess
import zlib

import pytest

import _quarnel
from _pdf_writer import write_pdf


def build(objects, values, by_ref=()):
    """`objects` are object bodies with placeholders "{Name}" for the `values`; the values named in
    `by_ref` become objects of their own, appended after the others and named by reference. A
    value may hold placeholders itself (an item of an array given by reference)."""
    bodies = list(objects)
    given = {}
    for name, value in values.items():
        if name in by_ref:
            bodies.append(value)
            given[name] = b"%d 0 R" % len(bodies)
        else:
            given[name] = value
    for _ in range(4):
        for i, body in enumerate(bodies):
            for name, value in given.items():
                body = body.replace(b"{%s}" % name.encode(), value)
            bodies[i] = body
    assert not any(re.search(rb"\{[A-Za-z0-9]+\}", b) for b in bodies)
    return write_pdf(bodies)


def stream(head, data):
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (head, len(data), data)


def page(resources, content, extra=b""):
    return [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << %s >> "
        b"/Contents 4 0 R %s >>" % (resources, extra),
        stream(b"", content),
    ]


def _png_up_rows(rows):
    """`rows` under the PNG "Up" predictor, deflated."""
    out, prev = b"", bytes(len(rows[0]))
    for row in rows:
        out += b"\x02" + bytes((a - b) & 255 for a, b in zip(row, prev))
        prev = row
    return zlib.compress(out)


# ---- images: the layout's attributes and the exported file

GREY = bytes([0, 85, 170, 255, 255, 170, 85, 0])  # a 4 x 2 ramp
IMAGES = {
    "grey": (b"/Subtype {Subtype} /Width {Width} /Height {Height} /BitsPerComponent {Bpc} "
             b"/ColorSpace {Cs}", GREY,
             {"Subtype": b"/Image", "Width": b"4", "Height": b"2", "Bpc": b"8", "Cs": b"/DeviceGray"}),
    "indexed": (b"/Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace {Cs}",
                bytes([0, 1, 2, 3, 3, 2, 1, 0]),
                {"Cs": b"[/Indexed {Base} {Hival} <000000FF000000FF000000FF>]",
                 "Base": b"/DeviceRGB", "Hival": b"3"}),
    "mask": (b"/Subtype /Image /Width 8 /Height 2 /ImageMask {Mask} /Decode {Decode}",
             bytes([0b10110000, 0b01001111]),
             {"Mask": b"true", "Decode": b"[{One} 0]", "One": b"1"}),
    "predicted": (b"/Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                  b"/Filter /FlateDecode /DecodeParms << /Predictor {Pred} /Columns {Cols} >>",
                  _png_up_rows([GREY[:4], GREY[4:]]), {"Pred": b"12", "Cols": b"4"}),
}


def image_pdf(kind, by_ref=()):
    head, data, values = IMAGES[kind]
    objects = page(b"/XObject << /Im1 5 0 R >>", b"q 40 0 0 20 10 10 cm /Im1 Do Q")
    objects.append(stream(b"/Type /XObject " + head, data))
    return build(objects, values, by_ref)


def images_of(pdf, out):
    """The images of the layout (name, box, srcsize, bits, colour space, mask) and the files."""
    pages = _quarnel.extract_pages_with_images(pdf, str(out))

    def walk(item):
        if type(item).__name__ == "LTImage":
            yield (item.name, item.bbox, item.srcsize, item.bits, item.colorspace, item.imagemask)
        elif hasattr(item, "__iter__"):
            for child in item:
                yield from walk(child)

    files = {f.name: f.read_bytes() for f in out.iterdir()}
    return [i for p in pages for i in walk(p)], files


# What each image gives with its values in place: its file's suffix, its srcsize, bits, colour
# space names and mask flag.
IMAGE_IN_PLACE = {
    "grey": (".bmp", (4, 2), 8, ["DeviceGray"], False),
    "indexed": (".bmp", (4, 2), 8, ["Indexed", "DeviceRGB"], False),
    "mask": (".bmp", (8, 2), 1, [], True),
    "predicted": (".bmp", (4, 2), 8, ["DeviceGray"], False),
}

IMAGE_CASES = [
    ("grey", ("Width",)), ("grey", ("Height",)), ("grey", ("Bpc",)), ("grey", ("Cs",)),
    ("grey", ("Subtype",)), ("grey", ("Width", "Height", "Bpc", "Cs", "Subtype")),
    ("indexed", ("Cs",)), ("indexed", ("Base",)), ("indexed", ("Hival",)),
    ("indexed", ("Cs", "Base", "Hival")),
    ("mask", ("Mask",)), ("mask", ("Decode",)), ("mask", ("One",)),
    ("predicted", ("Cols",)), ("predicted", ("Pred", "Cols")),
]


@pytest.mark.parametrize("kind,by_ref", IMAGE_CASES)
def test_image_values_by_reference(tmp_path, kind, by_ref):
    want_images, want_files = images_of(image_pdf(kind), tmp_path / "in-place")
    suffix, srcsize, bits, colorspace, mask = IMAGE_IN_PLACE[kind]
    assert [i[2:] for i in want_images] == [(srcsize, bits, colorspace, mask)]
    assert [n[-4:] for n in want_files] == [suffix]
    got_images, got_files = images_of(image_pdf(kind, by_ref), tmp_path / "by-ref")
    assert got_images == want_images
    assert got_files == want_files


@pytest.mark.parametrize("kind,by_ref,comp", [("grey", ("Width", "Height", "Bpc", "Cs"), 1),
                                              ("indexed", ("Cs", "Base"), 1)])
def test_images_by_reference_as_pdfimages_lists_them(tmp_path, kind, by_ref, comp):
    if shutil.which("pdfimages") is None:
        pytest.skip("pdfimages (poppler-utils) not installed")
    path = tmp_path / f"{kind}.pdf"
    path.write_bytes(image_pdf(kind, by_ref))
    row = subprocess.run(["pdfimages", "-list", str(path)], check=True, capture_output=True,
                         text=True, timeout=60).stdout.splitlines()[2].split()
    # page num type width height color comp bpc ...
    assert (int(row[3]), int(row[4]), int(row[6]), int(row[7])) == (4, 2, comp, 8)
    images, _ = images_of(path.read_bytes(), tmp_path / kind)
    assert [(i[2], i[3]) for i in images] == [((int(row[3]), int(row[4])), int(row[7]))]


# ---- forms: the text inside and its positions

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def form_pdf(by_ref=()):
    objects = page(b"/XObject << /Fm1 5 0 R >>", b"q 1 0 0 1 50 40 cm /Fm1 Do Q")
    objects.append(stream(b"/Type /XObject /Subtype {Subtype} /BBox {Bbox} /Matrix {Matrix} "
                          b"/Resources << /Font << /F1 6 0 R >> >>",
                          b"BT /F1 12 Tf 0 0 Td (Hello) Tj ET"))
    objects.append(FONT)
    values = {"Subtype": b"/Form", "Bbox": b"[0 0 {Right} 50]", "Right": b"100",
              "Matrix": b"[2 0 0 1 {Tx} 5]", "Tx": b"20"}
    return build(objects, values, by_ref)


def chars(pages):
    """Every character (text, box, font name) and figure (box, matrix) of the pages."""
    def walk(item):
        if type(item).__name__ == "LTChar":
            yield (item.get_text(), tuple(round(v, 3) for v in item.bbox), item.fontname)
        elif type(item).__name__ == "LTFigure":
            yield ("figure", tuple(round(v, 3) for v in item.bbox), item.matrix)
        if hasattr(item, "__iter__"):
            for child in item:
                yield from walk(child)

    return [c for p in pages for c in walk(p)]


def layout(pdf):
    return chars(_quarnel.extract_pages(pdf)), _quarnel.extract_text(pdf)


@pytest.mark.parametrize("by_ref", [("Subtype",), ("Bbox",), ("Right",), ("Matrix",), ("Tx",),
                                    ("Subtype", "Bbox", "Matrix", "Right", "Tx")])
def test_form_values_by_reference(by_ref):
    want = layout(form_pdf())
    assert want[1].strip() == "Hello"
    # The form's matrix places it: x at 50 + 20.
    assert [c[1][0] for c in want[0] if c[0] == "H"] == [70.0]
    assert layout(form_pdf(by_ref)) == want


# ---- decode parameters of a content stream

def predicted_content_pdf(by_ref=()):
    text = b"BT /F1 12 Tf 20 50 Td (Predicted) Tj ET\n"
    text += b" " * (-len(text) % 8)
    objects = page(b"/Font << /F1 5 0 R >>", b"")
    objects[3] = stream(b"/Filter /FlateDecode /DecodeParms {Parms}",
                        _png_up_rows([text[i:i + 8] for i in range(0, len(text), 8)]))
    objects.append(FONT)
    values = {"Parms": b"<< /Predictor {Pred} /Columns {Cols} /Colors {Colors} "
                       b"/BitsPerComponent {Bpc} >>",
              "Pred": b"12", "Cols": b"2", "Colors": b"2", "Bpc": b"16"}  # rows of 8 bytes
    return build(objects, values, by_ref)


@pytest.mark.parametrize("by_ref", [("Parms",), ("Cols",), ("Pred",), ("Colors",), ("Bpc",),
                                    ("Parms", "Pred", "Cols", "Colors", "Bpc")])
def test_decode_parms_by_reference(by_ref):
    want = layout(predicted_content_pdf())
    assert want[1].strip() == "Predicted"
    assert layout(predicted_content_pdf(by_ref)) == want


# ---- simple fonts: encoding differences, widths and descriptor

def simple_font_pdf(by_ref=()):
    objects = page(b"/Font << /F1 5 0 R >>", b"BT /F1 10 Tf 20 50 Td (AAC) Tj ET")
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding {Enc} "
                   b"/FirstChar {First} /LastChar 67 /Widths {Widths} /FontDescriptor 6 0 R >>")
    objects.append(b"<< /Type /FontDescriptor /FontName {Name} /Flags 32 /Descent {Descent} "
                   b"/FontBBox [0 -300 1000 900] /ItalicAngle 0 /Ascent 900 /CapHeight 700 "
                   b"/StemV 80 >>")
    values = {"Enc": b"<< /Type /Encoding /BaseEncoding {Base} /Differences {Diffs} >>",
              "Base": b"/WinAnsiEncoding", "Diffs": b"[65 {Glyph}]", "Glyph": b"/B",
              "First": b"65", "Widths": b"[{W0} 600 900]", "W0": b"1200",
              "Name": b"/Plain", "Descent": b"-300"}
    return build(objects, values, by_ref)


@pytest.mark.parametrize("by_ref", [("Enc",), ("Diffs",), ("Glyph",), ("Base",),
                                    ("Enc", "Diffs", "Glyph"), ("First",), ("Widths",), ("W0",),
                                    ("Widths", "W0"), ("Name",), ("Descent",)])
def test_simple_font_values_by_reference(by_ref):
    want = layout(simple_font_pdf())
    assert want[1].strip() == "BBC"
    # The first width (1200/1000 of 10 points) puts the second glyph at 32; the descent of -300
    # drops the boxes to 47.
    assert [c[1][:2] for c in want[0]] == [(20.0, 47.0), (32.0, 47.0), (44.0, 47.0)]
    assert {c[2] for c in want[0]} == {"Plain"}
    assert layout(simple_font_pdf(by_ref)) == want


def test_differences_by_reference_read_as_pdftotext(tmp_path):
    if shutil.which("pdftotext") is None:
        pytest.skip("pdftotext (poppler-utils) not installed")
    path = tmp_path / "diffs.pdf"
    pdf = simple_font_pdf(("Enc", "Diffs", "Glyph"))
    path.write_bytes(pdf)
    theirs = subprocess.run(["pdftotext", str(path), "-"], check=True, capture_output=True,
                            text=True, timeout=60).stdout
    assert theirs.strip() == _quarnel.extract_text(pdf).strip() == "BBC"


# ---- CID fonts: the W array, the default width, the system info

def cid_font_pdf(by_ref=()):
    objects = page(b"/Font << /F1 5 0 R >>", b"BT /F1 10 Tf 20 50 Td <000100020003> Tj ET")
    objects.append(b"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H "
                   b"/ToUnicode {Tu} /DescendantFonts [6 0 R] >>")
    objects.append(b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /DW {Dw} /W {W} "
                   b"/CIDSystemInfo << /Registry {Reg} /Ordering (Identity) /Supplement 0 >> >>")
    values = {"Tu": b"/Identity-H", "Dw": b"700", "W": b"[1 {Inner}]", "Inner": b"[{W1} 400]",
              "W1": b"1500", "Reg": b"(Adobe)"}
    return build(objects, values, by_ref)


@pytest.mark.parametrize("by_ref", [("Tu",), ("Dw",), ("W",), ("Inner",), ("W1",),
                                    ("W", "Inner", "W1", "Dw", "Tu", "Reg")])
def test_cid_font_values_by_reference(by_ref):
    want = layout(cid_font_pdf())
    # Widths 1500 and 400 for ids 1 and 2, the default 700 for id 3.
    assert [c[1][0] for c in want[0]] == [20.0, 35.0, 39.0]
    assert layout(cid_font_pdf(by_ref)) == want


def test_cid_widths_named_many_times_by_reference_stay_bounded():
    # One array of a thousand widths named by reference for thousands of ids is copied in only
    # up to a bound: the file loads at once, its first ids with their widths.
    objects = page(b"/Font << /F1 5 0 R >>", b"BT /F1 10 Tf 20 50 Td <00010002> Tj ET")
    objects.append(b"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H "
                   b"/DescendantFonts [6 0 R] >>")
    objects.append(b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /W 7 0 R >>")
    objects.append(b"[" + b" ".join(b"%d 8 0 R" % (1 + 1000 * i) for i in range(5000)) + b"]")
    objects.append(b"[" + b" 1500" * 1000 + b"]")
    pages = _quarnel.extract_pages(write_pdf(objects))
    assert [c[1][0] for c in chars(pages)][:2] == [20.0, 35.0]


# ---- a page's user unit

@pytest.mark.parametrize("by_ref", [(), ("Unit",)])
def test_user_unit_by_reference(by_ref):
    pdf = build(page(b"", b"", b"/UserUnit {Unit}"), {"Unit": b"2"}, by_ref)
    assert _quarnel.extract_pages(pdf)[0].bbox == (0, 0, 400, 200)


# ---- real files whose images name their colour space by reference

from _paths import corpus_dir, corpus_missing_reason  # noqa: E402

SKIP_CORPUS = corpus_missing_reason()
# pdfimages' colour column for the first name of a colour space.
PDFIMAGES_COLOR = {"ICCBased": "icc", "DeviceGray": "gray", "DeviceRGB": "rgb",
                   "DeviceCMYK": "cmyk", "Indexed": "index"}


@pytest.mark.skipif(SKIP_CORPUS is not None, reason=SKIP_CORPUS or "")
@pytest.mark.parametrize("name,count", [("text/pdfjs-tracemonkey-two-column.pdf", 90),
                                        ("images/sample-ccitt-g4.pdf", 1)])
def test_corpus_images_by_reference_have_their_colour_space(name, count):
    path = corpus_dir() / name
    pages = _quarnel.extract_pages_from_path(str(path))

    def walk(item):
        if type(item).__name__ == "LTImage":
            yield item
        elif hasattr(item, "__iter__"):
            for child in item:
                yield from walk(child)

    images = [i for p in pages for i in walk(p)]
    assert len(images) == count
    assert all(i.colorspace for i in images), [i.name for i in images if not i.colorspace]
    if shutil.which("pdfimages") is None:
        return
    listed = subprocess.run(["pdfimages", "-list", str(path)], check=True, capture_output=True,
                            text=True, timeout=120).stdout.splitlines()[2:]
    rows = [r.split() for r in listed if r.split()[2] == "image"]
    # width, height, colour and bits per component, image by image in drawing order.
    assert [(i.srcsize, PDFIMAGES_COLOR.get(i.colorspace[0]), i.bits) for i in images] == [
        ((int(r[3]), int(r[4])), r[5], int(r[7])) for r in rows]


# ---- page labels (a range's style, prefix and start, and the page it starts at) and the page
# count of the tree's root

def labelled_pdf(by_ref=()):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> {At} "
        b"<< /S {Style} /P {Prefix} /St {Start} >>] >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count {Count} >>",
    ] + [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"] * 3
    values = {"At": b"1", "Style": b"/D", "Prefix": b"(A-)", "Start": b"5", "Count": b"3"}
    return build(objects, values, by_ref)


@pytest.mark.parametrize("by_ref", [("At",), ("Style",), ("Prefix",), ("Start",), ("Count",),
                                    ("At", "Style", "Prefix", "Start", "Count")])
def test_page_label_values_by_reference(by_ref):
    want = _quarnel.PDFDocument(labelled_pdf())
    assert want.get_page_labels() == ["i", "A-5", "A-6"] and want.page_count() == 3
    got = _quarnel.PDFDocument(labelled_pdf(by_ref))
    assert (got.get_page_labels(), got.page_count()) == (want.get_page_labels(), 3)
