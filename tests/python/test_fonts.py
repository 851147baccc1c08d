"""Font classes and functions from Python: PDFFont, PDFCIDFont, EncodingDB and the font tables."""
import sys

import pytest

import _quarnel as q
from _paths import FIXTURES
from vexolith.psparser import PSLiteral

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf  # noqa: E402


def test_pdffont_widths():
    font = q.PDFFont(None, {65: 500})
    assert font.char_width(65) == 0.5 and font.char_width(66) == 0.0
    assert font.to_unichr(65) == "65"
    mixed = q.PDFFont(None, {"65": 500, "x": 1, 66: "wide", 67: None, "+68": 250.0, -1: 9},
                      1000)
    assert [mixed.char_width(c) for c in (65, 66, 67, 68)] == [0.5, 1.0, 1.0, 0.25]
    with pytest.raises(TypeError, match="^widths must be a dict$"):
        q.PDFFont(None, [], 0)
    with pytest.raises(TypeError, match="default_width"):
        q.PDFFont(None, {}, "wide")
    with pytest.raises(OverflowError, match="cid"):
        font.char_width(-1)
    with pytest.raises(TypeError, match="cid"):
        font.to_unichr("1")


def test_pdfcidfont():
    with pytest.raises(TypeError, match="^spec must be a dict$"):
        q.PDFCIDFont(None, [], False)
    with pytest.raises(TypeError, match="strict"):
        q.PDFCIDFont(None, {}, 1)
    font_dict = {"Subtype": PSLiteral(b"Type0"), "Encoding": PSLiteral(b"Identity-H"),
                 "DW": 800}
    font = q.PDFCIDFont(None, font_dict, True)
    first, second = font.cmap, font.cmap
    assert isinstance(first, q.IdentityCMap) and first is not second
    assert first.decode(b"\x00\x41") == (65,)
    assert isinstance(font.get_cmap_from_spec(object()), q.IdentityCMap)
    assert font.char_width(5) == 0.8
    simple = q.PDFCIDFont(None, {"Subtype": PSLiteral(b"Type1"), "BaseFont":
                                 PSLiteral(b"Helvetica")})
    assert simple.to_unichr(65) == "A"


def test_encodingdb():
    assert q.EncodingDB.get_encoding("WinAnsiEncoding")[65] == "A"
    assert q.EncodingDB.get_encoding("NoSuchEncoding") == q.EncodingDB.get_encoding(
        "StandardEncoding")
    assert q.EncodingDB.get_encoding("StandardEncoding", 5) == q.EncodingDB.get_encoding(
        "StandardEncoding")
    enc = q.EncodingDB.get_encoding("StandardEncoding", [32, PSLiteral(b"Aacute"),
                                                          PSLiteral(b"Eacute")])
    assert (enc[32], enc[33]) == ("\u00c1", "\u00c9")
    late = q.EncodingDB.get_encoding("StandardEncoding", [255, PSLiteral(b"A"),
                                                           PSLiteral(b"B")])
    assert late[255] == "A" and 256 not in late
    assert q.EncodingDB.get_encoding("StandardEncoding", [PSLiteral(b"A")]) == \
        q.EncodingDB.get_encoding("StandardEncoding")
    with pytest.raises(TypeError):
        q.EncodingDB()
    with pytest.raises(TypeError, match="name"):
        q.EncodingDB.get_encoding(1)


def test_font_tables():
    assert q.name2unicode("A") == "A"
    with pytest.raises(KeyError) as err:
        q.name2unicode("no-such-glyph")
    assert err.value.args[0] == 'Could not convert unicode name "no-such-glyph" to character'
    assert q.glyphname2unicode()["Aacute"] == "\u00c1"
    latin = q.latin_encoding()
    assert len(latin) == 230 and latin[0] == ("A", 65, 65, 65, 65)
    assert ("Euro", None, None, 128, 160) in latin
    metrics = q.font_metrics()
    assert len(metrics) == 26
    assert "Helvetica" in metrics and "TimesNewRoman,BoldItalic" in metrics
    info, widths = metrics["Helvetica"]
    assert list(info) == ["FontName", "Ascent", "Descent"] and info["FontName"] == "Helvetica"
    assert widths["A"] == 667
    with pytest.raises(TypeError):
        q.latin_encoding(1)


@pytest.mark.parametrize("seq,expected", [
    ([], {}),
    ([1, 2, 3], {1: 3.0, 2: 3.0}),
    ([[500]], {}),
    ([1, [500, 600], 10, 12, 250], {1: 500.0, 2: 600.0, 10: 250.0, 11: 250.0, 12: 250.0}),
    ((5, [100, "x", 300]), {5: 100.0, 7: 300.0}),
    ("abc", {}),
    ([-3, 0, 7], {0: 7.0}),
    ([5, 2, 7], {}),
])
def test_get_widths(seq, expected):
    assert q.get_widths(seq) == expected


def test_get_widths_errors():
    with pytest.raises(TypeError, match="^get_widths expects a sequence$"):
        q.get_widths(5)
    # A few bytes of W array may name every id; the expansion is refused, not attempted.
    with pytest.raises(ValueError, match="more than"):
        q.get_widths([0, 4294967295, 500])


def type3_and_type1_doc():
    """One indirect Encoding object (numbered glyph names, each its code) shared by a Type 3
    and a Type 1 font, a Type 3 font whose glyphs are named by glyph index, and a Type 3 font
    with a word name among numbered ones, its Encoding given directly."""
    proc = b"600 0 0 0 500 700 d1 0 0 500 700 re f"
    glyph = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(proc), proc)

    def type3(encoding, names, first, last):
        procs = b" ".join(b"/%s 20 0 R" % n for n in names)
        return (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 "
                b"0.001 0 0] /CharProcs << %s >> /Encoding %s /FirstChar %d /LastChar %d "
                b"/Widths [%s] /Resources << >> >>"
                % (procs, encoding, first, last, b" ".join([b"600"] * (last - first + 1))))

    numbered = (b"AB\\007'\\341", [b"a65", b"a66", b"a7", b"a39", b"a225"])
    content = (b"BT /T3 12 Tf 72 700 Td (%s) Tj ET BT /F1 12 Tf 72 650 Td (%s) Tj ET "
               b"BT /G3 12 Tf 72 600 Td (Hello) Tj ET BT /W3 12 Tf 72 550 Td (ABCD) Tj ET"
               % (numbered[0], numbered[0]))
    return build_pdf({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /T3 5 0 R /F1 6 0 R /G3 9 0 R /W3 8 0 R >> >> >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: type3(b"7 0 R", numbered[1], 0, 255),
        6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 7 0 R >>",
        7: b"<< /Type /Encoding /Differences [7 /a7 39 /a39 65 /a65 /a66 225 /a225] >>",
        8: type3(b"<< /Differences [65 /a225 /B /a7 /a39] >>", [b"a225", b"B", b"a7", b"a39"],
                 65, 68),
        9: type3(b"<< /Differences [72 /g3 101 /g17 108 /g24 111 /g27] >>",
                 [b"g3", b"g17", b"g24", b"g27"], 72, 111),
        20: glyph,
    })


def test_numbered_type3_glyph_names_read_as_their_numbers():
    lines = [line for line in q.extract_text(type3_and_type1_doc()).splitlines() if line.strip()]
    # Type 3 whose numbers are the codes: A B, no text for 7 (a placeholder, never a control
    # character), the apostrophe as StandardEncoding reads 39, then á. Type 1 over the same
    # Encoding object: the names are no glyph names, the base encoding stays (Æ at 225). Type 3
    # named by glyph index (numbers that are not the codes): the base encoding, as pdftotext
    # and mutool read it. Type 3 with a word name among them: the same rule as Type 1.
    assert lines == ["AB(cid:7)\u2019\u00e1", "AB(cid:7)\u2019\u00c6", "Hello", "ABCD"]
