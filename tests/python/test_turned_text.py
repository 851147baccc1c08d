"""Text that the page shows turned by a quarter turn reads as it does upright: one text drawn
upright on pages with /Rotate 0, 90, 180 and 270, turned by the same quarter turns on unturned
pages, and turned back on rotated pages (tests/fixtures/turned/make_turned.py)."""
import shutil
import subprocess

import pytest

import _quarnel
from _paths import FIXTURES

PDF = FIXTURES / "turned" / "turned-text.pdf"
DATA = PDF.read_bytes()

TEXT = (
    "Turned pages read as they are seen\n\n"
    "The first paragraph starts here and runs\n"
    "over a second line of ordinary words, then\n"
    "ends on a third.\n\n"
    "A second paragraph has two lines\n"
    "of its own, well below the first.\n\n"
)

# (page index, how the text is drawn, quarter turn of the page's boxes against page 1's)
PAGES = [
    (0, "upright", 0),
    (1, "upright on /Rotate 90", 90),
    (2, "upright on /Rotate 180", 180),
    (3, "upright on /Rotate 270", 270),
    (4, "unturned drawing on an unturned page", 0),
    (5, "turned 90 on an unturned page", 90),
    (6, "turned 180 on an unturned page", 180),
    (7, "turned 270 on an unturned page", 270),
    (8, "upright once /Rotate 90 turns it", 0),
    (9, "upright once /Rotate 180 turns it", 0),
    (10, "upright once /Rotate 270 turns it", 0),
]
IDS = [p[1] for p in PAGES]

# Page 1 is 400 wide and 300 tall; page space of the turned pages, clockwise.
WIDTH, HEIGHT = 400, 300


def turn_box(box, angle):
    x0, y0, x1, y1 = box
    if angle == 90:
        return (y0, WIDTH - x1, y1, WIDTH - x0)
    if angle == 180:
        return (WIDTH - x1, HEIGHT - y1, WIDTH - x0, HEIGHT - y0)
    if angle == 270:
        return (HEIGHT - y1, x0, HEIGHT - y0, x1)
    return box


def items(page, kind):
    """Layout objects of the class named `kind` on `page`, depth first."""
    out = []

    def walk(o):
        if type(o).__name__ == kind:
            out.append(o)
        if type(o).__name__ in ("LTChar", "LTAnno"):
            return
        for child in o:
            walk(child)

    walk(page)
    return out


@pytest.fixture(scope="module")
def pages():
    return list(_quarnel.extract_pages(DATA))


@pytest.mark.parametrize(
    "laparams",
    [
        None,
        _quarnel.LAParams(),
        _quarnel.LAParams(boxes_flow=None),
        _quarnel.LAParams(detect_vertical=True),
        _quarnel.LAParams(boxes_flow=-0.5, detect_vertical=True),
    ],
    ids=["default", "LAParams()", "by position", "detect_vertical", "flow -0.5 vertical"],
)
def test_every_page_gives_the_upright_text(laparams):
    kwargs = {} if laparams is None else {"laparams": laparams}
    texts = _quarnel.extract_text(DATA, **kwargs).split("\x0c")[:-1]
    assert len(texts) == len(PAGES)
    assert texts[0] == TEXT
    assert texts == [TEXT] * len(PAGES)


def same_boxes(got, want):
    """Equal texts, and boxes equal up to the rounding of the turn computed here."""
    assert [t for t, _ in got] == [t for t, _ in want]
    for (_, g), (_, w) in zip(got, want):
        assert g == pytest.approx(w, abs=1e-9)


@pytest.mark.parametrize("index,how,angle", PAGES, ids=IDS)
def test_boxes_in_page_space(pages, index, how, angle):
    page = pages[index]
    first = pages[0]
    # Characters keep the boxes the device gives them: those of page 1, turned; a page turned
    # by /Rotate and one drawn turned give the very same boxes.
    chars = sorted((c.get_text(), c.bbox) for c in items(page, "LTChar"))
    same_boxes(chars, sorted((c.get_text(), turn_box(c.bbox, angle))
                             for c in items(first, "LTChar")))
    if 1 <= index <= 3:
        assert chars == sorted((c.get_text(), c.bbox) for c in items(pages[index + 4], "LTChar"))
    # Lines and boxes are those of the upright frame (their classes too), turned back.
    for kind in ("LTTextBoxHorizontal", "LTTextLineHorizontal"):
        got = [(o.get_text(), o.bbox) for o in items(page, kind)]
        same_boxes(got, [(o.get_text(), turn_box(o.bbox, angle)) for o in items(first, kind)])
    for kind in ("LTTextBoxVertical", "LTTextLineVertical"):
        assert items(page, kind) == []
    # Each line's box is the union of its characters' boxes, in page space.
    for line in items(page, "LTTextLineHorizontal"):
        boxes = [c.bbox for c in items(line, "LTChar")]
        assert line.bbox == (min(b[0] for b in boxes), min(b[1] for b in boxes),
                             max(b[2] for b in boxes), max(b[3] for b in boxes))


@pytest.mark.skipif(shutil.which("pdftotext") is None,
                    reason="pdftotext (poppler-utils) not installed")
@pytest.mark.parametrize("index,how,angle", PAGES, ids=IDS)
def test_lines_match_pdftotext(index, how, angle):
    run = subprocess.run(["pdftotext", "-enc", "UTF-8", "-f", str(index + 1), "-l", str(index + 1),
                          str(PDF), "-"], capture_output=True, check=True)
    theirs = [line for line in run.stdout.decode("utf-8").split("\n") if line.strip(" \x0c")]
    ours = [line for line in _quarnel.extract_text(DATA, page_numbers=[index]).split("\n")
            if line.strip(" \x0c")]
    # pdftotext puts the blocks of some turned pages last first; the lines themselves agree.
    assert sorted(ours) == sorted(theirs)
    assert len(ours) == 6
