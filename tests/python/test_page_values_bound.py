"""Every value a page makes counts against the page's bound, by whichever road it is reached: an
entry of `attrs` given directly, by reference or by a page-tree node, an annotation given by
reference, directly in the page's array or directly in an array the page names by reference
(written plainly or in an object stream), and attrs["Annots"]. Past the bound a value shared
with other pages converts for the page alone and its references stay PDFObjRefs, so a page whose
units each reach one large object makes as many copies of it as its bound holds, not one a
unit."""
import subprocess
import sys

import pytest

import _quarnel as q
from _paths import FIXTURES
from vexolith.pdftypes import PDFObjRef

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf  # noqa: E402

BOUND = 250_000     # the values one object given by reference may expand to
PAGE = 1_000_000    # the values all of one page's `attrs` (or `annots`) may make
BIG = 130_000       # empty arrays in object 5: one fits in an object's bound, two do not
COPIES = PAGE // BIG + 1  # copies a page makes before its bound is spent
UNITS = 12
CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
NOTE = b"<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Big 5 0 R >>"


def doc(page, extra=None, node=b"", catalog=CATALOG):
    objects = {1: catalog, 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] %s >>" % node,
               3: b"<< /Type /Page /Parent 2 0 R %s >>" % page,
               5: b"[" + b"[]" * BIG + b"]", **(extra or {})}
    return build_pdf(objects)


def refs(first, n=UNITS):
    return b" ".join(b"%d 0 R" % (first + i) for i in range(n))


NOTES = {100 + i: NOTE for i in range(UNITS)}
HOLDERS = {100 + i: b"<< /Big 5 0 R >>" for i in range(UNITS)}
# Own entries that each reach the large object, so that the page's bound is spent before the
# entries that follow them in key order.
SPENT = b" ".join(b"/A%d %d 0 R" % (i, 20 + i) for i in range(COPIES))
SPENDERS = {20 + i: b"<< /Big 5 0 R >>" for i in range(COPIES)}

ROADS = {
    # name: (file, what is read)
    "annots: direct items of an array by reference":
        (doc(b"/Annots 7 0 R", {7: b"[" + NOTE * UNITS + b"]"}), "annots"),
    "annots: items by reference":
        (doc(b"/Annots 7 0 R", {7: b"[" + refs(100) + b"]", **NOTES}), "annots"),
    "annots: direct items of the page's array":
        (doc(b"/Annots [" + NOTE * UNITS + b"]"), "annots"),
    "attrs: the annotations of an array by reference":
        (doc(b"/Annots 7 0 R", {7: b"[" + NOTE * UNITS + b"]"}), "attrs"),
    "attrs: entries by reference":
        (doc(b" ".join(b"/K%d %d 0 R" % (i, 100 + i) for i in range(UNITS)), HOLDERS), "attrs"),
    "attrs: direct entries":
        (doc(b" ".join(b"/K%d << /Big 5 0 R >>" % i for i in range(UNITS))), "attrs"),
    "attrs: a node's value past the bound":
        (doc(SPENT, SPENDERS, node=b"/CropBox [5 0 R] /Rotate [5 0 R]"), "attrs"),
    "attrs: the catalog's value past the bound":
        (doc(SPENT, SPENDERS, catalog=b"<< /Type /Catalog /Pages 2 0 R /CropBox [5 0 R] >>"),
         "attrs"),
}


def carrying(value):
    """How many times the large array was made in `value`, how many values it made, and how
    many references to it (or to what reaches it) stayed references."""
    copies = made = refs = 0
    objects = set()
    stack = [value]
    while stack:
        v = stack.pop()
        made += 1
        refs += isinstance(v, PDFObjRef) and v.objid != 2
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            if len(v) == BIG and not any(v):
                copies += 1
                made += BIG
                objects.add(id(v))
            else:
                stack.extend(v)
    # Every unit reaching the large object whole holds one value of it.
    assert len(objects) <= 1
    return copies, made, refs


def objstm(data, tmp_path):
    src, out = tmp_path / "plain.pdf", tmp_path / "packed.pdf"
    src.write_bytes(data)
    subprocess.run(["qpdf", "--object-streams=generate", str(src), str(out)], check=True)
    return out.read_bytes()


@pytest.mark.parametrize("road", list(ROADS))
@pytest.mark.parametrize("packed", [False, True], ids=["plain", "object stream"])
def test_each_road_counts_against_the_page_bound(road, packed, tmp_path):
    data, name = ROADS[road]
    if packed:
        data = objstm(data, tmp_path)
    page = q.PDFDocument(data).get_page(0)
    value = getattr(page, name)
    copies, made, refs = carrying(value)
    assert 1 <= copies <= COPIES
    assert made <= PAGE + BIG + 100 * UNITS
    # The units past the bound keep their references.
    assert refs >= 1


def test_pages_sharing_an_array_each_get_their_bound():
    # Two pages naming the same array: the second reads the first's shared units while they
    # fit its bound, then converts its own, as the first did.
    data = build_pdf({1: CATALOG, 2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      3: b"<< /Type /Page /Parent 2 0 R /Annots 7 0 R >>",
                      4: b"<< /Type /Page /Parent 2 0 R /Annots 7 0 R >>",
                      5: b"[" + b"[]" * BIG + b"]", 7: b"[" + NOTE * UNITS + b"]"})
    a, b = q.PDFDocument(data).get_pages()
    first, second = a.annots, b.annots
    assert [carrying(x)[0] for x in first] == [carrying(x)[0] for x in second]
    assert first[0] is second[0] and first[1] is second[1]
    assert carrying(first)[0] == COPIES
    assert first[-1] == second[-1] and first[-1] is not second[-1]
    assert first[-1]["Big"].objid == 5
