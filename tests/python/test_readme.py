"""The README's Python quick start runs as written: its code block is taken from README.md and
run against fixtures, and what it made is checked against independent readers (pdftotext's word
boxes, an XML parser, pdfimages' image count)."""
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

from _paths import FIXTURES, REPO_ROOT

README = REPO_ROOT / "README.md"
TABLES_PDF = FIXTURES / "tables" / "ruled-pages.pdf"
IMAGES_PDF = FIXTURES / "images" / "picture-jpg.pdf"


def quick_start():
    text = README.read_text()
    section = text.split("## Quick start (Python)", 1)[1]
    block = re.search(r"```python\n(.*?)```", section, re.S)
    assert block, "README.md: no Python block in the quick start"
    code = block.group(1)
    # The files it names, as they are named from the repository root.
    for pdf in (TABLES_PDF, IMAGES_PDF):
        assert f'"{pdf.relative_to(REPO_ROOT)}"' in code, pdf
    return code


@pytest.fixture(scope="module")
def ran(tmp_path_factory):
    """The quick start run as written, in a folder of its own (its fixture paths made absolute),
    with what it left in its variables."""
    folder = tmp_path_factory.mktemp("quick-start")
    code = quick_start().replace('"tests/fixtures/', f'"{FIXTURES}/')
    here = os.getcwd()
    os.chdir(folder)
    try:
        scope = {}
        exec(compile(code, "README.md", "exec"), scope)
    finally:
        os.chdir(here)
    return folder, scope


def pdftotext_words(pdf):
    """(page index, word, (x0, y0, x1, y1) from the bottom of the page) from pdftotext -bbox."""
    out = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], capture_output=True, text=True,
                         check=True).stdout
    words, index, height = [], -1, 0.0
    for line in out.splitlines():
        if m := re.search(r'<page width="([\d.]+)" height="([\d.]+)"', line):
            index, height = index + 1, float(m.group(2))
        elif m := re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>', line):
            x0, top, x1, bottom = map(float, m.groups()[:4])
            words.append((index, m.group(5), (x0, height - bottom, x1, height - top)))
    return words


def test_quick_start_text_words_and_tables(ran):
    tmp_path, scope = ran
    pdf = TABLES_PDF
    pages = scope["text"].split("\f")
    assert len(pages) > 3 and scope["some"] == pages[0] + "\f" + pages[2] + "\f"
    assert scope["tables"] and any(scope["tables"])
    # The geometry's initial_doctop: the heights of the pages before.
    tops = [g["initial_doctop"] for g in scope["geometries"]]
    heights = [g["mediabox"][3] - g["mediabox"][1] for g in scope["geometries"]]
    assert tops == [sum(heights[:i]) for i in range(len(heights))]
    assert (tmp_path / "out.html").read_bytes().lstrip().lower().startswith(b"<html")
    ET.parse(tmp_path / "out.xml")
    if shutil.which("pdftotext") is None:
        pytest.skip("pdftotext (poppler-utils) not installed")
    # Word boxes from the bottom of the page, as pdftotext places the same words.
    theirs = {}
    for page, word, box in pdftotext_words(pdf):
        theirs.setdefault((page, word), []).append(box)
    matched = 0
    for pageid, word, box in scope["words"]:
        candidates = theirs.get((pageid - 1, word))
        if not candidates:
            continue
        nearest = min(candidates, key=lambda o: max(abs(a - b) for a, b in zip(box, o)))
        # Glyph boxes differ by the fonts' ascent and descent: within a few points.
        assert max(abs(a - b) for a, b in zip(box, nearest)) < 3.0, (word, box, nearest)
        matched += 1
    assert matched >= 0.8 * len(scope["words"]) > 0


def test_quick_start_images(ran):
    tmp_path, scope = ran
    written = sorted(os.listdir(tmp_path / "images"))
    assert written
    assert len(scope["pages"]) == 1
    if shutil.which("pdfimages") is None:
        pytest.skip("pdfimages (poppler-utils) not installed")
    listed = subprocess.run(["pdfimages", "-list", str(IMAGES_PDF)], capture_output=True,
                            text=True, check=True).stdout.splitlines()[2:]
    assert len(written) == len(listed)
    # The photograph is a JPEG (column "enc"), written out as one.
    assert [row.split()[8] for row in listed] == ["jpeg"]
    assert [os.path.splitext(f)[1] for f in written] == [".jpg"]


def test_readme_names_the_test_packages():
    text = README.read_text()
    setup = (REPO_ROOT / "scripts" / "setup.sh").read_text()
    for package in ["jbig2dec", "poppler-data", "qpdf", "poppler-utils"]:
        assert package in setup and package in text
    requirements = (REPO_ROOT / "requirements-dev.txt").read_text()
    for package in ["numpy", "pypdfium2"]:
        assert package in requirements and package in text
