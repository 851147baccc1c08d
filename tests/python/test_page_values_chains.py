"""A reference chain (objects whose whole value is a reference to the next) is followed to its
end once per document, page values included: the end of every link is remembered whatever the
chain ends in, so a page naming any link gets its end without walking the chain again. What
each page's values read stays as it was: a link named is its own value, and inside one entry a
link met again, or met through another way into the same chain, stays a PDFObjRef.

Links followed are counted through the C allocator: following a link costs at least one
allocation (the link is recorded as met), so the allocations of every page's values bound the
links they followed."""
import subprocess
import sys

import pytest

import _quarnel as q
from _failalloc import environment as failalloc_environment, missing_reason
from _object_trees import plain, ref
from _paths import FIXTURES
from vexolith.pdftypes import PDFObjRef

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf  # noqa: E402

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
HEAD = 1000       # the chain's first link; link k is object HEAD + k
FIRST_PAGE = 5000
MISSING = 999     # no object of the file

# What the last link names, and what each end gives as a page's value.
ENDS = {
    "stream": (b"<< /Length 3 >>\nstream\nabc\nendstream", lambda v: isinstance(v, q.PDFStream)),
    "dictionary": (b"<< /Six 6 >>", lambda v: v == {"Six": 6}),
    "page-tree node": (None, lambda v: isinstance(v, PDFObjRef) and v.objid == 2),
    "array": (b"[1 2 3]", lambda v: v == [1, 2, 3]),
    "number": (b"42", lambda v: v == 42),
    "null": (b"null", lambda v: v is None),
    "missing object": (None, lambda v: v is None),
    "cycle": (None, lambda v: isinstance(v, PDFObjRef)),
}
# Where a page names the link: the entry's text with X for the reference, and how to read it.
PLACES = {
    "/Contents": (b"/Contents X", lambda a: a["Contents"]),
    "/MediaBox": (b"/MediaBox X", lambda a: a["MediaBox"]),
    "an unknown key": (b"/Foo X", lambda a: a["Foo"]),
    "an in-place dictionary": (b"/R << /In X >>", lambda a: a["R"]["In"]),
}


def chain_book(end, place, links, pages, every_link):
    """`pages` pages naming the chain at `place`: all at its head, or page i at link i."""
    end_body = ENDS[end][0]
    last = {"page-tree node": b"2 0 R", "missing object": b"%d 0 R" % MISSING,
            "cycle": b"%d 0 R" % HEAD}.get(end, b"%d 0 R" % (HEAD + links))
    objects = {1: CATALOG,
               2: b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 10 10] >>"
                  % (b" ".join(b"%d 0 R" % (FIRST_PAGE + i) for i in range(pages)), pages)}
    for k in range(links):
        objects[HEAD + k] = b"%d 0 R" % (HEAD + k + 1) if k + 1 < links else last
    if end_body is not None:
        objects[HEAD + links] = end_body
    entry = PLACES[place][0]
    for i in range(pages):
        named = HEAD + (i % links if every_link else 0)
        objects[FIRST_PAGE + i] = b"<< /Type /Page /Parent 2 0 R %s >>" % entry.replace(
            b"X", b"%d 0 R" % named)
    return build_pdf(objects)


COUNT = r"""
import sys, _quarnel
from _failalloc import Hooks
hooks = Hooks("c")
doc = _quarnel.PDFDocument(open(sys.argv[1], "rb").read())
pages = doc.get_pages()
hooks.arm(1 << 62)  # never reached: counts the allocations only
held = [p.attrs for p in pages]
n = hooks.count()
hooks.disarm()
print(n)
"""


@pytest.mark.skipif(missing_reason("c") is not None, reason=str(missing_reason("c")))
@pytest.mark.parametrize("every_link", [False, True], ids=["the head", "every link"])
@pytest.mark.parametrize("place", list(PLACES))
@pytest.mark.parametrize("end", list(ENDS))
def test_every_pages_values_follow_a_chain_once(tmp_path, end, place, every_link):
    # 600 links, 600 pages. Walking the chain for every page follows 180,000 (the head) or
    # 180,000 (every link, half the chain on average) links, one allocation or more each; once
    # per document it is 600 links and a few allocations a page.
    links = pages = 600
    path = tmp_path / "chain.pdf"
    path.write_bytes(chain_book(end, place, links, pages, every_link))
    out = subprocess.run([sys.executable, "-c", COUNT, str(path)], capture_output=True, text=True,
                         timeout=600, env=failalloc_environment("c"),
                         cwd=FIXTURES.parent / "python")
    assert out.returncode == 0, out.stderr[-2000:]
    allocations = int(out.stdout)
    assert allocations <= 25 * (links + pages), allocations


@pytest.mark.parametrize("every_link", [False, True], ids=["the head", "every link"])
@pytest.mark.parametrize("end", list(ENDS))
def test_each_page_reads_the_chains_end(end, every_link):
    links = pages = 12
    read = ENDS[end][1]
    for place, (_, get) in PLACES.items():
        doc = q.PDFDocument(chain_book(end, place, links, pages, every_link))
        values = [get(p.attrs) for p in doc.get_pages()]
        if end == "cycle":
            # The object met twice: a link named inside the cycle is its own.
            assert [v.objid for v in values] == [HEAD + (i if every_link else 0)
                                                 for i in range(pages)], place
        elif place == "/MediaBox":
            assert all(read(v) for v in values), (place, values)
        else:
            assert all(read(v) for v in values), (place, values)
        # A link named is its own value: pages naming one link share it, another link is
        # another object (values CPython holds anyway excepted).
        if end in ("dictionary", "array", "stream") and place != "/MediaBox":
            assert (values[0] is values[1]) == (not every_link)


# Chains 10 -> 11 -> 12 -> [1 2], and 21 -> 20 -> 11, which goes into the first at its second
# link; 30 -> 31 -> 30, a cycle; object 40 an array going into the first chain two ways.
MEETINGS = {10: b"11 0 R", 11: b"12 0 R", 12: b"[1 2]", 20: b"11 0 R", 21: b"20 0 R",
            30: b"31 0 R", 31: b"30 0 R", 40: b"[10 0 R 20 0 R]"}


@pytest.mark.parametrize("entry,expected", [
    (b"[10 0 R 11 0 R]", [[1, 2], ref(11)]),
    (b"[11 0 R 10 0 R]", [[1, 2], ref(11)]),
    (b"[10 0 R 20 0 R]", [[1, 2], ref(11)]),
    (b"[20 0 R 10 0 R]", [[1, 2], ref(11)]),
    (b"[20 0 R 12 0 R]", [[1, 2], ref(12)]),
    (b"[12 0 R 20 0 R]", [[1, 2], ref(12)]),
    (b"[10 0 R 10 0 R]", [[1, 2], ref(10)]),
    (b"<< /A 20 0 R /B << /C 10 0 R >> >>", {"A": [1, 2], "B": {"C": ref(11)}}),
    (b"[30 0 R 31 0 R]", [ref(30), ref(31)]),
    (b"[31 0 R 30 0 R]", [ref(31), ref(30)]),
    (b"[40 0 R 21 0 R]", [[[1, 2], ref(11)], ref(20)]),
    (b"[21 0 R 40 0 R]", [[1, 2], [ref(11), ref(20)]]),
], ids=["head, link", "link, head", "head, other head", "other head, head", "other head, end",
        "end, other head", "head twice", "nested", "cycle", "cycle from its other link",
        "two ways, then a third", "a third, then two ways"])
@pytest.mark.parametrize("followed_before", [False, True], ids=["first", "followed before"])
def test_a_link_met_again_in_one_entry_stays_a_reference(entry, expected, followed_before):
    # With the chains followed before by other pages, and not: the values are the same.
    first = (b"/S10 10 0 R /S20 20 0 R /S30 30 0 R /S31 31 0 R /S40 40 0 R"
             if followed_before else b"")
    objects = {1: CATALOG, 2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
               3: b"<< /Type /Page /Parent 2 0 R %s >>" % first,
               4: b"<< /Type /Page /Parent 2 0 R /X %s >>" % entry, **MEETINGS}
    one, page = q.PDFDocument(build_pdf(objects)).get_pages()
    held = one.attrs
    assert plain(page.attrs["X"]) == expected
    assert held is not None
