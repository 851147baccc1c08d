"""On documents made by LaTeX, LibreOffice and Ghostscript (tests/fixtures/textroad), the words of
extract_text match those of poppler's pdftotext: at least 97% of each word multiset is shared.
Words holding right-to-left characters are left out (the two put them in different orders)."""
import collections
import shutil
import subprocess
import unicodedata

import pytest

import _quarnel
from _paths import FIXTURES

FILES = sorted((FIXTURES / "textroad").glob("*.pdf"))


def is_rtl(word):
    return any(unicodedata.bidirectional(ch) in ("R", "AL", "AN") for ch in word)


def words(text):
    return collections.Counter(w for w in text.split() if not is_rtl(w))


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext (poppler-utils) not installed")
@pytest.mark.parametrize("path", FILES, ids=[p.name for p in FILES])
def test_words_overlap_pdftotext(path):
    ours = words(_quarnel.extract_text_from_path(str(path)))
    run = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True,
                         text=True, check=True)
    theirs = words(run.stdout)
    shared = sum((ours & theirs).values())
    assert sum(theirs.values()) > 100
    assert shared / sum(ours.values()) >= 0.97, (ours - theirs).most_common(10)
    assert shared / sum(theirs.values()) >= 0.97, (theirs - ours).most_common(10)


def test_fixtures_are_there():
    names = {p.name for p in FILES}
    assert {"latex-two-column.pdf", "libreoffice-table-scripts.pdf",
            "ghostscript-columns.pdf"} <= names
