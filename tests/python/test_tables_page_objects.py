"""Tables from page objects held as dictionaries: the conversion of characters, lines, rectangles
and curves, its errors, and the same tables as from the document for real files."""
import pytest

import _quarnel
from _paths import FIXTURES, corpus_dir

extract = _quarnel._extract_tables_from_page_objects
BOX = (0.0, 0.0, 200.0, 200.0)


def ch(text, x0, top, x1=None, bottom=None, **extra):
    d = {"text": text, "x0": x0, "x1": x0 + 5 if x1 is None else x1, "top": top,
         "bottom": top + 10 if bottom is None else bottom}
    d.update(extra)
    return d


def grid(x0=10, top=10, cols=2, rows=2, w=40, h=20):
    """A ruled grid as lines, with one character in the middle of each cell."""
    lines = []
    for r in range(rows + 1):
        y = top + r * h
        lines.append({"x0": x0, "x1": x0 + cols * w, "top": y, "bottom": y})
    for c in range(cols + 1):
        x = x0 + c * w
        lines.append({"x0": x, "x1": x, "top": top, "bottom": top + rows * h})
    chars = []
    for r in range(rows):
        for c in range(cols):
            chars.append(ch("ABCDEFGH"[r * cols + c], x0 + c * w + 15, top + r * h + 5))
    return chars, lines


def rect_grid(x0=10, top=10, cols=2, rows=2, w=40, h=20):
    return [{"x0": x0 + c * w, "x1": x0 + (c + 1) * w, "top": top + r * h, "bottom": top + (r + 1) * h}
            for r in range(rows) for c in range(cols)]


def test_ruled_grid_from_lines_rects_and_curves():
    chars, lines = grid()
    expected = [[["A", "B"], ["C", "D"]]]
    assert extract({"char": chars, "line": lines}, BOX, BOX) == expected
    assert extract({"char": tuple(chars), "rect": rect_grid()}, BOX, BOX) == expected
    curves = [{"pts": [(l["x0"], l["top"]), (l["x1"], l["bottom"])]} for l in lines]
    assert extract({"char": chars, "curve": curves}, BOX, BOX) == expected
    paths = [{"path": [("m", (l["x0"], l["top"])), ("l", (l["x1"], l["bottom"]))]} for l in lines]
    assert extract({"char": chars, "curve": paths, "other": 5}, BOX, BOX) == expected


def test_empty_and_container_errors():
    assert extract({}, BOX, BOX) == []
    assert extract({"char": [], "line": ()}, BOX, BOX) == []
    with pytest.raises(ValueError, match="^page objects must be a dict$"):
        extract([], BOX, BOX)
    for key in ("char", "line", "rect", "curve"):
        with pytest.raises(ValueError, match=f"^{key} objects must be a list/tuple$"):
            extract({key: None}, BOX, BOX)
    # Keys are checked in a fixed order, whatever the dict's own order.
    with pytest.raises(ValueError, match="^char objects"):
        extract({"curve": 1, "char": 1}, BOX, BOX)
    with pytest.raises(ValueError, match="^page_bbox must be a 4-tuple/list of floats$"):
        extract([], (0, 0, 1), BOX)
    with pytest.raises(ValueError, match="^mediabox must be a 4-tuple/list of floats$"):
        extract({}, BOX, (0, 0, 1))
    with pytest.raises(ValueError, match="^page_bbox"):
        extract({}, "abcd", (0, 0, 1))
    assert extract({}, [0, 0, 1, 1], [0, 0, 1, 1]) == []
    with pytest.raises(TypeError, match="force_crop"):
        extract({}, BOX, BOX, force_crop=1)
    with pytest.raises(TypeError, match="initial_doctop"):
        extract({}, BOX, BOX, initial_doctop="1")
    with pytest.raises(TypeError):
        extract({}, BOX)


def test_failing_item_read_fails_the_call():
    class Broken(list):
        def __getitem__(self, i):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        extract({"char": Broken([1])}, BOX, BOX)


@pytest.mark.parametrize("bad", [
    {"x0": 55, "x1": 60, "top": 15, "bottom": 25},  # no text
    ch(5, 55, 15),
    {"text": "Z", "x0": 55, "x1": 60, "top": 15},  # no bottom
    ch("Z", "55", 15, x1=60),
    "Z",
])
def test_malformed_characters_are_dropped(bad):
    chars, lines = grid()
    assert extract({"char": chars + [bad], "line": lines}, BOX, BOX) == [[["A", "B"], ["C", "D"]]]


def test_character_text_forms():
    chars, lines = grid()
    chars[0]["text"] = b"\xff"
    chars[1]["text"] = "é".encode()
    assert extract({"char": chars, "line": lines}, BOX, BOX) == [[["\ufffd", "é"], ["C", "D"]]]


def test_malformed_edges_are_dropped():
    chars, lines = grid()
    noise = [{"x0": 0, "x1": 100}, {"x0": 0, "x1": 100, "top": None, "bottom": 3}, 7]
    curves = [{"pts": [[0, 0], [100, 0]]}, {"pts": "ab"}, {"pts": [(0, 0)]}, {"path": 5}, {}]
    got = extract({"char": chars, "line": lines + noise, "rect": noise, "curve": curves}, BOX, BOX)
    assert got == [[["A", "B"], ["C", "D"]]]


def test_rectangle_grid_with_settings():
    chars, _ = grid(cols=3, rows=1)
    got = extract({"char": chars, "rect": rect_grid(cols=3, rows=1)}, BOX, BOX)
    assert got == [[["A", "B", "C"]]]
    settings = {"vertical_strategy": "lines", "horizontal_strategy": "lines", "edge_min_length": 100}
    assert extract({"char": chars, "rect": rect_grid(cols=3, rows=1)}, BOX, BOX, 0.0, settings) == []


def test_force_crop():
    chars, lines = grid()
    far = (500.0, 500.0, 700.0, 700.0)
    objects = {"char": chars, "line": lines}
    assert extract(objects, far, BOX, force_crop=True) == []
    assert extract(objects, far, BOX, force_crop=False) == [[["A", "B"], ["C", "D"]]]
    assert extract(objects, BOX, BOX, 100.0, None, True) == [[["A", "B"], ["C", "D"]]]


def test_slanted_curve_segment_is_no_ruling():
    chars, lines = grid()
    # The diagonal has no orientation and never becomes a ruling; the table stays as it was.
    curves = [{"pts": [(0, 0), (150, 150)]}]
    assert extract({"char": chars, "line": lines, "curve": curves}, BOX, BOX) == [[["A", "B"], ["C", "D"]]]


# ---- the same tables as from the document ----
# The page-object dictionaries are built from our own layout objects (extract_pages) and, where
# pypdfium2 is installed, from PDFium's reading of the same page: an independent source.

import ctypes  # noqa: E402

try:
    import pypdfium2 as pdfium
    import pypdfium2.raw as pdfium_c
except ImportError:  # pragma: no cover - optional peer
    pdfium = None


def layout_objects(path, index):
    """Characters, lines, rectangles and curves of one page from extract_pages, as dicts in
    top-left page coordinates."""
    page = _quarnel.extract_pages_from_path(str(path), page_numbers=[index])[0]
    height = page.bbox[3]
    out = {"char": [], "line": [], "rect": [], "curve": []}

    def flip(x0, y0, x1, y1):
        return {"x0": x0, "x1": x1, "top": height - y1, "bottom": height - y0}

    def walk(obj):
        kind = type(obj).__name__
        if kind == "LTChar":
            d = flip(*obj.bbox)
            d.update(text=obj.get_text(), size=obj.size, upright=obj.upright)
            out["char"].append(d)
        elif kind == "LTLine":
            out["line"].append(flip(*obj.bbox))
        elif kind == "LTRect":
            out["rect"].append(flip(*obj.bbox))
        elif kind == "LTCurve":
            out["curve"].append({"pts": [(x, height - y) for x, y in obj.pts]})
        elif kind != "LTAnno":
            for child in obj:
                walk(child)

    for child in page:
        walk(child)
    return out, (0.0, 0.0, page.bbox[2], height)


def pdfium_objects(path, index):
    """Characters and path segments of one page, read by PDFium, as dicts."""
    page = pdfium.PdfDocument(str(path))[index]
    width, height = page.get_size()
    text = page.get_textpage()
    chars = []
    for i in range(text.count_chars()):
        if pdfium_c.FPDFText_IsGenerated(text.raw, i):
            continue
        s = text.get_text_range(i, 1)
        if not s or s in "\r\n":
            continue
        left, bottom, right, top = text.get_charbox(i, loose=True)
        chars.append({"text": s, "x0": left, "x1": right, "top": height - top,
                      "bottom": height - bottom, "size": pdfium_c.FPDFText_GetFontSize(text.raw, i)})
    curves = []
    for obj in page.get_objects(filter=[pdfium_c.FPDF_PAGEOBJ_PATH], max_depth=15):
        m = obj.get_matrix()
        pts = []
        for k in range(pdfium_c.FPDFPath_CountSegments(obj.raw)):
            seg = pdfium_c.FPDFPath_GetPathSegment(obj.raw, k)
            x, y = ctypes.c_float(), ctypes.c_float()
            pdfium_c.FPDFPathSegment_GetPoint(seg, ctypes.byref(x), ctypes.byref(y))
            px = m.a * x.value + m.c * y.value + m.e
            py = m.b * x.value + m.d * y.value + m.f
            if pdfium_c.FPDFPathSegment_GetType(seg) == pdfium_c.FPDF_SEGMENT_MOVETO and pts:
                curves.append({"pts": pts})
                pts = []
            pts.append((px, height - py))
            if pdfium_c.FPDFPathSegment_GetClose(seg) and pts:
                pts.append(pts[0])
        if len(pts) > 1:
            curves.append({"pts": pts})
    return {"char": chars, "curve": curves}, (0.0, 0.0, width, height)


SOURCES = [pytest.param(layout_objects, id="layout"),
           pytest.param(pdfium_objects, id="pdfium",
                        marks=pytest.mark.skipif(pdfium is None, reason="pypdfium2 not installed"))]


def table_files():
    files = sorted((corpus_dir() / "tables").glob("*.pdf")) + sorted((FIXTURES / "tables").glob("*.pdf"))
    return files or [pytest.param(None, marks=pytest.mark.skip(reason="no table files"))]


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("path", table_files(), ids=lambda p: getattr(p, "name", "none"))
def test_same_tables_as_from_the_document(path, source):
    doc = _quarnel.PDFDocument.from_path(str(path))
    compared = 0
    for index in range(min(doc.page_count(), 5)):
        objects, box = source(path, index)
        from_doc = _quarnel._extract_tables_core(doc, index, box, box)
        if from_doc:
            assert extract(objects, box, box) == from_doc, f"page {index}"
            compared += 1
    if not compared:
        pytest.skip("no ruled table in the first pages")
