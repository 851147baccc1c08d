"""The Python layout classes: constructors, members, setters, reprs and error texts, and the
lazy LTPage with the plain attributes its iteration writes into each object."""
import gc
import re

import pytest

import _quarnel
from _paths import FIXTURES

SAMPLE = FIXTURES / "sample" / "sample.pdf"
LT = ("LTPage LTChar LTTextLineHorizontal LTTextLineVertical LTTextBoxHorizontal "
      "LTTextBoxVertical LTImage LTFigure LTRect LTLine LTCurve LTAnno").split()


def test_registration_order_and_hidden_iterator():
    names = list(_quarnel.__all__)
    assert names[names.index("LTPage"):names.index("LTPage") + len(LT)] == LT
    i = names.index("extract_text_from_path")
    assert names[i + 1:i + 7] == ["extract_pages", "extract_pages_from_path",
                                  "extract_pages_with_images", "extract_pages_with_images_from_path",
                                  "process_page", "process_pages"]
    assert not hasattr(_quarnel, "PyLTPageIter")


@pytest.mark.parametrize("name", ["LTChar", "LTPage", "LTImage", "LTFigure", "LTTextLineHorizontal",
                                  "LTTextLineVertical", "LTTextBoxHorizontal", "LTTextBoxVertical"])
def test_no_constructor_and_final(name):
    cls = getattr(_quarnel, name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", [_quarnel.LTLine, _quarnel.LTRect, _quarnel.LTCurve, _quarnel.LTAnno])
def test_constructible_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_docstrings():
    assert _quarnel.LTChar.__doc__ == "Layout character - a single character with position and font info."
    assert _quarnel.LTImage.__doc__ == "Layout image."
    assert _quarnel.LTFigure.__doc__ == "Layout figure (Form XObject)."
    assert _quarnel.LTTextBoxVertical.__doc__ == "Layout text box - vertical."
    assert _quarnel.LTLine.__doc__ == "Layout line - a straight line in the PDF."
    assert _quarnel.LTLine.__text_signature__ == (
        "(linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "
        "non_stroking_color=None, dashing=None)")
    assert _quarnel.LTAnno.__text_signature__ == "(text)"
    assert _quarnel.LTChar.tag.__doc__ == 'Marked Content tag (e.g., "P", "Span", "H1")'
    assert _quarnel.LTPage.pageid.__doc__ == "Page identifier (1-based page number)"


# ---- LTAnno ----

def test_anno():
    a = _quarnel.LTAnno(" ")
    assert a.text == " " and a.get_text() == " "
    assert _quarnel.LTAnno(text="\n").text == "\n"
    assert repr(_quarnel.LTAnno("\n")) == 'LTAnno("\\n")' and len(repr(_quarnel.LTAnno("\n"))) == 12
    assert repr(_quarnel.LTAnno('a"b\\c\'\t\r\x00\x07é')) == 'LTAnno("a\\"b\\\\c\'\\t\\r\\0\\u{7}é")'
    for bad in [(b" ",), (), ("a", "b")]:
        with pytest.raises(TypeError):
            _quarnel.LTAnno(*bad)
    with pytest.raises(AttributeError):
        a.x0
    a.extra = 1
    assert a.extra == 1


# ---- LTLine, LTRect, LTCurve ----

def test_curve_line_rect_geometry():
    c = _quarnel.LTCurve(1.0, [(0, 0), (10, 5), (3, -2)])
    assert c.bbox == (0.0, -2.0, 10.0, 5.0) and c.pts == [(0.0, 0.0), (10.0, 5.0), (3.0, -2.0)]
    assert repr(c) == "LTCurve(pts=3)" and c.evenodd is False
    assert _quarnel.LTCurve(1.0, []).bbox == (0.0, 0.0, 0.0, 0.0)
    one = _quarnel.LTLine(1.0, [(5, 5)])
    assert one.p0 == one.p1 == (5.0, 5.0)
    three = _quarnel.LTLine(1.0, [(0, 0), (1, 1), (2, 2)])
    assert three.pts == [(0.0, 0.0), (1.0, 1.0)]
    line = _quarnel.LTLine(1.0, [(10, 0), (0, 5)])
    assert line.bbox == (0.0, 0.0, 10.0, 5.0) and line.p0 == (10.0, 0.0)
    assert repr(_quarnel.LTLine(1.0, [(0, 0), (10, 0)])) == "LTLine(p0=(0.0, 0.0), p1=(10.0, 0.0))"
    r = _quarnel.LTRect(2, [(0, 0), (10, 5)])
    assert r.bbox == (0.0, 0.0, 10.0, 5.0) and r.width == 10.0 and r.height == 5.0
    assert repr(r) == "LTRect(bbox=(0.0, 0.0, 10.0, 5.0), linewidth=2)"
    assert repr(_quarnel.LTRect(0.5, [(1e-5, 0), (1.5e20, 5)])) == (
        "LTRect(bbox=(1e-5, 0.0, 1.5e20, 5.0), linewidth=0.5)")
    for attr in ("pts", "evenodd", "p0"):
        with pytest.raises(AttributeError):
            getattr(r, attr)


@pytest.mark.parametrize("args,kwargs", [
    ((1.0, [[0, 0], [1, 1]]), {}),
    ((1.0, "ab"), {}),
    ((1.0, [(0, 0)]), {"stroke": 1}),
    ((1.0, [(0, 0)]), {"evenodd": None}),
    (("x", [(0, 0)]), {}),
    ((1.0,), {}),
    ((1.0, [(0, 0)]), {"bogus": 1}),
    ((1.0, [(0, 0, 0)]), {}),
])
@pytest.mark.parametrize("cls", [_quarnel.LTLine, _quarnel.LTRect, _quarnel.LTCurve])
def test_constructor_refusals(cls, args, kwargs):
    with pytest.raises(TypeError):
        cls(*args, **kwargs)


def test_colours_and_dashing():
    mk = lambda **kw: _quarnel.LTCurve(1.0, [(0, 0)], **kw)  # noqa: E731
    assert mk(stroking_color=0.5).stroking_color == [0.5]
    assert mk(non_stroking_color=(1, 0, 0)).non_stroking_color == [1.0, 0.0, 0.0]
    assert mk(stroking_color="red").stroking_color is None
    assert mk(stroking_color=[1, "x"]).stroking_color is None
    assert mk(stroking_color=object()).stroking_color is None
    c = mk(dashing=([3, 1], 0))
    assert c.dashing_style == ([3.0, 1.0], 0.0)
    c2 = mk(dashing=[[3, 1], 0])
    assert c2.dashing_style is None
    with pytest.raises(TypeError):
        c2.dashing_style = [[3, 1], 0]
    assert c2.dashing_style is None
    c.dashing_style = None
    assert c.dashing_style is None
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del c.dashing_style
    assert (c.original_path, c.mcid, c.tag) == (None, None, None)


def test_original_path_round_trip_and_errors():
    line = _quarnel.LTLine(1.0, [(0, 0), (1, 1)])
    line.original_path = [("m", (0, 0)), ("l", [(1, 1), (2, 2)]), ("h",)]
    want = [("m", (0.0, 0.0)), ("l", (1.0, 1.0), (2.0, 2.0)), ("h",)]
    assert line.original_path == want
    line.original_path = line.original_path
    assert line.original_path == want
    line.original_path = [("c", (0, 0), (1, 1), (2, 2))]
    assert line.original_path == [("c", (0.0, 0.0), (1.0, 1.0), (2.0, 2.0))]
    for bad, msg in [([("ml", (0, 0))], "original_path command must be a single character"),
                     ([()], "original_path segment must contain at least a command"),
                     ([("", (0, 0))], "original_path command cannot be empty"),
                     ([("m", [0, 0])], None), ("m", None), ([(1, (0, 0))], None)]:
        with pytest.raises(TypeError, match=None if msg is None else "^" + msg + "$"):
            line.original_path = bad
        assert line.original_path == [("c", (0.0, 0.0), (1.0, 1.0), (2.0, 2.0))]
    line.original_path = None
    assert line.original_path is None
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del line.original_path
    with pytest.raises(AttributeError):
        line.linewidth = 3


# ---- pages from a real file ----

@pytest.fixture(scope="module")
def pages():
    return _quarnel.extract_pages_from_path(str(SAMPLE))


def walk(items):
    for item in items:
        yield item
        if isinstance(item, (_quarnel.LTFigure, _quarnel.LTTextBoxHorizontal, _quarnel.LTTextBoxVertical,
                             _quarnel.LTTextLineHorizontal, _quarnel.LTTextLineVertical)):
            yield from walk(item)


def test_page_members(pages):
    page = pages[0]
    assert isinstance(page, _quarnel.LTPage) and page.pageid == 1 and isinstance(page.rotate, float)
    assert repr(page) == "LTPage(pageid=1, bbox=%s)" % (page.bbox,)
    assert page.width == page.x1 - page.x0
    assert page.__dict__ == {}


def test_len_before_and_after_iteration(pages):
    page = _quarnel.extract_pages_from_path(str(SAMPLE))[0]
    n = len(page)
    assert n > 0
    first = list(page)
    assert len(page) == n == len(first)
    second = list(page)
    assert all(a is not b and type(a) is type(b) for a, b in zip(first, second))
    it = iter(page)
    list(it)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


CHAR_KEYS = ["x0", "y0", "x1", "y1", "width", "height", "bbox", "adv", "size", "fontname", "matrix",
             "upright", "mcid", "tag", "text", "non_stroking_color", "stroking_color"]


def test_instance_dictionaries(pages):
    kinds = {}
    for page in pages:
        for item in walk(page):
            kinds.setdefault(type(item).__name__, item)
    ch = kinds["LTChar"]
    assert list(ch.__dict__) == CHAR_KEYS
    assert ch.__dict__["text"] == ch.get_text() and ch.__dict__["bbox"] == ch.bbox
    assert ch.__dict__["matrix"] == ch.matrix and len(ch.matrix) == 6
    assert repr(ch) == 'LTChar("%s", fontname="%s")' % (ch.get_text(), ch.fontname)
    if "LTAnno" in kinds:
        assert list(kinds["LTAnno"].__dict__) == ["text"]
    for name in ("LTTextLineHorizontal", "LTTextBoxHorizontal"):
        assert list(kinds[name].__dict__) == CHAR_KEYS[:7]
    box = kinds["LTTextBoxHorizontal"]
    lines = list(box)
    assert len(box) == len(lines) and all(isinstance(x, _quarnel.LTTextLineHorizontal) for x in lines)
    assert box.get_text() == "".join(line.get_text() for line in lines)


def test_yielded_objects_are_independent(pages):
    page = pages[0]
    first = next(o for o in walk(page) if isinstance(o, _quarnel.LTChar))
    first.__dict__["text"] = "changed"
    first.extra = 5
    again = next(o for o in walk(page) if isinstance(o, _quarnel.LTChar))
    assert again.__dict__["text"] == again.get_text()
    assert first.get_text() != "changed"
    assert "extra" not in again.__dict__
    # Properties win over instance-dictionary entries of the same name; methods do not.
    first.__dict__["size"] = "nope"
    assert isinstance(first.size, float)
    first.__dict__["get_text"] = lambda: "mine"
    assert first.get_text() == "mine"


def test_char_colour_views(pages):
    ch = next(o for o in walk(pages[0]) if isinstance(o, _quarnel.LTChar))
    gs = ch.graphicstate
    if ch.stroking_color is None:
        assert gs.scolor == 0
    else:
        assert gs.scolor == tuple(ch.stroking_color)
    if ch.ncs is None:
        assert not hasattr(gs, "ncs")
    else:
        assert ch.ncs is not ch.ncs and ch.ncs == ch.ncs
    with pytest.raises(AttributeError):
        ch.size = 3


def test_pages_outlive_everything():
    pages = _quarnel.extract_pages(SAMPLE.read_bytes())
    gc.collect()
    assert sum(len(list(walk(p))) for p in pages) > 0


@pytest.mark.parametrize("kwargs,count", [({}, None), ({"page_numbers": []}, 0),
                                           ({"page_numbers": [0]}, 1), ({"maxpages": 1}, 1)])
def test_selection(kwargs, count):
    pages = _quarnel.extract_pages(SAMPLE.read_bytes(), **kwargs)
    if count is not None:
        assert len(pages) == count
    assert all(isinstance(p, _quarnel.LTPage) for p in pages)


@pytest.mark.parametrize("data,exc,msg", [
    (b"%PDF-1", ValueError, None),
    (b"hello world, not a pdf", ValueError, None),
    ("text", TypeError, None),
])
def test_extract_pages_errors(data, exc, msg):
    with pytest.raises(exc):
        _quarnel.extract_pages(data)


def page_signature(pages):
    return [(p.pageid, p.bbox, [(type(o).__name__, o.bbox, getattr(o, "get_text", str)())
                                for o in p]) for p in pages]


def headless(data):
    return data[data.index(b"\n") + 1:]


# Every road reads what the text road reads: bytes before the header, or no header at all.
@pytest.mark.parametrize("make", [lambda d: b"junk\n" + d, headless,
                                  lambda d: b"\x00" * 700 + headless(d)],
                         ids=["junk-before-header", "no-header", "no-header-after-junk"])
def test_header_not_needed_by_any_road(make, tmp_path):
    import asyncio

    data = make(SAMPLE.read_bytes())
    assert not data.startswith(b"%PDF-")
    expected = page_signature(_quarnel.extract_pages(SAMPLE.read_bytes()))
    assert _quarnel.extract_text(data) == _quarnel.extract_text(SAMPLE.read_bytes())
    assert page_signature(_quarnel.extract_pages(data)) == expected
    path = tmp_path / "odd.pdf"
    path.write_bytes(data)
    assert page_signature(_quarnel.extract_pages_from_path(str(path))) == expected

    async def pages_async(stream):
        return [page async for page in stream]

    doc = _quarnel.PDFDocument(data)
    for stream in (_quarnel.extract_pages_async(data), _quarnel.extract_pages_async_from_document(doc)):
        assert page_signature(asyncio.run(pages_async(stream))) == expected


# Data that is no PDF gets the text road's error on the page roads.
@pytest.mark.parametrize("data", [b"%PDF-1", b"hello world, not a pdf", b""])
def test_no_pdf_fails_as_the_text_road_fails(data):
    with pytest.raises(ValueError) as text_road:
        _quarnel.extract_text(data)
    with pytest.raises(ValueError) as pages_road:
        _quarnel.extract_pages(data)
    assert str(pages_road.value) == str(text_road.value)
    reason = str(text_road.value).removeprefix("Failed to parse PDF: ")
    with pytest.raises(ValueError, match="^Failed to extract pages: " + re.escape(reason) + "$"):
        _quarnel.extract_pages_async(data)


def test_path_errors(tmp_path):
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        _quarnel.extract_pages_from_path(str(tmp_path / "missing.pdf"))
    with pytest.raises(TypeError):
        _quarnel.extract_pages_from_path(b"x.pdf")


# ---- process_page, process_pages ----

def test_process_page_with_and_without_analysis():
    doc = _quarnel.PDFDocument(SAMPLE.read_bytes())
    page = doc.get_pages()[0]
    raw = _quarnel.process_page(doc, page)
    assert isinstance(raw, _quarnel.LTPage) and raw.pageid == page.pageid
    kinds = {type(x).__name__ for x in raw}
    assert "LTChar" in kinds and not kinds & {"LTTextBoxHorizontal", "LTTextLineHorizontal"}
    grouped = _quarnel.process_page(doc, page, _quarnel.LAParams())
    assert any(isinstance(x, _quarnel.LTTextBoxHorizontal) for x in grouped)
    with pytest.raises(TypeError):
        _quarnel.process_page(doc, "page")


# A page is laid out against the objects of its own document only: with another document
# (even one opened from the same bytes) it is refused, not drawn with that document's objects.
@pytest.mark.parametrize("other", ["same-bytes", "other-file"])
def test_process_page_refuses_a_page_of_another_document(other):
    doc = _quarnel.PDFDocument(SAMPLE.read_bytes())
    data = SAMPLE.read_bytes() if other == "same-bytes" else (
        FIXTURES / "document" / "no-mediabox.pdf").read_bytes()
    foreign = _quarnel.PDFDocument(data)
    for page in foreign.get_pages()[:2]:
        with pytest.raises(ValueError, match="^process_page: page does not belong to doc$"):
            _quarnel.process_page(doc, page)
        with pytest.raises(ValueError, match="does not belong"):
            _quarnel.process_page(doc, page, _quarnel.LAParams())
        assert _quarnel.process_page(foreign, page).pageid == page.pageid


def test_process_pages_matches_extract_pages():
    data = SAMPLE.read_bytes()
    doc = _quarnel.PDFDocument(data)
    pages = _quarnel.process_pages(doc)
    want = _quarnel.extract_pages(data)
    assert [p.pageid for p in pages] == [p.pageid for p in want]
    text = lambda ps: [[x.get_text() for x in p if hasattr(x, "get_text")] for p in ps]  # noqa: E731
    assert text(pages) == text(want)
    assert doc.page_count() == len(pages)  # the document stays usable


def test_process_pages_with_a_user_password():
    from _paths import corpus_dir, corpus_missing_reason
    if corpus_missing_reason():
        pytest.skip(corpus_missing_reason())
    path = corpus_dir() / "encryption" / "qpdf-R3-rc4-128.pdf"
    doc = _quarnel.PDFDocument(path.read_bytes(), password="view")
    assert len(_quarnel.process_pages(doc)) == len(_quarnel.extract_pages(path.read_bytes(), password="view"))
