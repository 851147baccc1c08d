"""A page's values never depend on the pages read before it. An object given by reference is
expanded under a bound of its own (250,000 values), wherever its reference is written, or left a
PDFObjRef whole: another entry's count never cuts it inside. The page keeps a total bound
(1,000,000 values), and a shared value counts in full against it whoever made it; past that
total, which whole entries stay PDFObjRefs is decided by the page alone, in the order it
writes them."""
import itertools
import sys

import pytest

import _quarnel as q
from _paths import FIXTURES
from vexolith.pdftypes import PDFObjRef

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf  # noqa: E402

OBJECT_BOUND = 250_000
PAGE_BOUND = 1_000_000
CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
SIX = b"<< /Six 6 >>"


def ones_then_six(n):
    """An array of n ones, then a reference to the small dictionary 6."""
    return b"[" + b"1 " * n + b"6 0 R]"


def book(pages, objects):
    kids = b" ".join(b"%d 0 R" % (100 + i) for i in range(len(pages)))
    body = {1: CATALOG, 2: b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 9 9] >>"
            % (kids, len(pages)), 6: SIX, **objects}
    for i, entries in enumerate(pages):
        body[100 + i] = b"<< /Type /Page /Parent 2 0 R %s >>" % entries
    return build_pdf(body)


# Objects 3 and 4 together pass one object's bound, each alone does not.
TWO_LARGE = book([b"/B 4 0 R", b"/A 3 0 R /B 4 0 R", b"/R << /A 3 0 R /B 4 0 R >>"],
                 {3: ones_then_six(150_000), 4: ones_then_six(150_000)})
# Object 7 just inside one object's bound, 8 just past it; objects 10-15 of 240,000 values
# each, of which a page's bound holds the first five.
BOTH_BOUNDS = book([b"/C 7 0 R /D 8 0 R",
                    b" ".join(b"/E%d %d 0 R" % (i, 10 + i) for i in range(6)),
                    b"/E4 14 0 R /E5 15 0 R /R << /E5 15 0 R >>"],
                   {7: ones_then_six(OBJECT_BOUND - 10), 8: ones_then_six(OBJECT_BOUND + 10),
                    **{10 + i: ones_then_six(240_000) for i in range(6)}})


def summary(value):
    """The value's shape, with long arrays as their length and ends."""
    if isinstance(value, PDFObjRef):
        return ("ref", value.objid)
    if isinstance(value, dict):
        return {k: summary(v) for k, v in value.items()}
    if isinstance(value, list):
        if len(value) > 8:
            return ("list", len(value), summary(value[0]), summary(value[-1]))
        return [summary(v) for v in value]
    if isinstance(value, q.PDFStream):
        return "stream"
    return value


def read_in_order(data, order):
    """Every page's attrs, read in `order` with the pages read before still held."""
    pages = q.PDFDocument(data).get_pages()
    held = {}
    for i in order:
        held[i] = pages[i].attrs
    return pages, held


@pytest.mark.parametrize("data,expect", [
    (TWO_LARGE, [
        # Each of 3 and 4 expands under its own bound: both are whole, wherever written.
        {"B": ("list", 150_001, 1, {"Six": 6})},
        {"A": ("list", 150_001, 1, {"Six": 6}), "B": ("list", 150_001, 1, {"Six": 6})},
        # In one entry, 6 met again stays a reference, whichever page made 4's value.
        {"R": {"A": ("list", 150_001, 1, {"Six": 6}), "B": ("list", 150_001, 1, ("ref", 6))}},
    ]),
    (BOTH_BOUNDS, [
        # Inside one object's bound its last reference expands; just past it, it stays one.
        {"C": ("list", OBJECT_BOUND - 9, 1, {"Six": 6}),
         "D": ("list", OBJECT_BOUND + 11, 1, ("ref", 6))},
        # Four entries leave the page's bound unspent, the fifth spends it, the sixth stays a
        # reference whole.
        {**{"E%d" % i: ("list", 240_001, 1, {"Six": 6}) for i in range(5)}, "E5": ("ref", 15)},
        {"E4": ("list", 240_001, 1, {"Six": 6}), "E5": ("list", 240_001, 1, {"Six": 6}),
         "R": {"E5": ("list", 240_001, 1, {"Six": 6})}},
    ]),
], ids=["two objects past one bound", "both sides of both bounds"])
def test_page_values_are_the_same_in_every_order(data, expect):
    for order in itertools.permutations(range(len(expect))):
        pages, held = read_in_order(data, order)
        for i, want in enumerate(expect):
            got = {k: summary(v) for k, v in held[i].items()
                   if k not in ("Type", "Parent", "MediaBox")}
            assert got == want, (order, i)
        # What pages share is one object on all the live pages that reach it whole.
        for a, b in itertools.combinations(range(len(expect)), 2):
            for key in set(held[a]) & set(held[b]):
                if key not in expect[a] or key == "R" or not isinstance(held[a][key], list):
                    continue
                if isinstance(held[b][key], list):
                    assert held[a][key] is held[b][key], (order, a, b, key)


def test_a_page_read_alone_gives_what_it_gives_among_others():
    # Each page read first in a document of its own, and last after every other page.
    for data in (TWO_LARGE, BOTH_BOUNDS):
        n = len(q.PDFDocument(data).get_pages())
        for i in range(n):
            alone = summary(q.PDFDocument(data).get_pages()[i].attrs)
            _, held = read_in_order(data, [j for j in range(n) if j != i] + [i])
            assert summary(held[i]) == alone, i
