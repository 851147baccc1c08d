"""What pages share of their `attrs` and `annots` is one Python object on every live page that
reaches it, and the document keeps none of it once nothing else holds it; each annotation that
`annots` gives is itself an item of attrs["Annots"]; /Rotate read through references, a null one
counting as absent."""
import csv
import gc
import sys

import pytest

import _quarnel as q
from _paths import FIXTURES, corpus_dir, corpus_missing_reason
from vexolith.pdftypes import PDFObjRef

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf  # noqa: E402

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
CORPUS = corpus_dir()
SKIP_CORPUS = corpus_missing_reason()


def tree(kids, extra=b""):
    return b"<< /Type /Pages /Kids [%s] /Count %d %s >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids), extra)


def link(i):
    return b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 %d] /A << /S /URI /URI (u%d) >> >>" % (i, i)


# Objects 10..14 are five links; object 20 is an array of them.
LINKS = {10 + i: link(i) for i in range(5)}
LINK_REFS = b" ".join(b"%d 0 R" % (10 + i) for i in range(5))


@pytest.mark.parametrize("annots", [b"20 0 R", b"[" + LINK_REFS + b"]"],
                         ids=["one array by reference", "an array a page"])
def test_pages_listing_the_same_annotations_share_them(annots):
    objects = {1: CATALOG, 2: tree([4, 5, 6], b"/MediaBox [0 0 100 100]"), 20: b"[" + LINK_REFS + b"]",
               **LINKS}
    for page in (4, 5, 6):
        objects[page] = b"<< /Type /Page /Parent 2 0 R /Annots %s >>" % annots
    doc = q.PDFDocument(build_pdf(objects))
    pages = doc.get_pages()
    lists = [p.annots for p in pages]
    assert [a["A"]["URI"] for a in lists[0]] == [b"u%d" % i for i in range(5)]
    for other in lists[1:]:
        assert other is not lists[0]  # each page's own list ...
        assert all(a is b for a, b in zip(other, lists[0]))  # ... of the same annotations
    # One object: an edit through one page shows on the others, and on a page made later.
    lists[0][2]["Mine"] = 1
    assert pages[2].annots[2]["Mine"] == 1
    assert doc.get_page(1).annots[2] is lists[0][2]
    # The page's attrs hold the same annotations, resolved as before.
    assert pages[0].attrs["Annots"][0]["A"]["URI"] == b"u0"


def test_direct_annotations_of_a_shared_array_are_shared_and_a_page_own_are_not():
    direct = b"<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (note) >>"
    objects = {1: CATALOG, 2: tree([4, 5, 6], b"/MediaBox [0 0 100 100]"), 20: b"[%s]" % direct,
               4: b"<< /Type /Page /Parent 2 0 R /Annots 20 0 R >>",
               5: b"<< /Type /Page /Parent 2 0 R /Annots 20 0 R >>",
               6: b"<< /Type /Page /Parent 2 0 R /Annots [%s] >>" % direct}
    p4, p5, p6 = q.PDFDocument(build_pdf(objects)).get_pages()
    assert p4.annots[0] is p5.annots[0]
    assert p6.annots[0] == p4.annots[0] and p6.annots[0] is not p4.annots[0]


def test_attrs_entries_named_by_reference_or_inherited_are_shared():
    objects = {
        1: CATALOG,
        2: tree([4, 5, 6], b"/MediaBox 7 0 R /CropBox [0 0 50 50] /Rotate 90"),
        3: b"<< /S /Transparency /Numbers [1 2 3] >>",
        4: b"<< /Type /Page /Parent 2 0 R /Group 3 0 R /Thumb 8 0 R >>",
        5: b"<< /Type /Page /Parent 2 0 R /Group 3 0 R /Thumb 8 0 R >>",
        6: b"<< /Type /Page /Parent 2 0 R /Group << /S /Transparency /Numbers [1 2 3] >> "
           b"/CropBox [0 0 50 50] >>",
        7: b"[0 0 100 100]",
        8: b"<< /Width 1 >>",
    }
    p4, p5, p6 = q.PDFDocument(build_pdf(objects)).get_pages()
    a4, a5, a6 = p4.attrs, p5.attrs, p6.attrs
    assert list(a4) == ["CropBox", "Group", "MediaBox", "Parent", "Rotate", "Thumb", "Type"]
    for key in ("Group", "Thumb", "MediaBox", "CropBox"):
        assert a4[key] is a5[key], key
    assert a4["Group"] == {"S": "Transparency", "Numbers": [1, 2, 3]}
    assert a4["MediaBox"] == [0, 0, 100, 100]
    # A page's own direct values stay its own.
    assert a6["Group"] == a4["Group"] and a6["Group"] is not a4["Group"]
    assert a6["CropBox"] is not a4["CropBox"]
    # The page's parent stays a reference on every page, shared or not.
    assert isinstance(a4["Parent"], PDFObjRef) and a4["Parent"].objid == 2


def own_resources_book(pages, numbers):
    """Each page names a /Resources of its own holding `numbers` numbers, and one shared /Group."""
    objects = {1: CATALOG, 2: tree([100 + i for i in range(pages)], b"/MediaBox [0 0 10 10]"),
               3: b"<< /S /Transparency >>"}
    for i in range(pages):
        objects[100 + i] = b"<< /Type /Page /Parent 2 0 R /Resources %d 0 R /Group 3 0 R >>" % (
            1000 + i)
        objects[1000 + i] = b"<< /Big [%s] >>" % b" ".join(b"%d" % (1000 + j) for j in range(numbers))
    return build_pdf(objects)


def held_blocks(doc, read):
    gc.collect()
    before = sys.getallocatedblocks()
    read(doc)
    gc.collect()
    return sys.getallocatedblocks() - before


def each_page_temporary(doc):
    for i in range(len(doc.get_pages())):
        doc.get_page(i).attrs
        doc.get_page(i).resources


def each_page_value_kept_past_its_page(doc):
    # The page goes first, its value a moment later: the document cannot see the value go.
    for i in range(len(doc.get_pages())):
        value = doc.get_page(i).attrs
        res = doc.get_page(i).resources
    del value, res


def every_page_at_once_then_dropped(doc):
    pages = doc.get_pages()
    values = [(p.attrs, p.resources) for p in pages]
    del pages, values


@pytest.mark.parametrize("read", [each_page_temporary, each_page_value_kept_past_its_page,
                                  every_page_at_once_then_dropped])
def test_the_document_keeps_no_value_that_nothing_else_holds(read):
    # 40 pages of 20,000 numbers each: a page's values alone are some 20,000 blocks.
    doc = q.PDFDocument(own_resources_book(40, 20_000))
    doc.get_pages()[0].attrs  # the first use imports what values are made of
    assert held_blocks(doc, read) < 5_000


def test_pages_alive_together_share_and_a_later_page_gets_equal_values():
    doc = q.PDFDocument(own_resources_book(3, 10))
    a, b = doc.get_page(0), doc.get_page(1)
    assert a.attrs["Group"] is b.attrs["Group"]
    group = a.attrs["Group"]
    del a, b
    gc.collect()
    later = doc.get_page(2).attrs["Group"]
    assert later == group


def rotate_doc(page_rotate, node_rotate=None, extra=None):
    node = b"/MediaBox [0 0 300 200]" + (b" /Rotate " + node_rotate if node_rotate else b"")
    page = b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>%s >>" % (
        b" /Rotate " + page_rotate if page_rotate is not None else b"")
    objects = {1: CATALOG, 2: tree([3], node), 3: page,
               4: b"<< /Length 33 >>\nstream\nBT /F1 12 Tf 20 20 Td (A) Tj ET\nendstream",
               5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               **(extra or {})}
    return build_pdf(objects)


ROTATIONS = {
    # page's own /Rotate, the node's /Rotate, extra objects: expected rotation
    "own by reference": (b"6 0 R", None, {6: b"90"}, 90),
    "own through two references": (b"6 0 R", None, {6: b"7 0 R", 7: b"90"}, 90),
    "inherited by reference": (None, b"6 0 R", {6: b"90"}, 90),
    "own null under the node's": (b"null", b"90", None, 90),
    "own reference to null under the node's": (b"6 0 R", b"90", {6: b"null"}, 90),
    "own reference to nothing under the node's": (b"9 0 R", b"90", None, 90),
    "own negative": (b"-450", None, None, 270),
    "own not an integer": (b"90.0", b"180", None, 0),
    "own zero over the node's": (b"0", b"90", None, 0),
}


@pytest.mark.parametrize("case", list(ROTATIONS))
def test_rotate_is_read_through_references_and_null_is_absent(case):
    page_rotate, node_rotate, extra, expected = ROTATIONS[case]
    data = rotate_doc(page_rotate, node_rotate, extra)
    (page,) = q.PDFDocument(data).get_pages()
    assert page.rotate == expected
    (layout,) = q.extract_pages(data)
    size = (layout.width, layout.height)
    assert size == ((200, 300) if expected in (90, 270) else (300, 200))


# /Annots in every form: objects 10..14 are links; 30 a text note whose popup is 31, which the
# arrays list too; 40 a direct link; 9999 is missing.
NOTE_WITH_POPUP = {30: b"<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /Popup 31 0 R >>",
                   31: b"<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /Parent 30 0 R >>"}
DIRECT = link(40)
ANNOTS_FORMS = {
    "a reference to an array of references": (b"20 0 R", b"[" + LINK_REFS + b" 30 0 R 31 0 R]"),
    "an array of references": (b"[" + LINK_REFS + b" 30 0 R 31 0 R]", None),
    "a reference to an array of direct items": (b"20 0 R", b"[%s %s]" % (DIRECT, DIRECT)),
    "an array of direct items": (b"[%s %s]" % (DIRECT, DIRECT), None),
    "items of every kind, one met twice": (b"20 0 R", b"[10 0 R %s 9999 0 R 7 30 0 R 10 0 R 31 0 R]" % DIRECT),
}


@pytest.mark.parametrize("annots_first", [True, False], ids=["annots first", "attrs first"])
@pytest.mark.parametrize("form", list(ANNOTS_FORMS))
def test_each_annotation_is_an_item_of_attrs_annots(form, annots_first):
    annots, array = ANNOTS_FORMS[form]
    objects = {1: CATALOG, 2: tree([4, 5], b"/MediaBox [0 0 100 100]"), **LINKS, **NOTE_WITH_POPUP}
    if array is not None:
        objects[20] = array
    for page in (4, 5):
        objects[page] = b"<< /Type /Page /Parent 2 0 R /Annots %s /Rotate 0 >>" % annots
    doc = q.PDFDocument(build_pdf(objects))
    for page in doc.get_pages():
        if annots_first:
            given, attrs = page.annots, page.attrs
        else:
            attrs, given = page.attrs, page.annots
        entry = attrs["Annots"]
        assert isinstance(entry, list)
        # Item for item, the objects `annots` gives, in place; what it leaves out stays.
        present = [a for a in entry if a is not None]
        assert len(present) == len(given) and all(a is b for a, b in zip(present, given))
        assert not any(isinstance(a, PDFObjRef) for a in entry)
        assert attrs["Rotate"] == 0 and isinstance(attrs["Parent"], PDFObjRef)
    if form == "items of every kind, one met twice":
        (entry, given) = (page.attrs["Annots"], page.annots)
        assert entry[2] is None and entry[3] == 7
        assert entry[0] is entry[5]  # the link listed twice is one object
        # The popup its parent names, listed too: the object `annots` gives, not a reference.
        assert entry[6] is given[-1] and entry[6]["Subtype"] == "Popup"
        assert entry[4]["Popup"]["Subtype"] == "Popup"


def test_pages_naming_one_array_share_attrs_annots_with_their_annotations():
    objects = {1: CATALOG, 2: tree([4, 5, 6], b"/MediaBox [0 0 100 100]"), 20: b"[" + LINK_REFS + b"]",
               **LINKS}
    for page in (4, 5, 6):
        objects[page] = b"<< /Type /Page /Parent 2 0 R /Annots 20 0 R >>"
    pages = q.PDFDocument(build_pdf(objects)).get_pages()
    entries = [p.attrs["Annots"] for p in pages]
    # One list, as every entry given by reference, whose items are every page's annotations.
    assert entries[1] is entries[0] and entries[2] is entries[0]
    assert all(a is b for p in pages for a, b in zip(p.annots, entries[0]))


def real_files():
    """(path, password) of every committed fixture and, when present, every corpus file."""
    files = [(path, "") for path in sorted(FIXTURES.rglob("*.pdf"))]
    if SKIP_CORPUS is None:
        with open(CORPUS / "MANIFEST.tsv", newline="", encoding="utf-8") as f:
            files += [(CORPUS / row["file"], row["password"])
                      for row in csv.DictReader(f, delimiter="\t")]
    return files


def test_every_annotation_of_the_real_files_is_an_item_of_attrs_annots():
    checked = 0
    for path, password in real_files():
        try:
            pages = q.PDFDocument(path.read_bytes(), password=password).get_pages()
        except ValueError:
            continue  # a file kept for its failure, or encrypted with a password not given
        for page in pages:
            given = page.annots
            if not given:
                continue
            items = {id(a) for a in page.attrs["Annots"]}
            assert all(id(a) in items for a in given), (path.name, page.pageid)
            checked += len(given)
    assert checked >= 3


@pytest.mark.parametrize("written", ["numbers", "with a reference"])
def test_a_width_array_of_thousands_of_items_holds_each_integer_once(written):
    # 20,000 widths of 500 values: an object for each item would cost four times the list.
    widths = b" ".join(b"%d" % (250 + i % 500) for i in range(20000))
    if written == "with a reference":
        widths += b" 9 0 R"  # read item by item rather than as numbers
    objects = {1: CATALOG, 2: tree([3]),
               3: b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R >> >> >>",
               4: b"<< /Type /Font /Subtype /Type1 /BaseFont /X /Widths [%s] >>" % widths,
               9: b"7"}
    doc = q.PDFDocument(build_pdf(objects))
    got = doc.get_pages()[0].attrs["Resources"]["Font"]["F1"]["Widths"][:20000]
    assert got == [250 + i % 500 for i in range(20000)]
    assert len({id(w) for w in got}) == 500
