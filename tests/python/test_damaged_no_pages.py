"""A damaged file (its cross-reference had to be rebuilt) in which no page is found is refused by
every page road with a ValueError saying so, instead of reading as an empty document; the
document's objects stay readable through PDFDocument. A sound file whose page tree is empty still
reads as no pages, and a damaged file in which some page is found reads what it can."""
import asyncio
import subprocess
import sys

import pytest

import _quarnel
from _paths import FIXTURES, REPO_ROOT, corpus_dir, corpus_missing_reason

SKIP_CORPUS = corpus_missing_reason()
SAMPLE = (FIXTURES / "sample" / "sample.pdf").read_bytes()
EMPTY_TREE = (FIXTURES / "damaged" / "empty-page-tree.pdf").read_bytes()
MESSAGE = "damaged file: no page found"


def cut_before_table(data):
    """The file without its cross-reference table and trailer, as a download broken near its end
    leaves it."""
    return data[:data.rindex(b"xref")]


async def collect(stream):
    return [page async for page in stream]


def with_doc(call):
    return lambda data, path, out: call(_quarnel.PDFDocument(data))


# Every road that lays out the pages of a file, by name: (data, path of the same bytes, folder
# for images) -> its result.
ROADS = {
    "extract_text": lambda data, path, out: _quarnel.extract_text(data),
    "extract_text_from_path": lambda data, path, out: _quarnel.extract_text_from_path(path),
    "extract_pages": lambda data, path, out: _quarnel.extract_pages(data),
    "extract_pages_from_path": lambda data, path, out: _quarnel.extract_pages_from_path(path),
    "extract_pages_with_images":
        lambda data, path, out: _quarnel.extract_pages_with_images(data, out),
    "extract_pages_with_images_from_path":
        lambda data, path, out: _quarnel.extract_pages_with_images_from_path(path, out),
    "process_pages": with_doc(_quarnel.process_pages),
    "extract_pages_async":
        lambda data, path, out: asyncio.run(collect(_quarnel.extract_pages_async(data))),
    "extract_pages_async_from_document":
        with_doc(lambda doc: asyncio.run(collect(_quarnel.extract_pages_async_from_document(doc)))),
}

# (case, bytes, pages found, an object the file still holds whole); no pages found in a damaged
# file is the refusal.
CASES = [
    # A broken download: only the first bytes of the file arrived, no object whole.
    ("sample, first 100 bytes", SAMPLE[:100], None, None),
    # Two whole page objects arrived, but not their contents: pages without text.
    ("sample, first 1000 bytes", SAMPLE[:1000], 2, 5),
    # The whole page tree arrived, and the pages without their contents.
    ("sample, first 2000 bytes", SAMPLE[:2000], 5, 12),
    ("sample, cut before its table", cut_before_table(SAMPLE), 5, 12),
    # Sound and empty: no pages and no error.
    ("empty page tree", EMPTY_TREE, 0, 2),
    # The same empty tree in a file whose table is gone: damaged, and no page found.
    ("empty page tree, cut before its table", cut_before_table(EMPTY_TREE), None, 2),
]
IDS = [c[0] for c in CASES]


@pytest.fixture
def write(tmp_path):
    def write(data):
        path = tmp_path / "in.pdf"
        path.write_bytes(data)
        return str(path)
    return write


@pytest.mark.parametrize("road", list(ROADS))
@pytest.mark.parametrize("case,data,pages,whole", CASES, ids=IDS)
def test_page_roads(road, case, data, pages, whole, write, tmp_path):
    out = str(tmp_path / "images")
    run = ROADS[road]
    if pages is None:
        with pytest.raises(ValueError, match=MESSAGE) as raised:
            run(data, write(data), out)
        assert type(raised.value) is ValueError
        # Refused before anything is written.
        assert not (tmp_path / "images").exists()
        return
    got = run(data, write(data), out)
    if isinstance(got, str):
        assert got.count("\f") == pages
    else:
        assert len(got) == pages


@pytest.mark.parametrize("case,data,pages,whole", CASES, ids=IDS)
def test_the_document_stays_readable(case, data, pages, whole):
    # What can be read still can be: the document opens, lists the pages it has and gives its
    # whole objects, whether or not the page roads refuse the file.
    doc = _quarnel.PDFDocument(data)
    assert len(doc.get_pages()) == (pages or 0)
    assert doc.page_count() == (5 if pages == 5 else 0)
    assert any(doc.xref_fallbacks) == (case != "empty page tree")
    if whole is not None:
        assert isinstance(doc.getobj(whole), dict)


def test_a_selection_does_not_hide_the_damage():
    # The file is refused whatever the pages asked for.
    for kwargs in ({"page_numbers": []}, {"page_numbers": [0]}, {"maxpages": 1}):
        with pytest.raises(ValueError, match=MESSAGE):
            _quarnel.extract_text(SAMPLE[:100], **kwargs)


@pytest.mark.skipif(SKIP_CORPUS is not None, reason=str(SKIP_CORPUS))
@pytest.mark.parametrize("size", [100, 1000, 2000])
def test_a_cut_corpus_book(size):
    # The first bytes of a real book: no page arrived, so there is nothing to read.
    data = (corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf").read_bytes()[:size]
    for road in ("extract_text", "extract_pages", "extract_pages_async"):
        with pytest.raises(ValueError, match=MESSAGE):
            ROADS[road](data, None, None)


@pytest.mark.parametrize("data,status,stdout,stderr", [
    (SAMPLE[:100], 1, "", f"Failed to extract text: {MESSAGE}"),
    (EMPTY_TREE, 0, "", None),
], ids=["cut short", "empty page tree"])
def test_main_script(data, status, stdout, stderr, write):
    # What ./run.sh runs: a refused file is one line on stderr and a failing status.
    path = write(data)
    proc = subprocess.run([sys.executable, str(REPO_ROOT / "scripts" / "main.py"), path],
                          capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stdout) == (status, stdout)
    if stderr is None:
        assert proc.stderr == ""
    else:
        assert proc.stderr == f"{path}: {stderr}\n"
