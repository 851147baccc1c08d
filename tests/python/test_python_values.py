"""Python values at the module's edges behave as a Python programmer expects: streams reached
through a page's annotations decode, number arguments take any number type, walks over
caller-made trees stay bounded, byte arguments take only bytes, and font dictionaries as a
document returns them (references inside) build fonts."""
import array
import csv
import sys
import zlib

import pytest

import _quarnel as q
from _paths import FIXTURES, corpus_dir, corpus_missing_reason

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import simple_doc  # noqa: E402

from vexolith.pdftypes import PDFObjRef  # noqa: E402

SAMPLE = FIXTURES / "sample" / "sample.pdf"


# ---- streams in page.annots ----

def annotated_doc():
    content = b"q 0 0 1 rg 0 0 10 10 re f Q"
    packed = zlib.compress(content)
    stream = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode /Length %d >>\n"
              b"stream\n" % len(packed)) + packed + b"\nendstream"
    objects = {4: b"<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 5 0 R >> >>",
               5: stream}
    return simple_doc(b"/Annots [4 0 R]", objects), content


def streams_in(value):
    if isinstance(value, q.PDFStream):
        yield value
    elif isinstance(value, dict):
        for v in value.values():
            yield from streams_in(v)
    elif isinstance(value, list):
        for v in value:
            yield from streams_in(v)


def test_annotation_streams_decode_as_through_attrs():
    data, content = annotated_doc()
    doc = q.PDFDocument(data)
    page = doc.get_page(0)
    through_annots = page.annots[0]["AP"]["N"]
    through_attrs = page.attrs["Annots"][0]["AP"]["N"]
    assert through_annots.get_data() == through_attrs.get_data() == content
    assert through_annots.get_rawdata() != content  # the file holds it compressed


def test_form_widget_appearances_decode():
    # reportlab's form fields: widget annotations whose appearance streams are Flate-compressed.
    doc = q.PDFDocument((FIXTURES / "python_values" / "annotated-form.pdf").read_bytes())
    page = doc.get_page(0)
    # The widgets' /P stays a reference to the page, so only their own streams are met.
    mine = list(streams_in(page.annots))
    assert len(mine) == 7
    for s in mine:
        assert s.attrs["Filter"] in ("FlateDecode", ["FlateDecode"])
        assert s.get_data() == zlib.decompress(s.get_rawdata())
    assert b"Quarnel" in mine[0].get_data()
    # The page's attributes give the same widgets with the same appearances.
    through_attrs = list(streams_in(page.attrs["Annots"]))
    assert [s.get_data() for s in through_attrs] == [s.get_data() for s in mine]


def corpus_rows():
    if corpus_missing_reason():
        return []
    with open(corpus_dir() / "MANIFEST.tsv", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


# ---- number arguments ----

class Real:
    """A number type of the caller's own: only __float__."""

    def __init__(self, v):
        self.v = v

    def __float__(self):
        return float(self.v)


class Index:
    """An integer type of the caller's own: only __index__."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def float_kinds():
    kinds = [Real, lambda v: Index(int(v))]
    try:
        import numpy as np
    except ImportError:
        return kinds
    return kinds + [np.float32, np.float64, lambda v: np.int64(int(v))]


def int_kinds():
    kinds = [Index]
    try:
        import numpy as np
    except ImportError:
        return kinds
    return kinds + [np.int64, np.uint32, np.int8]


M = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def float_calls(f):
    """(call, expected) pairs whose numbers all come from f."""
    doc_box = (f(0), f(0), f(100), f(100))

    def plane():
        p = q.Plane(doc_box)
        p.add(type("Box", (), {"bbox": (f(10), f(10), f(20), f(20))})())
        return len(p.find((f(5), f(5), f(15), f(15))))

    return [
        (lambda: q.apply_matrix_pt(M, (f(2), f(3))), (2.0, 3.0)),
        (lambda: q.apply_matrix_pt((f(2), f(0), f(0), f(2), f(1), f(1)), (1.0, 1.0)), (3.0, 3.0)),
        (lambda: q.apply_matrix_rect(M, (f(1), f(2), f(3), f(4))), (1.0, 2.0, 3.0, 4.0)),
        (lambda: q.translate_matrix(M, (f(5), f(6))), (1.0, 0.0, 0.0, 1.0, 5.0, 6.0)),
        (plane, 1),
    ]


@pytest.mark.parametrize("kind", float_kinds(), ids=lambda k: getattr(k, "__name__", "index"))
def test_float_arguments_take_number_types(kind):
    for call, expected in float_calls(kind):
        assert call() == expected


def int_calls(i):
    doc = q.PDFDocument(SAMPLE.read_bytes())
    parser = q.PSBaseParser(b"1 2 three")
    tree = q.NumberTree({"Nums": [1, "a", 5, "b"]})

    def seek():
        parser.seek(i(4))
        return parser.nexttoken()

    return [
        (lambda: doc.getobj(i(1)) == doc.getobj(1), True),
        (lambda: doc.get_page(i(0)).pageid, doc.get_page(0).pageid),
        (seek, (4, q.KWD("three"))),
        (lambda: tree.lookup(i(5)), "b"),
        (lambda: q.format_int_roman(i(4)), "iv"),
        (lambda: q.format_int_alpha(i(27)), "aa"),
        (lambda: q.Plane((0.0, 0.0, 1.0, 1.0), i(10)) is not None, True),
    ]


@pytest.mark.parametrize("kind", int_kinds(), ids=lambda k: getattr(k, "__name__", "index"))
def test_int_arguments_take_index_types(kind):
    for call, expected in int_calls(kind):
        assert call() == expected


@pytest.mark.parametrize("call", [
    lambda v: q.apply_matrix_pt(M, (v, 1.0)),
    lambda v: q.apply_matrix_rect(M, (0.0, 0.0, v, 1.0)),
    lambda v: q.Plane((0.0, 0.0, 1.0, 1.0)).find((0.0, v, 1.0, 1.0)),
])
@pytest.mark.parametrize("bad", ["1", b"1", object(), None])
def test_float_arguments_refuse_non_numbers(call, bad):
    with pytest.raises(TypeError, match="expected float, not"):
        call(bad)


@pytest.mark.parametrize("call", [
    lambda d, v: d.getobj(v),
    lambda d, v: d.get_page(v),
    lambda d, v: q.format_int_roman(v),
    lambda d, v: q.NumberTree({"Nums": [1, "a"]}).lookup(v),
])
@pytest.mark.parametrize("bad", ["1", b"1", 1.0, Real(1), True, False])
def test_int_arguments_refuse_non_integers(call, bad):
    # Floats and objects with only __float__ are no integers; bool stays refused.
    doc = q.PDFDocument(SAMPLE.read_bytes())
    with pytest.raises(TypeError, match="expected int, not"):
        call(doc, bad)


def test_number_types_keep_range_checks():
    with pytest.raises(OverflowError):
        q.format_int_roman(Index(-1))
    with pytest.raises(OverflowError):
        q.PDFDocument(SAMPLE.read_bytes()).getobj(Index(2 ** 40))
    # bool is an int to float arguments, as before.
    assert q.apply_matrix_pt(M, (True, False)) == (1.0, 0.0)
    # A broken __float__ raises its own error.

    class Broken:
        def __float__(self):
            raise ZeroDivisionError("no")

    with pytest.raises(ZeroDivisionError):
        q.apply_matrix_pt(M, (Broken(), 1.0))


# ---- NumberTree over shared kids ----

class CountingList(list):
    """A list that counts the items read from it."""
    reads = 0

    def __getitem__(self, i):
        CountingList.reads += 1
        return super().__getitem__(i)


@pytest.mark.parametrize("levels", [1, 10, 16])
def test_number_tree_shared_kids_walk_each_node_once(levels):
    leaf = {"Nums": CountingList([1, "one", 2, "two"])}
    node = leaf
    for _ in range(levels):
        node = {"Kids": CountingList([node, node])}
    CountingList.reads = 0
    tree = q.NumberTree(node)
    assert tree.values == [(1, "one"), (2, "two")]
    # Each node once: two kids read per inner node, four items of the leaf; never 2**levels.
    assert CountingList.reads == 2 * levels + 4
    CountingList.reads = 0
    assert tree.lookup(2) == "two"
    assert CountingList.reads == 2 * levels + 4


def test_number_tree_distinct_kids_all_read():
    kids = [{"Nums": [i, str(i)]} for i in range(5)]
    tree = q.NumberTree({"Kids": kids + [kids[0]]})
    assert tree.values == [(i, str(i)) for i in range(5)]


# ---- decode_text takes bytes only ----

@pytest.mark.parametrize("data,text", [
    (b"AB", "AB"),
    (bytearray(b"AB"), "AB"),
    (memoryview(b"xABx")[1:3], "AB"),
    (array.array("B", [65, 66]), "AB"),
    (array.array("b", [65, 66]), "AB"),
    (memoryview(b"AB").cast("c"), "AB"),
    (b"\xfe\xff\x00A", "A"),
])
def test_decode_text_takes_byte_buffers(data, text):
    assert q.decode_text(data) == text


@pytest.mark.parametrize("data", [
    array.array("i", [65]), array.array("H", [65]), array.array("d", [1.0]),
    memoryview(b"ABCD").cast("I"), "AB", 65, None,
])
def test_decode_text_refuses_other_buffers(data):
    with pytest.raises(TypeError, match="bytes-like"):
        q.decode_text(data)


# ---- PDFCIDFont over dictionaries holding references ----

def resolved_by_hand(value, seen):
    """Every PDFObjRef replaced by its target; a reference met again is None."""
    if seen is None:
        # A dictionary's entries each with a visited set of their own, as the page attributes.
        return {k: resolved_by_hand(v, set()) for k, v in value.items()}
    while isinstance(value, PDFObjRef):
        key = (id(value.doc), value.objid)
        if key in seen:
            return None
        seen.add(key)
        value = value.resolve()
    if isinstance(value, dict):
        return {k: resolved_by_hand(v, seen) for k, v in value.items()}
    if isinstance(value, list):
        return [resolved_by_hand(v, seen) for v in value]
    return value


def holds_reference(value):
    if isinstance(value, PDFObjRef):
        return True
    if isinstance(value, dict):
        return any(holds_reference(v) for v in value.values())
    if isinstance(value, list):
        return any(holds_reference(v) for v in value)
    return False


def font_doc():
    """A Type0 font whose descendant, widths (one inside the W array) and default width sit
    behind references, and whose descendant's descriptor refers back to the descendant."""
    objects = {
        4: b"<< /Type /Font /Subtype /Type0 /BaseFont /Probe /Encoding /Identity-H "
           b"/DescendantFonts [5 0 R] >>",
        5: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Probe /DW 6 0 R /W 7 0 R "
           b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
           b"/FontDescriptor 9 0 R >>",
        6: b"700",
        7: b"[3 8 0 R 10 20 400]",
        8: b"[250 260]",
        9: b"<< /Type /FontDescriptor /FontName /Probe /Flags 4 /Font 5 0 R /Self 9 0 R >>",
    }
    return q.PDFDocument(simple_doc(b"/Resources << /Font << /F1 4 0 R >> >>", objects))


def test_cid_font_resolves_references_in_spec():
    doc = font_doc()
    font_dict = doc.getobj(5)
    assert holds_reference(font_dict)
    font = q.PDFCIDFont(q.PDFResourceManager(), font_dict)
    cids = [3, 4, 5, 10, 20, 21]
    assert [font.char_width(c) for c in cids] == pytest.approx([0.25, 0.26, 0.7, 0.4, 0.4, 0.7])
    by_hand = q.PDFCIDFont(q.PDFResourceManager(), resolved_by_hand(font_dict, None))
    assert [font.char_width(c) for c in cids] == [by_hand.char_width(c) for c in cids]
    # Unresolved, the references were refused; resolved by hand, nothing is left to refuse.
    assert not holds_reference(resolved_by_hand(font_dict, None))


def test_cid_font_references_without_document_are_absent():
    font_dict = {"Type": "Font", "Subtype": "TrueType", "FirstChar": 65, "LastChar": 65,
            "Widths": PDFObjRef(None, 6), "FontDescriptor": PDFObjRef(None, 7)}
    font = q.PDFCIDFont(q.PDFResourceManager(), font_dict)
    bare = q.PDFCIDFont(q.PDFResourceManager(), {"Type": "Font", "Subtype": "TrueType",
                                                  "FirstChar": 65, "LastChar": 65})
    assert font.char_width(65) == bare.char_width(65)


def corpus_font_dicts():
    """(file, objid, font_dict) of every font dictionary that the first pages of corpus files name."""
    for row in corpus_rows():
        try:
            doc = q.PDFDocument.from_path(str(corpus_dir() / row["file"]), row["password"] or "")
            pages = doc.get_pages()[:3]
        except Exception:
            continue
        seen = set()
        for page in pages:
            fonts = page.resources.get("Font")
            if isinstance(fonts, PDFObjRef):
                fonts = fonts.resolve()
            if not isinstance(fonts, dict):
                continue
            refs = [r for r in fonts.values() if isinstance(r, PDFObjRef)]
            while refs:
                ref = refs.pop()
                if ref.objid in seen:
                    continue
                seen.add(ref.objid)
                font_dict = ref.resolve()
                if isinstance(font_dict, dict):
                    yield row["file"], ref.objid, font_dict
                    # A Type0 font's descendants hold the widths.
                    kids = font_dict.get("DescendantFonts")
                    if isinstance(kids, PDFObjRef):
                        kids = kids.resolve()
                    refs += [k for k in kids or [] if isinstance(k, PDFObjRef)]


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
def test_corpus_font_widths_equal_hand_resolved():
    with_refs = with_widths = 0
    for path, objid, font_dict in corpus_font_dicts():
        if holds_reference(font_dict):
            with_refs += 1
        with_widths += "W" in font_dict
        by_hand = resolved_by_hand(font_dict, None)
        try:
            expected_font = q.PDFCIDFont(q.PDFResourceManager(), by_hand)
        except TypeError:
            continue  # a value the conversion refuses either way
        font = q.PDFCIDFont(q.PDFResourceManager(), font_dict)
        cids = list(range(0, 300, 7)) + [1000, 5000, 20000]
        assert ([font.char_width(c) for c in cids] == [expected_font.char_width(c) for c in cids]), (path, objid)
        assert ([font.to_unichr(c) for c in cids] == [expected_font.to_unichr(c) for c in cids]), (path, objid)
    assert with_refs >= 20 and with_widths >= 5
