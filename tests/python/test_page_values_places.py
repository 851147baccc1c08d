"""What many pages reach costs once. An object given by reference is one Python object for all
the live pages of a document, wherever its reference is written: an entry of `attrs`, inside a
dictionary or an array written in place, inside another object given by reference; inside one
entry a reference met again still stays a PDFObjRef, exactly as before. A page's label is
written out when it is read, so that the page roads hold no text of labels nobody read. The
files too large for the old costs are read in a child whose address space is limited to what it
holds plus 256 MiB."""
import subprocess
import sys

import pytest

import _quarnel as q
from _sanitizers import UNDER_ASAN
from _failalloc import environment as failalloc_environment, missing_reason
from _object_trees import plain, ref
from _paths import FIXTURES
from vexolith.pdftypes import PDFObjRef

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf, type0_font, widths  # noqa: E402

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"


def book(pages, extra_objects=(), node=b"/MediaBox [0 0 100 100]", catalog=CATALOG):
    """Pages 100.. with the given bodies' extra entries, under node 2."""
    kids = b" ".join(b"%d 0 R" % (100 + i) for i in range(len(pages)))
    objects = {1: catalog,
               2: b"<< /Type /Pages /Kids [%s] /Count %d %s >>" % (kids, len(pages), node)}
    for i, entries in enumerate(pages):
        objects[100 + i] = b"<< /Type /Page /Parent 2 0 R %s >>" % entries
    objects.update(dict(extra_objects))
    return build_pdf(objects)


FONTS = b"<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 4 0 R >>"
FONT2 = b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"


def test_an_object_by_reference_is_one_object_wherever_its_reference_is_written():
    # Object 3 (which names object 4 in turn) named at the top of an entry, inside an in-place
    # dictionary, inside an array, and inside another object given by reference.
    data = book([b"/Resources << /Font 3 0 R >>", b"/Resources << /Font 3 0 R >>",
                 b"/Foo [1 3 0 R]", b"/Bar 3 0 R", b"/Resources 5 0 R", b"/Baz [4 0 R]"],
                {3: FONTS, 4: FONT2, 5: b"<< /Font 3 0 R /ProcSet [/PDF] >>"})
    doc = q.PDFDocument(data)
    a = [p.attrs for p in doc.get_pages()]
    fonts = [a[0]["Resources"]["Font"], a[1]["Resources"]["Font"], a[2]["Foo"][1], a[3]["Bar"],
             a[4]["Resources"]["Font"]]
    assert fonts[0] == {"F1": {"Type": "Font", "Subtype": "Type1", "BaseFont": "Helvetica"},
                        "F2": {"Type": "Font", "Subtype": "Type1", "BaseFont": "Courier"}}
    assert all(f is fonts[0] for f in fonts), [id(f) for f in fonts]
    assert a[5]["Baz"][0] is fonts[0]["F2"]
    # What is written in place stays each page's own.
    assert a[0]["Resources"] is not a[1]["Resources"]
    assert a[2]["Foo"] is not a[3]
    # A page made later, while the others live, gets the same object; one edit shows on all.
    fonts[0]["Mine"] = 1
    assert doc.get_page(1).attrs["Resources"]["Font"]["Mine"] == 1


# Object 3 names object 4; object 6 names itself; object 7 names object 8, which names 7;
# object 9 is a chain 9 -> 10 -> 11 of bare references to the array 11.
MET_AGAIN = {3: b"<< /Y 4 0 R >>", 4: b"[7 8]", 6: b"<< /Next 6 0 R >>",
             7: b"<< /To 8 0 R >>", 8: b"<< /Back 7 0 R >>", 9: b"10 0 R", 10: b"11 0 R",
             11: b"[1 2]"}


@pytest.mark.parametrize("entry,expected", [
    # 4 met first: inside 3 it is met again.
    (b"[4 0 R 3 0 R]", [[7, 8], {"Y": ref(4)}]),
    (b"[3 0 R 4 0 R]", [{"Y": [7, 8]}, ref(4)]),
    (b"<< /A 3 0 R /B 3 0 R >>", {"A": {"Y": [7, 8]}, "B": ref(3)}),
    (b"[6 0 R]", [{"Next": ref(6)}]),
    (b"[8 0 R 7 0 R]", [{"Back": {"To": ref(8)}}, ref(7)]),
    (b"[7 0 R 8 0 R]", [{"To": {"Back": ref(7)}}, ref(8)]),
    # A link of a chain counts as met once the chain is followed, from either end.
    (b"[9 0 R 10 0 R]", [[1, 2], ref(10)]),
    (b"[10 0 R 9 0 R]", [[1, 2], ref(10)]),
], ids=["expanded first", "expanded inside", "twice in one dict", "a cycle", "a two-step cycle",
        "the other way round", "a chain, then a link of it", "a link, then its chain"])
def test_a_reference_met_again_in_one_entry_stays_a_reference(entry, expected):
    # The shared objects are made first by other pages, so that this page meets them ready.
    data = book([b"/S3 3 0 R /S4 4 0 R /S6 6 0 R /S7 7 0 R /S8 8 0 R /S9 9 0 R /S10 10 0 R",
                 b"/X " + entry], MET_AGAIN)
    doc = q.PDFDocument(data)
    first, page = doc.get_pages()
    shared = first.attrs
    assert plain(page.attrs["X"]) == expected
    assert plain(shared["S7"]) == {"To": {"Back": ref(7)}}
    # Read in the other order (this page first), the values are the same.
    first, page = q.PDFDocument(data).get_pages()
    assert plain(page.attrs["X"]) == expected
    # Where the page's value is the object as another page converted it, it is that object:
    # the one of the reference as it is written (a chain's head and a link of it are two).
    for v in (page.attrs["X"].values() if isinstance(expected, dict) else page.attrs["X"]):
        for key in ("S3", "S4", "S6", "S7", "S8"):
            if plain(v) == plain(first.attrs[key]) and not isinstance(v, PDFObjRef):
                assert v is first.attrs[key]
    if entry.startswith((b"[9 ", b"[10 ")):
        assert page.attrs["X"][0] is first.attrs["S" + entry[1:].split()[0].decode()]


LIMITED = r"""
import os, resource, sys, _quarnel
data = open(sys.argv[1], "rb").read()
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (vm + 256 * 2**20, resource.RLIM_INFINITY))
doc = _quarnel.PDFDocument(data)
try:
    exec(sys.argv[2])
except MemoryError:
    print("MemoryError")
"""


def run_limited(tmp_path, data, code):
    path = tmp_path / "shape.pdf"
    path.write_bytes(data)
    out = subprocess.run([sys.executable, "-c", LIMITED, str(path), code], capture_output=True,
                         text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    return out.stdout.strip()


def font_in_place(pages):
    # Object 3, a /Font dictionary holding a Type0 font with 60,000 widths in place.
    return book([b"/Resources << /Font 3 0 R >>"] * pages,
                {3: b"<< /F1 %s >>" % type0_font(b"[0 [" + widths(60000) + b"]]")})


def one_run_named_many_times(pages):
    # Object 5 one run of 65,536 widths, named 2,000 times by the /W of the font in object 3.
    w = b"[" + b" ".join(b"%d 5 0 R" % (i * 65536) for i in range(2000)) + b"]"
    return book([b"/Resources << /Font 3 0 R >>"] * pages,
                {3: b"<< /F1 %s >>" % type0_font(w), 5: b"[" + widths(65536) + b"]"})


HOLD_EVERY_ATTRS = """
pages = doc.get_pages()
held = [p.attrs for p in pages]
fonts = {id(a["Resources"]["Font"]) for a in held}
print(len(held), len(fonts), len(held[-1]["Resources"]["Font"]["F1"]["DescendantFonts"][0]["W"]))
"""


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than a limit")
@pytest.mark.parametrize("make,w_items", [(font_in_place, 2), (one_run_named_many_times, 4000)])
def test_every_page_attrs_held_costs_the_shared_object_once(tmp_path, make, w_items):
    assert run_limited(tmp_path, make(2000), HOLD_EVERY_ATTRS) == "2000 1 %d" % w_items


COUNT_ALLOCATIONS = r"""
import sys, _quarnel
from _failalloc import Hooks
hooks = Hooks("c")
doc = _quarnel.PDFDocument(open(sys.argv[1], "rb").read())
pages = doc.get_pages()
counts = []
for batch in (pages[:20], pages[20:]):
    hooks.arm(1 << 62)  # never reached: counts the allocations only
    boxes = [p.attrs["MediaBox"] for p in batch]
    counts.append(hooks.count())
    hooks.disarm()
print(counts[0], counts[1], all(b is boxes[0] for b in boxes), boxes[0])
"""


@pytest.mark.skipif(missing_reason("c") is not None, reason=str(missing_reason("c")))
def test_a_chain_named_by_every_page_is_followed_once(tmp_path):
    # 220 pages whose /MediaBox is the first of 10,000 objects each naming the next. The chain
    # is followed once per document (here by the page walk, which reads each page's MediaBox);
    # every page's attrs takes the value made by the first, a few allocations each, where
    # following it again costs one or more per link.
    links = 10000
    objects = {k: b"%d 0 R" % (k + 1) for k in range(1000, 1000 + links)}
    objects[1000 + links] = b"[0 0 300 400]"
    path = tmp_path / "chain.pdf"
    path.write_bytes(book([b"/MediaBox 1000 0 R"] * 220, objects, node=b""))
    out = subprocess.run([sys.executable, "-c", COUNT_ALLOCATIONS, str(path)],
                         capture_output=True, text=True, timeout=600,
                         env=failalloc_environment("c"), cwd=FIXTURES.parent / "python")
    assert out.returncode == 0, out.stderr[-2000:]
    first, later, shared, box = out.stdout.split(maxsplit=3)
    assert box.strip() == "[0, 0, 300, 400]" and shared == "True"
    assert int(first) < 20 * 50, (first, later)
    assert int(later) < 200 * 50, (first, later)


def long_prefix_labels(pages, style=b"/S /D"):
    prefix = b"p" * 100_000
    kids = b" ".join(b"%d 0 R" % (100 + i) for i in range(pages))
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << %s /P (%s) >>] >> >>"
                  % (style, prefix),
               2: b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 10 10] >>" % (kids, pages)}
    for i in range(pages):
        objects[100 + i] = b"<< /Type /Page /Parent 2 0 R >>"
    return build_pdf(objects)


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than a limit")
@pytest.mark.parametrize("code", [
    "pages = doc.get_pages(); print(len(pages), len(pages[-1].label), pages[-1].label[-5:])",
    "boxes = doc.page_mediaboxes(); print(len(boxes), len(doc.get_page(9999).label), "
    "doc.get_page(9999).label[-5:])",
], ids=["get_pages", "page_mediaboxes"])
def test_page_roads_hold_no_label_text_nobody_read(tmp_path, code):
    # 10,000 pages whose one label range has a prefix of 100,000 bytes: every label written
    # out would be a gigabyte.
    assert run_limited(tmp_path, long_prefix_labels(10_000), code) == "10000 100005 10000"


def test_labels_read_from_pages_equal_the_document_labels():
    data = long_prefix_labels(30, b"/S /r /St 4").replace(b"p" * 100_000, b"ab-")
    doc = q.PDFDocument(data)
    labels = doc.get_page_labels()
    assert labels[:3] == ["ab-iv", "ab-v", "ab-vi"] and len(labels) == 30
    assert [p.label for p in doc.get_pages()] == labels
    assert [doc.get_page(i).label for i in range(30)] == labels
