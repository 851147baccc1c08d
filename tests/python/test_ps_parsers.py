"""Parser classes, interned literals and keywords, number trees, the resource manager and the
small document functions and constants."""
import io
import subprocess
import sys

import pytest

import _quarnel as q
from vexolith.pdftypes import PDFObjRef
from vexolith.psexceptions import PSEOF, PSSyntaxError


def test_base_parser_tokens_with_offsets():
    p = q.PSBaseParser(b"/Name 12 (abc)")
    assert p.nexttoken() == (0, q.LIT("Name"))
    assert p.nexttoken() == (6, 12)
    assert p.nexttoken() == (9, b"abc")
    with pytest.raises(PSEOF, match="^Unexpected EOF$"):
        p.nexttoken()
    p.seek(0)
    pos, tok = p.nexttoken()
    assert pos == 0 and tok is q.LIT("Name")
    p.seek(5)
    assert p.tell() == 5
    kw = q.PSBaseParser(b"  BT [ << >> } foo").nexttoken()
    assert kw == (2, q.KWD("BT")) and kw[1] is q.KWD(b"BT")


def test_stack_parser_objects():
    p = q.PSStackParser(b"[1 /A (s)] << /K 2.5 >> 5")
    assert p.nextobject() == (0, [1, q.LIT("A"), b"s"])
    assert p.nextobject() == (11, {"K": 2.5})
    assert p.nextobject() == (24, 5)
    with pytest.raises(PSEOF):
        p.nextobject()


def test_pdf_parser(tmp_path):
    p = q.PDFParser(b"1 0 R")
    pos, ref = p.nextobject()
    assert pos == 0 and isinstance(ref, PDFObjRef)
    assert (ref.doc, ref.objid, ref.genno) == (None, 1, 0)
    with pytest.raises(PSSyntaxError, match="^unexpected end of input$"):
        p.nextobject()
    assert q.PDFParser(b"<< /Type /Page /N null >>").nextobject() == (
        0, {q.LIT("Type"): q.LIT("Page"), q.LIT("N"): None})
    assert p.get_data() == b"1 0 R" and p.get_path() is None
    f = tmp_path / "obj.txt"
    f.write_bytes(b"0123456789[1 2]")
    assert q.PDFParser(f).get_path() == str(f)
    with open(f, "rb") as fh:
        fh.seek(10)
        parser = q.PDFParser(fh)
        assert fh.tell() == 10
        assert parser.get_data() == b"[1 2]" and parser.get_path() == str(f)
    assert q.PDFParser(io.BytesIO(b"(x)")).nextobject() == (0, b"x")
    with pytest.raises(TypeError, match="^expected bytes-like object, file-like object, or path-like$"):
        q.PDFParser(5)


def test_parser_errors_without_vexolith():
    code = (
        "import sys; sys.modules['vexolith.psexceptions'] = None\n"
        "import _quarnel as q\n"
        "try:\n    q.PSBaseParser(b'').nexttoken()\n"
        "except ValueError as e:\n    print(type(e).__name__, e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=None).stdout
    assert out.strip() == "ValueError Unexpected EOF"


def test_literals_and_keywords():
    assert q.LIT("F") is q.LIT(b"F") is q.LIT([70])
    assert q.PSLiteral("F") is not q.PSLiteral("F")
    assert repr(q.PSLiteral("F")) == "/F" and q.PSLiteral("F").name == b"F"
    assert repr(q.PSKeyword(b"\xff")) == "/\ufffd"
    assert q.KWD("[") is q.KEYWORD_ARRAY_BEGIN and q.KWD(">>") is q.KEYWORD_DICT_END
    assert q.KWD("{") is q.KEYWORD_PROC_BEGIN and q.KWD("}") is q.KEYWORD_PROC_END
    with pytest.raises(TypeError):
        q.LIT(5)


def test_number_tree():
    t = q.NumberTree({"Nums": [0, "a", 5, "b"]})
    assert t.values == [(0, "a"), (5, "b")] and list(t) == t.values
    assert t.lookup(5) == "b" and t.lookup(3) is None
    assert q.NumberTree({"Nums": [1, "x", 2]}).values == [(1, "x")]
    assert q.NumberTree(None).values == []

    class Doc:
        def getobj(self, objid):
            return self.objs[objid]

    doc = Doc()
    doc.objs = {1: {"Kids": [PDFObjRef(doc, 1), PDFObjRef(doc, 2)], "Nums": [3, "c"]},
                2: {"Nums": [7, "d"]}, 3: PDFObjRef(doc, 4), 4: PDFObjRef(doc, 3)}
    assert q.NumberTree(PDFObjRef(doc, 1)).values == [(3, "c"), (7, "d")]
    # Two references resolving to each other end instead of looping.
    assert q.NumberTree(PDFObjRef(doc, 3)).values == []


def test_resource_manager():
    rm = q.PDFResourceManager()
    assert rm.caching is True
    assert rm.get_font(None, object()) == 1 and rm.get_font(None, object()) == 2
    assert rm.get_font(7, None) == rm.get_font(7, None)
    rm = q.PDFResourceManager(caching=False)
    assert rm.get_font(7, None) != rm.get_font(7, None)
    with pytest.raises(TypeError):
        rm.get_font("x", None)


def test_text_functions_and_constants():
    assert q.decode_text(b"\xfe\xff\x00A") == "A" and q.decode_text(b"") == ""
    with pytest.raises(TypeError, match="^decode_text expects bytes-like object$"):
        q.decode_text("x")
    assert q.isnumber(True) and not q.isnumber("1") and q.isnumber(2 ** 70)
    assert len(q.PDFDocEncoding) == 256 and q.PDFDocEncoding[65] == "A"
    assert q.INF == 2147483647 and q.MATRIX_IDENTITY == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
