"""Malformed values that other readers cope with lose nothing: pages stay in place with the
defaults of values that cannot be used, boxes, page types and encryption entries given by
reference are resolved, ToUnicode entries on a begin word's line count (tests/fixtures/document/
make_unusable_values.py, tests/fixtures/security/make_indirect_entries.py)."""
import asyncio
import shutil
import subprocess

import pytest

import _quarnel
from _paths import FIXTURES

DOC = FIXTURES / "document"


def text_of(path, **kwargs):
    return _quarnel.extract_text_from_path(str(path), **kwargs)


def test_unusable_page_values_keep_the_page_in_its_place():
    # Pages 2 to 6 carry /UserUnit 1e300, a 301-digit /UserUnit, a /Rotate past the 64-bit
    # range, /Resources nested past the limit (the node's resources are inherited) and
    # /UserUnit -1: each counts as absent and its page reads like the plain ones around it.
    got = text_of(DOC / "unusable-values.pdf")
    assert got == "".join(f"Page {n}\n\n\f" for n in range(1, 8))


def test_box_coordinates_given_by_reference():
    assert text_of(DOC / "box-refs.pdf") == "Boxes by reference\n\n\f"


def test_tounicode_entries_on_the_begin_words_line():
    assert text_of(DOC / "tounicode-same-line.pdf") == 'Hi!"#H\n\n\f'


def test_encryption_entries_given_by_reference():
    plain = text_of(FIXTURES / "security" / "plain.pdf")
    assert "Hello encrypted world" in plain
    assert text_of(FIXTURES / "security" / "r6-indirect-entries.pdf") == plain
    assert text_of(FIXTURES / "security" / "r6-indirect-entries.pdf", password="owner") == plain


LETTER = (0.0, 0.0, 612.0, 792.0)


# A page without a usable media box gets US Letter and keeps its place; the page list, the
# media boxes, the table roads' geometry check and every road agree on the pages, while
# page_count() stays the tree's /Count (the scanned file has no tree).
@pytest.mark.parametrize("name,count,boxes,text", [
    ("no-mediabox.pdf", 3, [(0.0, 0.0, 400.0, 300.0), LETTER, (0.0, 0.0, 500.0, 500.0)],
     "Page 1\n\n\fPage 2\n\n\fPage 3\n\n\f"),
    ("scanned-page.pdf", 0, [LETTER], "Found by the scan\n\n\f"),
    # Nodes and pages whose /Type is a reference to the name: the tree's boxes are inherited,
    # and without a tree the scan finds the same pages (with no node to inherit from).
    ("type-refs.pdf", 3, [(0.0, 0.0, 500.0, 600.0), (0.0, 0.0, 400.0, 300.0),
                          (0.0, 0.0, 500.0, 600.0)], "Page 1\n\n\fPage 2\n\n\fPage 3\n\n\f"),
    ("type-refs-scanned.pdf", 0, [LETTER] * 3, "Page 1\n\n\fPage 2\n\n\fPage 3\n\n\f"),
])
def test_every_road_reads_the_same_pages(name, count, boxes, text):
    data = (DOC / name).read_bytes()
    doc = _quarnel.PDFDocument(data)
    assert doc.page_count() == count
    assert [p.mediabox for p in doc.get_pages()] == boxes
    assert doc.page_mediaboxes() == boxes
    assert _quarnel.extract_text(data) == text
    assert [p.bbox for p in _quarnel.extract_pages(data)] == boxes
    assert [p.bbox for p in _quarnel.process_pages(doc)] == boxes
    assert [_quarnel.process_page(doc, p).bbox for p in doc.get_pages()] == boxes

    async def streamed():
        return [p.bbox async for p in _quarnel.extract_pages_async(data)]

    assert asyncio.run(streamed()) == boxes
    geoms = [{"page_bbox": b, "mediabox": b, "initial_doctop": 0.0, "force_crop": False}
             for b in boxes]
    assert len(_quarnel.extract_tables_from_document(doc, geoms)) == len(boxes)
    assert [i for i, _ in _quarnel.extract_tables_stream_from_document(doc, geoms)] == list(
        range(len(boxes)))
    with pytest.raises(ValueError, match="geometry count mismatch"):
        _quarnel.extract_tables_from_document(doc, geoms + geoms[:1])


# A page without a box; nodes and pages whose /Type is a reference.
@pytest.mark.parametrize("name", ["no-mediabox.pdf", "type-refs.pdf"])
def test_pages_read_as_pdftotext_reads_them(name):
    pdftotext = shutil.which("pdftotext")
    if pdftotext is None:
        pytest.skip("pdftotext is not installed")
    path = DOC / name
    expected = subprocess.run([pdftotext, str(path), "-"], check=True, capture_output=True).stdout
    assert text_of(path) == expected.decode()


# An encryption dictionary whose /CF is a name counts as having none: the filter its /V and /R
# imply decrypts the file (tests/fixtures/security/make_cf_name.py), as the intact file reads.
@pytest.mark.parametrize("name,intact", [("r4-rc4-cf-name.pdf", "r4-rc4.pdf"),
                                         ("r6-cf-name.pdf", "r6-aes256.pdf")])
@pytest.mark.parametrize("password", ["user", "owner"])
def test_crypt_filters_that_are_no_dictionary_count_as_absent(name, intact, password):
    sec = FIXTURES / "security"
    expected = text_of(sec / intact, password=password)
    assert "Hello encrypted world" in expected
    assert text_of(sec / name, password=password) == expected
    pdftotext = shutil.which("pdftotext")
    if pdftotext is not None:
        out = subprocess.run([pdftotext, "-upw", "user", str(sec / intact), "-"], check=True,
                             capture_output=True).stdout
        assert expected == out.decode()
    with pytest.raises(ValueError, match="Incorrect password"):
        text_of(sec / name, password="wrong")
