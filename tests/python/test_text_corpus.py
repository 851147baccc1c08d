"""extract_text over every file of the shared corpus: each gives its expected snippet (with its
password) or a clear error, never a crash."""
import csv
import unicodedata

import pytest

import _quarnel
from _paths import corpus_dir, corpus_missing_reason


def _sjis_cids(text):
    return "".join(f"(cid:{int.from_bytes(ch.encode('shift_jis'), 'big')})" for ch in text)


def _euc_cids(text):
    return "".join(f"(cid:{int.from_bytes(ch.encode('euc_jp'), 'big')})" for ch in text)


VERTICAL = dict(laparams=lambda: _quarnel.LAParams(detect_vertical=True))

# Files whose text differs from what the independent tools printed, with the text this library
# gives and why: (snippet, extra keyword arguments, reason).
LIBRARY_RESULT = {
    "fonts/pdfjs-type3-diacritics.pdf": (
        " ".join("àÀâÂäÄçÇéÉèÈêÊëËîÎïÏôÔùÙûÛüÜ"),
        {},
        "the Type 3 glyph names /a192, /a224, ... read as their numbers (Latin-1 here); the "
        "widths follow the font matrix, so the letters stand on one line with the TJ gaps as "
        "spaces (mutool prints the spaces too, pdftotext leaves them out)",
    ),
    "fonts/pdfjs-type0-90ms-rksj-h.pdf": (
        _sjis_cids("日本語テスト"),
        {},
        "predefined CJK CMap without ToUnicode: the two-byte code is the CID and there is no "
        "text for it",
    ),
    "fonts/pdfjs-type0-noembed-sjis.pdf": (
        _sjis_cids("あいうえお"),
        {},
        "predefined CJK CMap without ToUnicode: the two-byte code is the CID",
    ),
    "fonts/pdfjs-type0-noembed-eucjp.pdf": (
        _euc_cids("あいうえお"),
        {},
        "predefined CJK CMap without ToUnicode: the two-byte code is the CID",
    ),
    "text/pdfjs-vertical-identity-v.pdf": (
        "(cid:843)(cid:845)(cid:847)(cid:849)(cid:851)",
        VERTICAL,
        "no ToUnicode and the embedded TrueType program has no cmap table, so the CIDs stand "
        "(843..851 are あいうえお in Adobe-Japan1); vertical lines need detect_vertical",
    ),
    "text/pdfjs-vertical-90ms-rksj-v.pdf": (
        _sjis_cids("あいう"),
        VERTICAL,
        "predefined CJK CMap without ToUnicode; vertical lines need detect_vertical",
    ),
    "text/pdfjs-vertical-and-horizontal.pdf": (
        "あのイーハトーヴォのすきとおった風",
        VERTICAL,
        "without detect_vertical a vertical column comes out one character per line",
    ),
    "text/pdfjs-arabic-cidtruetype.pdf": (
        unicodedata.normalize("NFKC", "اﻧﻮاع اﳋﻄﻮط اﻟﻌﺮﺑﻴﺔ"),
        {},
        "Arabic presentation forms are folded with NFKC when a line is read",
    ),
    "text/sample-arabic-habibi.pdf": (
        "حَبيبي"[::-1] + " habibi",
        {},
        "right-to-left text comes out in display order",
    ),
}

# Files refused with an error where the independent tools printed nothing: (message, reason).
LIBRARY_ERROR = {
    "damaged/pdfjs-truncated-header-inline-pages.pdf": (
        "Failed to extract text: damaged file: no page found",
        "no cross-reference and its one page is a direct dictionary inside /Kids, so no page is "
        "found; both tools fail on it too",
    ),
}


def _manifest():
    if corpus_missing_reason():
        return []
    with open(corpus_dir() / "MANIFEST.tsv", encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


ROWS = _manifest()


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
@pytest.mark.parametrize("row", ROWS, ids=[r["file"] for r in ROWS])
def test_corpus_file_gives_expected_text(row):
    path = corpus_dir() / row["file"]
    expected, kwargs, _reason = LIBRARY_RESULT.get(row["file"], (row["expected"], {}, ""))
    kwargs = {k: v() for k, v in kwargs.items()}
    if row["file"] in LIBRARY_ERROR:
        message = LIBRARY_ERROR[row["file"]][0]
        for call, arg in ((_quarnel.extract_text_from_path, str(path)),
                          (_quarnel.extract_text, path.read_bytes())):
            with pytest.raises(ValueError) as e:
                call(arg, password=row["password"], **kwargs)
            assert str(e.value) == message
        return
    text = _quarnel.extract_text_from_path(str(path), password=row["password"], **kwargs)
    assert expected in text
    # Every page is closed by a form feed, and the bytes road gives the same text.
    assert text == "" or text.endswith("\x0c")
    data = path.read_bytes()
    assert _quarnel.extract_text(data, password=row["password"], **kwargs) == text


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
def test_every_override_names_a_corpus_file():
    files = {r["file"] for r in ROWS}
    assert set(LIBRARY_RESULT) | set(LIBRARY_ERROR) <= files


@pytest.mark.skipif(corpus_missing_reason() is not None, reason=str(corpus_missing_reason()))
@pytest.mark.parametrize(
    "name,password",
    [
        ("encryption/qpdf-R3-rc4-128.pdf", ""),
        ("encryption/qpdf-R6-aes256.pdf", "wrong"),
        ("encryption/pdfium-R2-latin1-password.pdf", "hotel"),
    ],
)
def test_wrong_password_fails_to_parse(name, password):
    path = corpus_dir() / name
    with pytest.raises(ValueError) as e:
        _quarnel.extract_text_from_path(str(path), password=password)
    assert str(e.value) == "Failed to parse PDF: encryption error: Incorrect password"
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _quarnel.extract_text(path.read_bytes(), password=password)
