"""extract_pages over real files: the layout objects carry exactly the text extract_text prints,
in the same order, and on simple Latin pages each word's character boxes agree in x with the
word boxes of poppler's pdftotext -bbox."""
import asyncio
import csv
import html
import re
import shutil
import subprocess

import pytest

import _quarnel
from _paths import FIXTURES, corpus_dir, corpus_missing_reason

CORPUS = corpus_dir()
SKIP_CORPUS = corpus_missing_reason()


def manifest():
    if SKIP_CORPUS:
        return []
    with open(CORPUS / "MANIFEST.tsv", newline="", encoding="utf-8") as f:
        return [(row["file"], row["password"]) for row in csv.DictReader(f, delimiter="\t")]


def render(items, out):
    """The text converter's rendering, rebuilt from the Python objects."""
    for item in items:
        if isinstance(item, (_quarnel.LTChar, _quarnel.LTAnno, _quarnel.LTTextLineHorizontal,
                             _quarnel.LTTextLineVertical)):
            out.append(item.get_text())
        elif isinstance(item, (_quarnel.LTTextBoxHorizontal, _quarnel.LTTextBoxVertical)):
            out.append(item.get_text())
            out.append("\n")
        elif isinstance(item, (_quarnel.LTFigure, _quarnel.LTPage)):
            render(item, out)


def pages_text(pages):
    out = []
    for page in pages:
        render(page, out)
        out.append("\x0c")
    return "".join(out)


@pytest.mark.skipif(SKIP_CORPUS is not None, reason=SKIP_CORPUS or "")
@pytest.mark.parametrize("name,password", manifest(), ids=[m[0] for m in manifest()])
def test_pages_carry_what_extract_text_prints(name, password):
    data = (CORPUS / name).read_bytes()
    try:
        text = _quarnel.extract_text(data, password=password)
    except ValueError as refused:
        # The page road refuses it too, for the same reason.
        with pytest.raises(ValueError) as e:
            _quarnel.extract_pages(data, password=password)
        assert str(e.value).split(": ", 1)[1] == str(refused).split(": ", 1)[1]
        return
    pages = _quarnel.extract_pages(data, password=password)
    assert [p.pageid for p in pages] == list(range(1, len(pages) + 1))
    assert pages_text(pages) == text
    # The path function gives the same pages.
    again = _quarnel.extract_pages_from_path(str(CORPUS / name), password=password)
    assert pages_text(again) == text
    if not data.startswith(b"%PDF-"):
        # Bytes before the header or no header: the streaming road reads them too.
        async def stream_pages():
            return [p async for p in _quarnel.extract_pages_async(data, password=password)]

        assert pages_text(asyncio.run(stream_pages())) == text


HEADERLESS = ["damaged/qpdf-leading-junk.pdf", "damaged/pdfjs-no-header.pdf",
              "damaged/pdfjs-junk-before-header-no-startxref-value.pdf",
              "structure/pdf20-offset-start.pdf"]


@pytest.mark.skipif(SKIP_CORPUS is not None, reason=SKIP_CORPUS or "")
@pytest.mark.parametrize("name", HEADERLESS)
def test_files_without_a_leading_header_have_text_on_every_road(name):
    data = (CORPUS / name).read_bytes()
    assert not data.startswith(b"%PDF-")
    text = _quarnel.extract_text(data)
    assert text.strip()
    assert pages_text(_quarnel.extract_pages(data)) == text


# ---- word boxes against pdftotext -bbox ----

LATIN_FILES = [
    FIXTURES / "textroad" / "latex-two-column.pdf",
    FIXTURES / "textroad" / "ghostscript-columns.pdf",
    CORPUS / "text" / "pdfjs-tracemonkey-two-column.pdf",
    CORPUS / "tables" / "tabula-ruled-table.pdf",
    CORPUS / "tables" / "tabula-unruled-table.pdf",
]


def our_words(page):
    """(text, x0, x1) of every run of non-space characters within a text line."""
    words = []

    def lines(items):
        for item in items:
            if isinstance(item, (_quarnel.LTTextBoxHorizontal, _quarnel.LTFigure)):
                yield from lines(item)
            elif isinstance(item, _quarnel.LTTextLineHorizontal):
                yield item

    for line in lines(page):
        cur = []
        for item in list(line) + [None]:
            if isinstance(item, _quarnel.LTChar) and not item.get_text().isspace():
                cur.append(item)
                continue
            if cur:
                words.append(("".join(c.get_text() for c in cur), min(c.x0 for c in cur),
                              max(c.x1 for c in cur)))
            cur = []
    return words


WORD_RE = re.compile(r'<word xMin="([-\d.]+)" yMin="[-\d.]+" xMax="([-\d.]+)" yMax="[-\d.]+">(.*?)</word>')


def poppler_words(path, page_count):
    run = subprocess.run(["pdftotext", "-bbox", "-enc", "UTF-8", str(path), "-"],
                         capture_output=True, text=True, check=True)
    pages = run.stdout.split("<page ")[1:]
    assert len(pages) == page_count
    return [[(html.unescape(t), float(a), float(b)) for a, b, t in WORD_RE.findall(p)] for p in pages]


def unique_by_text(words):
    seen = {}
    for w in words:
        seen.setdefault(w[0], []).append(w)
    return {t: ws[0] for t, ws in seen.items() if len(ws) == 1}


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext (poppler-utils) not installed")
@pytest.mark.parametrize("path", LATIN_FILES, ids=[p.name for p in LATIN_FILES])
def test_word_boxes_match_pdftotext(path):
    if not path.is_file():
        pytest.skip(f"{path} not found")
    pages = _quarnel.extract_pages_from_path(str(path))
    theirs_pages = poppler_words(path, len(pages))
    compared = 0
    for page, theirs in zip(pages, theirs_pages):
        # pdftotext measures from the crop box's left edge.
        ours = unique_by_text(our_words(page))
        theirs = unique_by_text(theirs)
        for text, (_, x0, x1) in ours.items():
            if text not in theirs or not text.isascii():
                continue
            _, tx0, tx1 = theirs[text]
            assert abs((x0 - page.x0) - tx0) <= 1.0 and abs((x1 - page.x0) - tx1) <= 1.0, (
                page.pageid, text, (x0, x1), (tx0, tx1))
            compared += 1
    assert compared >= 20
