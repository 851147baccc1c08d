"""Resource dictionaries that many pages or many forms share: the results of every road, the
font limit that counts the fonts a page uses, and pages that share one `resources` dict."""
import hashlib
import subprocess
import sys

import pytest

import _quarnel as q
from _paths import FIXTURES
from vexolith.pdftypes import PDFObjRef

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import (build_pdf, inherited_big_resources_doc, many_fonts_page_doc,  # noqa: E402
                      shared_fonts_doc, shared_forms_page_doc, shared_images_doc)


def chars_of(item):
    if isinstance(item, q.LTChar):
        yield item
    elif hasattr(item, "__iter__"):
        for child in item:
            yield from chars_of(child)


def test_forms_sharing_the_page_dictionary_each_draw_their_text():
    forms = 120
    data = shared_forms_page_doc(forms)
    # Text inside forms stays in its figures, so the page reads as one run of characters.
    assert q.extract_text(data) == "".join("f%d" % i for i in range(forms)) + "\f"
    (page,) = q.extract_pages(data)
    figures = [item for item in page if isinstance(item, q.LTFigure)]
    assert [f.name for f in figures] == ["Fm%d" % i for i in range(forms)]
    for i, figure in enumerate(figures):
        chars = list(chars_of(figure))
        assert "".join(c.get_text() for c in chars) == "f%d" % i
        assert {c.fontname for c in chars} == {"Helvetica"}
        # Placed where the page's matrix put the form.
        assert figure.bbox[0] == pytest.approx(20 + 60 * (i % 9))
    assert len(list(page)) == forms


IMAGE_BOOKS = {"one dictionary": {}, "one a page": {"shared": False},
               "inherited from the tree": {"inherited": True}}


@pytest.mark.parametrize("book", list(IMAGE_BOOKS))
def test_pages_sharing_one_dictionary_of_images(tmp_path, book):
    pages = 40
    data = shared_images_doc(pages, **IMAGE_BOOKS[book])
    assert q.extract_text(data) == "".join("Page %d\n\n\f" % i for i in range(pages))
    laid_out = q.extract_pages_with_images(data, str(tmp_path))
    assert len(laid_out) == pages
    for i, page in enumerate(laid_out):
        images = [item for figure in page if isinstance(figure, q.LTFigure)
                  for item in figure if isinstance(item, q.LTImage)]
        assert [im.name for im in images] == ["Im%d" % i]
        assert images[0].srcsize == (2, 2)
    # One file an image, each with the image's own first sample.
    written = sorted(tmp_path.iterdir())
    assert len(written) == pages
    firsts = set()
    for path in written:
        text = path.read_bytes()
        assert text.startswith(b"P5") or path.suffix in {".bmp", ".png", ".bin"}
        firsts.add(hashlib.sha256(text).hexdigest())
    assert len(firsts) == pages


@pytest.mark.parametrize("shared", [True, False], ids=["one dictionary", "one a page"])
def test_pages_sharing_one_dictionary_of_fonts_use_their_own_font(shared):
    pages = 30
    data = shared_fonts_doc(pages, shared=shared)
    assert q.extract_text(data) == "".join("Page %d\n\n\f" % i for i in range(pages))
    bases = ["Helvetica", "Times-Roman", "Courier"]
    for i, page in enumerate(q.extract_pages(data)):
        assert {c.fontname for c in chars_of(page)} == {bases[i % 3]}


def test_a_font_listed_past_the_limit_is_found_when_the_page_uses_it():
    # 5,000 fonts: /F999 is the last of them in the dictionary's order, far past the 4,096 fonts
    # one page may take from one dictionary, yet the only one this page uses.
    data = many_fonts_page_doc(5000, 999)
    (page,) = q.extract_pages(data)
    chars = list(chars_of(page))
    assert "".join(c.get_text() for c in chars) == "Font 999"
    assert {c.fontname for c in chars} == {"Helvetica"}
    # Helvetica's own widths, not the default of a font left out.
    assert chars[0].width == pytest.approx(12 * 0.611)


def test_pages_sharing_a_dictionary_share_one_resources_dict():
    pages = 5
    doc = q.PDFDocument(shared_images_doc(pages))
    first, *others = doc.get_pages()
    res = first.resources
    assert sorted(res["XObject"]) == sorted("Im%d" % i for i in range(pages))
    assert all(p.resources is res for p in others)
    # One dict: a change made through one page shows on the others, and pages made later find it.
    res["Mine"] = 1
    assert others[-1].resources["Mine"] == 1
    assert doc.get_page(2).resources is res
    assert doc.get_pages()[0].resources is res

    own = q.PDFDocument(shared_images_doc(pages, shared=False)).get_pages()
    dicts = [p.resources for p in own]
    assert len({id(d) for d in dicts}) == pages
    assert [sorted(d["XObject"]) for d in dicts] == [["Im%d" % i] for i in range(pages)]


def test_pages_inheriting_one_dictionary_share_its_dicts():
    pages = 25
    doc = q.PDFDocument(shared_images_doc(pages, inherited=True))
    first, *others = doc.get_pages()
    res = first.resources
    assert sorted(res["XObject"]) == sorted("Im%d" % i for i in range(pages))
    # Through intermediate nodes, on a later walk and from the page index alike.
    assert all(p.resources is res for p in others)
    assert doc.get_pages()[-1].resources is res
    assert doc.get_page(13).resources is res
    # attrs: the inherited keys in their place, and one "Resources" dict, not the resources one.
    attrs = first.attrs
    assert list(attrs) == ["Contents", "MediaBox", "Parent", "Resources", "Type"]
    shared = attrs["Resources"]
    assert shared is not res
    assert all(p.attrs["Resources"] is shared for p in others)
    assert doc.get_page(7).attrs["Resources"] is shared
    assert sorted(shared["XObject"]) == sorted(res["XObject"])
    # Resolved where resources keeps references.
    assert isinstance(shared["XObject"]["Im3"], q.PDFStream)
    assert not isinstance(res["XObject"]["Im3"], q.PDFStream)
    shared["Mine"] = 1
    assert others[4].attrs["Resources"]["Mine"] == 1
    assert "Mine" not in res
    # A change in Python changes no extraction.
    res["XObject"].clear()
    shared.clear()
    layout = q.process_page(doc, others[2])
    assert [im.name for fig in layout if isinstance(fig, q.LTFigure)
            for im in fig if isinstance(im, q.LTImage)] == ["Im3"]


def test_inheritance_keys_a_node_apart_from_a_reference_to_it():
    # Page 5 names the root node itself as its resources; page 4 inherits the node's own
    # dictionary; page 6 has one of its own, written in place.
    data = build_pdf({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R] /Count 4 /MediaBox [0 0 200 200] "
           b"/Resources << /Font << /F1 3 0 R >> >> >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: b"<< /Type /Page /Parent 2 0 R >>",
        5: b"<< /Type /Page /Parent 2 0 R /Resources 2 0 R >>",
        6: b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> >>",
        7: b"<< /Type /Page /Parent 2 0 R >>",
    })
    doc = q.PDFDocument(data)
    p4, p5, p6, p7 = doc.get_pages()
    assert p4.resources is p7.resources
    assert list(p4.resources) == ["Font"]
    assert p5.resources is not p4.resources and "Kids" in p5.resources
    assert p6.resources is not p4.resources and p6.resources == p4.resources
    assert p6.attrs["Resources"] is not p4.attrs["Resources"]
    assert p4.attrs["Resources"] is p7.attrs["Resources"]
    # A reference to a page-tree node stays a reference, as before.
    assert isinstance(p5.attrs["Resources"], PDFObjRef)


def test_a_shared_resources_entry_charges_each_page_what_it_made():
    # A dictionary of about 999,000 values leaves a page's bound (1,000,000 values) about 1,000
    # values for the entries after it: "Zz" lists 2,000 references, of which about 500 are then
    # resolved (two values each). The shared entry must leave the same to each page as a copy
    # of it would.
    numbers = 999_000
    big = b"<< /Big [%s] >>" % b" ".join(b"1" for _ in range(numbers))
    refs = b"[%s]" % b" ".join(b"%d 0 R" % (100 + i) for i in range(2000))
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
        3: big,
        4: b"<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Zz %s >>" % refs,
        5: b"<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Zz %s >>" % refs,
        6: b"<< /Type /Page /Parent 2 0 R /Resources %s /Zz %s >>" % (big, refs),
    }
    objects.update({100 + i: b"<< /N %d >>" % i for i in range(2000)})
    pages = q.PDFDocument(build_pdf(objects)).get_pages()

    def resolved(page):
        return sum(isinstance(v, dict) for v in page.attrs["Zz"])

    counts = [resolved(p) for p in pages]
    assert counts[0] == counts[1] == counts[2]
    assert 200 < counts[0] < 800
    assert pages[0].attrs["Resources"] is pages[1].attrs["Resources"]
    assert len(pages[0].attrs["Resources"]["Big"]) == numbers


def test_inherited_values_are_held_once():
    # 300 pages inheriting a dictionary of 100,000 numbers from the root node: the pages share
    # one dictionary and one converted value, so every page's attrs costs the values of one copy.
    pages = 300
    data = inherited_big_resources_doc(pages, 100_000)
    doc = q.PDFDocument(data)
    listed = doc.get_pages()
    assert len({id(p.resources) for p in listed}) == 1
    assert len({id(p.attrs["Resources"]) for p in listed}) == 1
    assert len(listed[0].attrs["Resources"]["Big"]) == 100_000
    assert q.extract_text(data) == "".join("Page %d\n\n\f" % i for i in range(pages))


def test_a_page_without_resources_has_an_empty_dict_of_its_own():
    from make_pdf import simple_doc
    doc = q.PDFDocument(simple_doc())
    a = doc.get_pages()[0].resources
    b = doc.get_pages()[0].resources
    assert a == {} and b == {}
    a["x"] = 1
    assert b == {}


NOMEMORY_CHILD = r"""
import sys
sys.path.insert(0, sys.argv[1])
import _testcapi
import _quarnel as q
from make_pdf import linked_pages_doc, shared_images_doc
name, first = sys.argv[2], int(sys.argv[3])
# 50 links on the page, or 50 images in its resources.
data = shared_images_doc(50) if name == "resources" else linked_pages_doc(3, 50)
doc = q.PDFDocument(data)
full = {"annots": len(doc.get_page(0).annots), "attrs": len(doc.get_page(0).attrs),
        "resources": len(doc.get_page(0).resources)}
outcomes = []
for n in range(first, first + 40):
    # A document of its own: pages sharing one resource dictionary share its dict.
    page = q.PDFDocument(data).get_page(0)
    try:
        _testcapi.set_nomemory(n, n + 1)
        try:
            value = getattr(page, name)
        finally:
            _testcapi.remove_mem_hooks()
        got = "full" if len(value) == full[name] else "short %d" % len(value)
    except MemoryError:
        got = "MemoryError"
    except BaseException as e:
        got = "%s: %s" % (type(e).__name__, e)
    again = getattr(page, name)
    outcomes.append("%s/%s" % (got, "full" if len(again) == full[name] else "short"))
print("\n".join(outcomes))
"""


@pytest.mark.parametrize("name", ["annots", "attrs", "resources"])
def test_a_failed_allocation_raises_and_stores_nothing(name):
    # One allocation made to fail at each of 120 places of one access: the access gives the
    # full value or raises MemoryError, and the next access gives the full value.
    seen = set()
    for first in (0, 40, 80):
        out = subprocess.run([sys.executable, "-c", NOMEMORY_CHILD, str(FIXTURES / "document"),
                              name, str(first)], capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr[-2000:]
        seen.update(out.stdout.split())
    assert seen <= {"full/full", "MemoryError/full"}, seen
    assert "MemoryError/full" in seen


def test_page_values_raise_when_the_object_types_cannot_be_imported():
    code = r"""
import sys
sys.path.insert(0, sys.argv[1])
import _quarnel as q
from make_pdf import linked_pages_doc, shared_images_doc
pages = {"attrs": q.PDFDocument(shared_images_doc(2)).get_page(0),
         "resources": q.PDFDocument(shared_images_doc(2)).get_page(0),
         "annots": q.PDFDocument(linked_pages_doc(2, 3)).get_page(0)}
import vexolith.pdftypes as saved
for name, page in pages.items():
    sys.modules["vexolith.pdftypes"] = None
    try:
        print(name, "value", len(getattr(page, name)))
    except ImportError:
        print(name, "ImportError")
    # Nothing was stored: once the module imports again, the page has its value.
    sys.modules["vexolith.pdftypes"] = saved
    print(name, "then", len(getattr(page, name)))
"""
    out = subprocess.run([sys.executable, "-c", code, str(FIXTURES / "document")],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split("\n")[:-1] == [
        "attrs ImportError", "attrs then 5", "resources ImportError", "resources then 2",
        "annots ImportError", "annots then 4"]
