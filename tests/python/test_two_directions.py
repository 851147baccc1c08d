"""Pages whose text runs in more than one direction (tests/fixtures/turned/make_directions.py):
each direction is grouped in its own frame, so every line reads whole, and a run of characters
reads the way its characters step, whatever its glyph matrices say. The lines are those of
poppler's pdftotext, each of its blocks in its order."""
import shutil
import subprocess

import pytest

import _quarnel
from _paths import FIXTURES

HERE = FIXTURES / "turned"
# name: (layout parameters, whether boxes are read through the hierarchy)
LAPARAMS = {
    "default": (None, True),
    "by position": (_quarnel.LAParams(boxes_flow=None), False),
    "detect_vertical": (_quarnel.LAParams(detect_vertical=True), True),
}
# (file, page index, whether the line order is pdftotext's too)
PAGES = [
    ("two-directions.pdf", 0, False),  # turned notes beside an upright title block
    ("two-directions.pdf", 1, False),  # upright text beside turned stamp and label
    ("turned-font-form.pdf", 0, True),  # glyphs turned back by their font, read left to right
]
IDS = [f"{f}-p{p + 1}" for f, p, _ in PAGES]

pdftotext_missing = pytest.mark.skipif(shutil.which("pdftotext") is None,
                                       reason="pdftotext (poppler-utils) not installed")


def lines(text):
    return [" ".join(line.split()) for line in text.split("\n") if line.strip(" \x0c")]


def blocks(text):
    return [lines(b) for b in text.replace("\x0c", "").split("\n\n") if lines(b)]


def pdftotext(path, page):
    run = subprocess.run(["pdftotext", "-enc", "UTF-8", "-f", str(page + 1), "-l", str(page + 1),
                          str(path), "-"], capture_output=True, check=True, timeout=60)
    return run.stdout.decode("utf-8")


@pdftotext_missing
@pytest.mark.parametrize("laparams,hierarchy", LAPARAMS.values(), ids=LAPARAMS.keys())
@pytest.mark.parametrize("name,page,same_order", PAGES, ids=IDS)
def test_lines_match_pdftotext(name, page, same_order, laparams, hierarchy):
    path = HERE / name
    kwargs = {} if laparams is None else {"laparams": laparams}
    ours = _quarnel.extract_text(path.read_bytes(), page_numbers=[page], **kwargs)
    theirs = pdftotext(path, page)
    assert sorted(lines(ours)) == sorted(lines(theirs))
    if not hierarchy:
        return  # by position, a form's fields interleave with their labels
    if same_order:
        assert lines(ours) == lines(theirs)
    # Each of pdftotext's blocks reads in its order, without lines of ours in between.
    got = lines(ours)
    for block in blocks(theirs):
        start = got.index(block[0])
        assert got[start:start + len(block)] == block


def walk(o, kind):
    if type(o).__name__ == kind:
        yield o
    if type(o).__name__ not in ("LTChar", "LTAnno"):
        for child in o:
            yield from walk(child, kind)


@pytest.mark.parametrize("name,page,same_order", PAGES, ids=IDS)
def test_every_line_reads_whole(name, page, same_order):
    data = (HERE / name).read_bytes()
    (layout,) = _quarnel.extract_pages(data, page_numbers=[page])
    texts = [line.get_text() for line in walk(layout, "LTTextLineHorizontal")]
    assert list(walk(layout, "LTTextLineVertical")) == []
    # Grouped across the wrong axis, a direction's characters stand one to a line.
    assert all(len(t.strip()) > 1 or t.strip() == "X" for t in texts), texts
    # Lines and boxes hand their boxes out in page space: each holds its characters.
    for kind in ("LTTextLineHorizontal", "LTTextBoxHorizontal"):
        for o in walk(layout, kind):
            for c in walk(o, "LTChar"):
                assert (o.x0 <= c.x0 and o.y0 <= c.y0 and c.x1 <= o.x1 and c.y1 <= o.y1)
