"""Malformed values that other readers cope with lose nothing: pages stay in place with the
defaults of values that cannot be used, boxes and encryption entries given by reference are
resolved, ToUnicode entries on a begin word's line count (tests/fixtures/document/
make_unusable_values.py, tests/fixtures/security/make_indirect_entries.py)."""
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
