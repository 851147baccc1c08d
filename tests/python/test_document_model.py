"""The Python document model: PDFDocument, PDFPage, PDFStream and the object conversions, over
the shared corpus and over small generated files."""
import csv
import gc
import re
import shutil
import subprocess
import sys
import weakref
import zlib

import pytest

import _quarnel as q
from _paths import FIXTURES, corpus_dir, corpus_missing_reason

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf, field_widgets_page_doc, linked_pages_doc, simple_doc  # noqa: E402

from vexolith.pdftypes import PDFObjRef  # noqa: E402
from vexolith.psparser import PSLiteral as VexLiteral  # noqa: E402


def corpus_rows():
    if corpus_missing_reason():
        return []
    with open(corpus_dir() / "MANIFEST.tsv", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def qpdf_objects(path, password):
    """(objid, offset or None) for each object qpdf lists as in use."""
    args = ["qpdf"] + (["--password=" + password] if password else []) + ["--show-xref", str(path)]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    found = []
    for m in re.finditer(r"^(\d+)/\d+: (uncompressed; offset = (\d+)|compressed)", out, re.M):
        found.append((int(m.group(1)), int(m.group(3)) if m.group(3) else None))
    return found


BOX_NAMES = ("mediabox", "cropbox", "bleedbox", "trimbox", "artbox")


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
@pytest.mark.skipif(shutil.which("qpdf") is None, reason="qpdf not installed")
@pytest.mark.parametrize("row", corpus_rows(), ids=lambda r: r["file"])
def test_corpus_walk(row):
    path = corpus_dir() / row["file"]
    password = row["password"] or ""
    doc = q.PDFDocument(path.read_bytes(), password=password)
    for page in doc.get_pages():
        for name in BOX_NAMES:
            box = getattr(page, name)
            assert box is None or (isinstance(box, tuple) and len(box) == 4
                                   and all(isinstance(v, float) for v in box))
        assert isinstance(page.rotate, int) and page.rotate % 90 == 0
        assert page.label is None or isinstance(page.label, str)
        resources, annots, attrs = page.resources, page.annots, page.attrs
        assert isinstance(resources, dict) and isinstance(annots, list) and isinstance(attrs, dict)
        # Kept after the first access.
        assert page.resources is resources and page.annots is annots and page.attrs is attrs
        assert all(isinstance(a, dict) for a in annots)
        assert repr(page).startswith(f"PDFPage(pageid={page.pageid}, mediabox=")
    for objid, offset in qpdf_objects(path, password):
        if offset == 0:
            # qpdf itself reads an entry at offset 0 as null.
            continue
        obj = doc.getobj(objid)
        assert doc.getobj(objid) is obj
        if isinstance(obj, q.PDFStream):
            data = obj.get_data()
            assert isinstance(data, bytes)
            if obj.attrs.get("Filter") == VexLiteral(b"FlateDecode") and "DecodeParms" not in obj.attrs:
                # Decoded, as zlib decodes it (a damaged tail: as much as zlib gets out of it).
                assert data == zlib.decompressobj().decompress(obj.rawdata)


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
def test_labels_boxes_and_xref_properties():
    doc = q.PDFDocument.from_path(str(corpus_dir() / "structure/qpdf-page-labels.pdf"))
    labels = doc.get_page_labels()
    assert len(labels) == doc.page_count() == len(doc.get_pages()) == 11
    assert [p.label for p in doc.get_pages()] == labels
    assert doc.page_mediaboxes()[0] == (0.0, 0.0, 612.0, 792.0)
    page = doc.get_page(0)
    assert repr(page) == f"PDFPage(pageid={page.pageid}, mediabox=Some((0.0, 0.0, 612.0, 792.0)), rotate=0)"
    with pytest.raises(ValueError, match=r"^Failed to get page 11: "):
        doc.get_page(11)
    assert doc.xref_fallbacks == [False]
    assert doc.xref_objids[0] == sorted(doc.xref_objids[0])
    trailer = doc.xrefs[0]
    assert isinstance(trailer["Root"], PDFObjRef) and trailer["Root"].doc is doc
    catalog = doc.catalog
    assert isinstance(catalog["Type"], VexLiteral) and catalog["Type"].name == b"Catalog"
    assert catalog["Pages"].resolve() is doc.getobj(catalog["Pages"].objid)
    assert doc.info[0]["Producer"] == b"Apex PDFWriter"


def test_getobj_and_page_dictionaries():
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    data = simple_doc(
        b"/Resources << /Font << /F1 4 0 R >> >> /Annots [5 0 R 99 0 R 6 0 R] /Rotate -450",
        {4: font, 5: b"<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>",
         6: b"<< /Type /Annot /Subtype /Link /Rect [1 1 2 2] >>"})
    doc = q.PDFDocument(data)
    page = doc.get_page(0)
    assert page.rotate == 270 and page.artbox is None and page.label is None
    assert page.resources["Font"]["F1"] == PDFObjRef(None, 4)
    assert page.attrs["Resources"]["Font"]["F1"]["BaseFont"] == "Helvetica"
    assert [a["Subtype"] for a in page.annots] == ["Text", "Link"]
    # The parent stays a reference: resolving it would bring in the whole page tree.
    parent = page.attrs["Parent"]
    assert isinstance(parent, PDFObjRef) and parent.doc is doc and parent.objid == 2
    assert parent.resolve()["Kids"] == [PDFObjRef(doc, 3)]
    obj = doc.getobj(3)
    assert obj is doc.getobj(3)
    assert isinstance(obj["Parent"], PDFObjRef) and obj["Parent"].doc is doc
    with pytest.raises(ValueError, match="^Failed to resolve object: "):
        doc.getobj(99)
    with pytest.raises(ValueError, match="^Failed to get page labels: "):
        doc.get_page_labels()
    with pytest.raises(TypeError):
        q.PDFPage()


def page_tree_dicts(value, found):
    """Every converted dictionary inside `value` that is a page or a page-tree node."""
    if isinstance(value, q.PDFStream):
        value = value.attrs
    if isinstance(value, dict):
        if value.get("Type") in ("Page", "Pages"):
            found.append(value)
        for v in value.values():
            page_tree_dicts(v, found)
    elif isinstance(value, list):
        for v in value:
            page_tree_dicts(v, found)
    return found


def test_page_values_keep_page_tree_references():
    # Four pages of three links each (a /Dest, a GoTo action's /D, a /Dest) and a text field
    # with a widget on every page: resolved, each page would hold every other page.
    doc = q.PDFDocument(linked_pages_doc(4, 3))
    pages = doc.get_pages()
    ids = [p.pageid for p in pages]
    for i, page in enumerate(pages):
        attrs, annots = page.attrs, page.annots
        assert attrs["Type"] == "Page"
        assert page_tree_dicts(list(attrs.values()), []) == [] and page_tree_dicts(annots, []) == []
        assert isinstance(attrs["Parent"], PDFObjRef) and attrs["Parent"].doc is doc
        assert attrs["Parent"].resolve()["Kids"] == [PDFObjRef(doc, n) for n in ids]
        assert len(annots) == 4
        link_dest, link_action, _, widget = annots
        for a in annots:
            assert a["P"] == PDFObjRef(doc, page.pageid) and a["P"].doc is doc
        assert link_dest["Dest"][0] == PDFObjRef(doc, ids[(i + 1) % 4])
        assert link_dest["Dest"][1:] == ["XYZ", 0, 792, 0]
        assert link_action["A"]["D"] == [PDFObjRef(doc, ids[(i + 2) % 4]), "Fit"]
        # The widget's field is still resolved; the field's widgets stay references.
        field = widget["Parent"]
        assert field["T"] == b"name" and field["V"] == b"Quarnel"
        assert all(isinstance(k, PDFObjRef) for k in field["Kids"]) and len(field["Kids"]) == 4
        assert field["Kids"][i].resolve()["P"].objid == page.pageid
        assert isinstance(widget["AP"]["N"], q.PDFStream)
        # The page's own /Annots entry converts the same way, resources are still resolved.
        assert [a["Subtype"] for a in attrs["Annots"]] == ["Link", "Link", "Link", "Widget"]
        assert attrs["Annots"][3]["Parent"]["T"] == b"name"
        assert attrs["Resources"] == {}


@pytest.mark.parametrize("parent", [
    b"<< /Kids [3 0 R] /Count 1 >>",  # an untyped node
    b"<< /Type /Catalog /Pages 2 0 R >>",  # not a node at all
])
def test_page_parent_stays_a_reference_whatever_it_points_at(parent):
    data = build_pdf({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                      2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      3: b"<< /Type /Page /Parent 4 0 R /MediaBox [0 0 10 10] /Annots [5 0 R] >>",
                      4: parent,
                      5: b"<< /Subtype /Text /Rect [0 0 1 1] /Popup 6 0 R >>",
                      6: b"<< /Subtype /Popup /Rect [0 0 1 1] /Parent 5 0 R /Kids 7 0 R >>",
                      7: b"[3 0 R 5 0 R]"})
    doc = q.PDFDocument(data)
    page = doc.get_page(0)
    assert page.attrs["Parent"] == PDFObjRef(doc, 4)
    # Other values resolve as before: the popup's parent was met first, so it stays a reference;
    # a "Kids" array reached through a reference keeps its items as references.
    popup = page.annots[0]["Popup"]
    assert popup["Parent"] == PDFObjRef(doc, 5) and popup["Parent"].doc is doc
    assert popup["Kids"] == [PDFObjRef(doc, 3), PDFObjRef(doc, 5)]


def test_pages_and_nodes_typed_by_reference_stay_references():
    # /Type written as a reference to the name: the walk finds such pages, and the values that
    # name them or their node keep the references, as they do for a name given in place.
    data = build_pdf({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                      2: b"<< /Type 7 0 R /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 10 10] >>",
                      3: b"<< /Type 8 0 R /Parent 2 0 R /Annots [5 0 R] >>",
                      4: b"<< /Type 8 0 R /Parent 2 0 R >>",
                      5: b"<< /Subtype /Link /Rect [0 0 1 1] /P 3 0 R /Dest [4 0 R /Fit] "
                         b"/Tree 2 0 R >>",
                      7: b"/Pages",
                      8: b"/Page"})
    doc = q.PDFDocument(data)
    pages = doc.get_pages()
    assert [p.pageid for p in pages] == [3, 4]
    assert pages[0].attrs["Type"] == "Page"
    link = pages[0].annots[0]
    assert link["P"] == PDFObjRef(doc, 3)
    assert link["Dest"] == [PDFObjRef(doc, 4), "Fit"]
    assert link["Tree"] == PDFObjRef(doc, 2)


def test_shared_reference_resolves_once():
    # Two info entries and two array items refer to object 4: the first met holds it, the
    # second keeps the reference, bound to the document.
    data = build_pdf({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                      2: b"<< /Type /Pages /Kids [] /Count 0 >>",
                      3: b"<< /A [4 0 R 4 0 R] /B 4 0 R >>",
                      4: b"(shared)"}, info=3)
    doc = q.PDFDocument(data)
    info = doc.info[0]
    assert info["A"] == [b"shared", PDFObjRef(doc, 4)]
    assert info["A"][1].doc is doc and info["A"][1].resolve() == b"shared"
    assert info["B"] == b"shared"  # another top-level entry: a fresh visited set


CHAIN_HEAD = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [] /Count 0 >>",
              3: b"<< /Next 4 0 R >>"}


def shared_objects_doc():
    """Two fonts sharing one Encoding object, a form XObject that uses the page's fonts, and a
    text annotation whose Popup has the annotation as its Parent."""
    form = b"BT /F1 9 Tf (x) Tj ET"
    return build_pdf({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] "
           b"/Resources << /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /Fm0 8 0 R >> >> >>",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 7 0 R >>",
        6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding 7 0 R >>",
        7: b"<< /Type /Encoding /Differences [65 /Euro] >>",
        8: b"<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /Font << /F1 5 0 R "
           b"/F2 6 0 R >> >> /Length %d >>\nstream\n%s\nendstream" % (len(form), form),
        10: b"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Popup 11 0 R >>",
        11: b"<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /Parent 10 0 R >>",
    })


def values_of(value):
    """Every value inside `value`, itself included (a stream's attributes count as its own)."""
    out, stack = [], [value]
    while stack:
        v = stack.pop()
        out.append(v)
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
        elif isinstance(v, q.PDFStream):
            stack.extend(v.attrs.values())
    return out


def test_shared_objects_and_cycles_stay_references():
    doc = q.PDFDocument(shared_objects_doc())
    page = doc.get_page(0)
    resources = page.attrs["Resources"]
    encoding = {"Type": "Encoding", "Differences": [65, "Euro"]}
    fonts = {5: "Helvetica", 6: "Times-Roman"}
    # Where a shared object is met again in one value, it is a reference to it, bound to the
    # document; the first meeting holds the object. Nothing the file holds reads as None.
    places = {5: [], 6: [], 7: []}
    form = resources["XObject"]["Fm0"]
    assert isinstance(form, q.PDFStream)
    for name, objid in (("F1", 5), ("F2", 6)):
        places[objid] += [resources["Font"][name], form.attrs["Resources"]["Font"][name]]
    for font in [f for f in places[5] + places[6] if isinstance(f, dict)]:
        places[7].append(font["Encoding"])
    for objid, found in places.items():
        expanded = [v for v in found if isinstance(v, dict)]
        refs = [v for v in found if not isinstance(v, dict)]
        assert len(expanded) == 1, objid
        assert refs and all(r == PDFObjRef(doc, objid) and r.doc is doc for r in refs), objid
        assert all(r.resolve().keys() == expanded[0].keys() for r in refs)
    assert places[7][0] == encoding
    assert sorted(f["BaseFont"] for f in places[5] + places[6] if isinstance(f, dict)) == sorted(
        fonts.values())
    # The popup's parent closes a cycle: a reference to the annotation, which resolves to it.
    (note,) = page.annots
    assert note["Popup"]["Parent"] == PDFObjRef(doc, 10) and note["Popup"]["Parent"].doc is doc
    assert note["Popup"]["Parent"].resolve()["Subtype"].name == b"Text"
    assert page.attrs["Annots"][0]["Popup"]["Parent"] == PDFObjRef(doc, 10)
    assert None not in values_of(page.attrs) + values_of(page.annots)


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
def test_corpus_paper_fonts_keep_their_shared_encoding():
    # The fonts of a page share one Encoding object: every font has it, as the dictionary or
    # as a reference to it (26 fonts over 14 pages read None when met again).
    doc = q.PDFDocument.from_path(str(corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf"))
    refs = 0
    for page in doc.get_pages():
        for name, font in page.attrs["Resources"]["Font"].items():
            encoding = font["Encoding"]
            if isinstance(encoding, PDFObjRef):
                refs += 1
                assert encoding.doc is doc and isinstance(encoding.resolve(), dict), name
            else:
                assert isinstance(encoding, (dict, str)), name
        assert None not in values_of(page.attrs) + values_of(page.annots)
    assert refs >= 26


# The limit of values one call makes (kMaxConvertedValuesPerCall in src/core/limits.hpp); the
# largest count of a corpus file is about 6,000.
VALUES_PER_CALL = 250_000
VALUES_PER_PAGE = 1_000_000  # all of one page's `attrs` or `annots`


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
def test_corpus_page_values_stay_within_the_bound():
    for row in corpus_rows():
        try:
            doc = q.PDFDocument.from_path(str(corpus_dir() / row["file"]), row["password"])
            pages = doc.get_pages()
        except ValueError:
            continue
        assert len(values_of(doc.info)) < VALUES_PER_CALL // 10, row["file"]
        for page in pages:
            for value in (page.attrs, page.annots):
                assert len(values_of(value)) < VALUES_PER_CALL // 10, row["file"]


def test_values_of_one_call_are_bounded():
    # One field with 1,000 widgets on one page: every widget's field lists all 1,000, so each
    # annotation of `annots` (each its own value) expanded in full would make a million values.
    n = 1000
    doc = q.PDFDocument(field_widgets_page_doc(n))
    page = doc.get_page(0)
    annots = page.annots
    assert len(annots) == n
    assert len(values_of(annots)) <= VALUES_PER_PAGE + 2 * n
    # Nothing is lost: past the bound the widgets stay references, in their places.
    expanded = [a for a in annots if isinstance(a, dict)]
    assert 100 < len(expanded) < n
    assert annots[:len(expanded)] == expanded
    assert annots[len(expanded):] == [PDFObjRef(doc, 10 + i) for i in range(len(expanded), n)]
    assert annots[-1].resolve()["Parent"] == PDFObjRef(doc, 3)
    # In `attrs` the page's Annots entry holds the annotations `annots` gives, in their places.
    in_attrs = page.attrs["Annots"]
    assert len(in_attrs) == n and all(a is b for a, b in zip(in_attrs, annots))
    for i, widget in enumerate(expanded):
        assert widget["Rect"] == [i % 500, 10, i % 500 + 1, 30]
    parents = [w["Parent"] for w in expanded]
    full = [p for p in parents if isinstance(p, dict)]
    assert len(full) == len(expanded)
    assert all(p["T"] == b"name" and len(p["Kids"]) == n for p in full)


@pytest.mark.parametrize("count,pages,page_count,labels", [
    (b"-5", 2, 0, ["i", "ii"]),   # unusable: no page count, the labels as the tree has pages
    (b"7", 2, 7, ["i", "ii"]),    # as it stands, though the tree holds two pages
    (b"2", 2, 2, ["i", "ii"]),
    (b"/Two", 2, 0, []),
])
def test_page_count_is_the_tree_count_or_zero(count, pages, page_count, labels):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>",
               2: b"<< /Type /Pages /Kids [%s] /Count %s >>"
                  % (b" ".join(b"%d 0 R" % (10 + i) for i in range(pages)), count)}
    for i in range(pages):
        objects[10 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"
    doc = q.PDFDocument(build_pdf(objects))
    assert doc.page_count() == page_count
    assert len(doc.get_pages()) == pages
    assert doc.get_page_labels() == labels


@pytest.mark.parametrize("n,shape,closes", [
    (400, b"<< /Next %d 0 R /I %d >>", False),   # an Info chain longer than the nesting limit
    (3000, b"[%d 0 R %d]", False),               # arrays, the deepest chain
    (1000, b"<< /Next %d 0 R /I %d >>", True),  # the last link points back at the first
])
def test_reference_chains_convert_to_their_end(n, shape, closes):
    # References are followed without a cap on hops: every link converts, and the chain ends
    # where the file ends it: a missing object (None), or a link met before (its reference).
    objects = dict(CHAIN_HEAD)
    for i in range(4, 4 + n):
        target = 4 if closes and i == 3 + n else i + 1
        objects[i] = shape % (target, i)
    doc = q.PDFDocument(build_pdf(objects, info=3))
    info = doc.info[0]
    seen, v = [], info["Next"]
    while isinstance(v, (dict, list)):
        if isinstance(v, dict):
            seen.append(v["I"])
            v = v["Next"]
        else:
            seen.append(v[1])
            v = v[0]
    assert v == (PDFObjRef(doc, 4) if closes else None) and seen == list(range(4, 4 + n))


def test_direct_nesting_past_the_limit_ends_with_none():
    # Nesting inside one object is bounded by the parser (512 levels) and the conversion keeps
    # its limit for it: each fetched object starts afresh, so two deep objects chained by a
    # reference convert whole.
    deep = b"[" * 500 + b"5 0 R" + b"]" * 500
    objects = dict(CHAIN_HEAD)
    objects[3] = b"<< /Next 4 0 R >>"
    objects[4] = deep
    objects[5] = b"[" * 500 + b"(end)" + b"]" * 500
    v = q.PDFDocument(build_pdf(objects, info=3)).info[0]["Next"]
    depth = 0
    while isinstance(v, list):
        v, depth = v[0], depth + 1
    assert v == b"end" and depth == 1000


def test_document_freed_after_del():
    data = simple_doc(b"/Resources << /Font << /F1 4 0 R >> >>", {4: b"<< /Type /Font >>"})
    doc = q.PDFDocument(data)
    page = doc.get_page(0)
    held = [doc.getobj(3), doc.getobj(2), page.resources, page.attrs]
    assert isinstance(held[0]["Parent"], PDFObjRef)
    ref = weakref.ref(doc)
    del doc, page, held
    gc.collect()
    assert ref() is None


def test_pdf_stream():
    raw = zlib.compress(b"BT /F1 12 Tf (Hi) Tj ET")
    attrs = {"Filter": "FlateDecode", "Length": len(raw)}
    s = q.PDFStream(attrs, raw)
    assert s.attrs is attrs and s.get_data() == raw and s.decipher is None
    doc = q.PDFDocument(simple_doc())
    assert q.PDFStream(attrs, raw, doc).get_data() == b"BT /F1 12 Tf (Hi) Tj ET"
    assert repr(q.PDFStream({}, "é")) == "PDFStream(2 bytes)"
    with pytest.raises(TypeError, match="^rawdata must be bytes or str$"):
        q.PDFStream({}, bytearray(b"x"))
    with pytest.raises(TypeError):
        q.PDFStream({"K": object()}, b"")
    with pytest.raises(TypeError):
        q.PDFStream([], b"")
    with pytest.raises(TypeError):
        q.PDFStream({}, b"", doc=5).get_data()
    # Conversion takes the library stream, not the changed Python dict.
    attrs["Filter"] = "Nothing"
    inner = q.PDFStream({"S": s}, b"")
    assert inner.attrs["S"] is s


@pytest.mark.parametrize("value,widths", [
    ([1, [2 ** 70]], {1: float(2 ** 70)}),   # past 64 bits: a real
    ([1, [True]], {}),                       # a boolean, not the number 1
    ([1, (5, 6.5)], {1: 5.0, 2: 6.5}),       # a tuple is an array
    ([1, 2, 7], {1: 7.0, 2: 7.0}),
    ([1, [None]], {}),
    ([1, [b"7"]], {}),                       # a string
    ([1, ["7"]], {}),                        # a name
])
def test_python_values_convert(value, widths):
    # get_widths reads its argument through the Python-to-PDF conversion: what each value
    # became shows in the widths.
    assert q.get_widths(value) == widths


@pytest.mark.parametrize("filters,data", [
    ("AHx", b"0A"),                     # str: a name
    (q.LIT("AHx"), b"0A"),
    (VexLiteral(b"AHx"), b"0A"),
    (["AHx"], b"0A"),                   # list and tuple: arrays
    (("AHx",), b"0A"),
    (["AHx", "AHx"], b"\n"),
    (b"AHx", b"3041>"),                # bytes: a string, no filter
    (None, b"3041>"),
    ({"k": [1]}, b"3041>"),
    (bytearray(b"\x01"), b"3041>"),    # a sequence of ints, not bytes
    (True, b"3041>"),
    (2 ** 70, b"3041>"),
])
def test_python_values_convert_in_streams(filters, data):
    # A stream's attributes convert the same way; /Filter shows names and arrays.
    doc = q.PDFDocument(simple_doc())
    s = q.PDFStream({"Filter": filters, "V": [1, 2, 2 ** 70, True, None, b"abc", "Name",
                                              ("t", 1.5), {"k": [1]}, bytearray(b"\x01"),
                                              q.LIT("L"), VexLiteral(b"V")]}, b"3041>", doc)
    assert s.get_data() == data


def test_python_values_refused():
    lst = []
    lst.append(lst)
    deep = []
    for _ in range(5000):
        deep = [deep]
    for bad, text in [(object(), "^unsupported PDF object type$"), (lst, "nesting"),
                      (deep, "nesting"), ("\udc80", "UTF-8"), ({1: 2}, "str")]:
        with pytest.raises(TypeError, match=text):
            q.PDFStream({"V": bad}, b"")
