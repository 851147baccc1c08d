"""Markup in every codec: the XML, hOCR and HTML converters declare the character set they write
by its registered name, start with a byte-order mark where the encoding needs one, and read back
through a real parser (expat, by xml.etree) to the text of the UTF-8 output; codecs that write no
character set are refused before anything is written."""
import codecs
import encodings
import html
import io
import pkgutil
import re
import xml.etree.ElementTree as ET

import pytest

import _quarnel
from _paths import corpus_dir, corpus_missing_reason
from markup_check import render

# Corpus files with text outside ASCII: accented Latin (once failed to parse as Latin-1 hOCR),
# Hebrew and Japanese.
DIACRITICS = "fonts/pdfjs-type3-diacritics.pdf"
HEBREW = "text/pdfjs-hebrew.pdf"
JAPANESE = "fonts/pdfjs-type0-noembed-jis-h.pdf"

XML, HOCR, HTML = _quarnel.XMLConverter, _quarnel.HOCRConverter, _quarnel.HTMLConverter
BOM8, BOM16LE, BOM16BE = codecs.BOM_UTF8, codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE

# codec asked for, the name declared, the bytes the output starts with before the markup.
CODECS = [
    ("utf-8", "utf-8", b""),
    ("latin-1", "ISO-8859-1", b""),
    ("iso-8859-8", "ISO-8859-8", b""),
    ("cp1252", "windows-1252", b""),
    ("ascii", "US-ASCII", b""),
    ("mac_roman", "macintosh", b""),
    ("utf-8-sig", "utf-8", BOM8),  # UTF-8 after its mark
    ("utf-16", "UTF-16", codecs.BOM_UTF16),  # Python's own mark, native order
    ("utf_16_le", "UTF-16", BOM16LE),  # the mark tells the order: XML and browsers need it
    ("UTF-16BE", "UTF-16", BOM16BE),
]


@pytest.fixture(scope="module")
def corpus_pages():
    reason = corpus_missing_reason()
    if reason:
        pytest.skip(reason)
    return {f: _quarnel.extract_pages_from_path(str(corpus_dir() / f))
            for f in (DIACRITICS, HEBREW, JAPANESE)}


def head_of(cls, name):
    """The markup's first characters for a declared name."""
    decl = f'<?xml version="1.0" encoding="{name}" ?>\n'
    if cls is XML:
        return decl
    if cls is HOCR:  # read as XML, anything but UTF-8 is named before the first element
        return ("" if name == "utf-8" else decl) + "<html xmlns="
    return "<html><head>\n"


def tree(root):
    return [(el.tag, el.text, el.tail, sorted(el.attrib.items())) for el in root.iter()]


@pytest.mark.parametrize("codec, name, bom", CODECS)
@pytest.mark.parametrize("cls", [XML, HOCR])
@pytest.mark.parametrize("path", [DIACRITICS, HEBREW])
def test_markup_parses_to_the_text_of_the_utf8_output(corpus_pages, path, cls, codec, name, bom):
    pages = corpus_pages[path]
    utf8 = render(cls, pages)
    out = render(cls, pages, codec=codec)
    # (Python's "utf-16" puts its own mark before the head it encodes.)
    head = head_of(cls, name).encode(codec.replace("-sig", "")).removeprefix(codecs.BOM_UTF16)
    assert out.startswith(bom + head)
    if name == "utf-8":
        assert out == bom + utf8  # UTF-8 goes out as written
    parsed, want = ET.fromstring(out), ET.fromstring(utf8)
    if cls is XML:
        assert tree(parsed) == tree(want)
    else:  # the charset attributes name the codec; the words and their boxes are the same
        assert "".join(parsed.itertext()) == "".join(want.itertext())
        words = [(w.text, w.get("title")) for w in parsed.iterfind(".//{*}span")]
        assert words == [(w.text, w.get("title")) for w in want.iterfind(".//{*}span")]
        assert len(words) > 3


def read_like_a_browser(data):
    """Decodes HTML as a browser's sniffing does: a byte-order mark first, else the charset of
    the meta element (found in the ASCII bytes)."""
    for mark, enc in ((BOM8, "utf-8"), (BOM16LE, "utf-16-le"), (BOM16BE, "utf-16-be")):
        if data.startswith(mark):
            return data[len(mark):].decode(enc)
    m = re.search(rb'charset=([A-Za-z0-9._-]+)"', data)
    return data.decode(m.group(1).decode())


@pytest.mark.parametrize("codec, name, bom", CODECS)
def test_html_reads_back_by_its_mark_or_charset(corpus_pages, codec, name, bom):
    pages = corpus_pages[HEBREW]
    utf8 = render(HTML, pages).decode()
    out = render(HTML, pages, codec=codec)
    assert out.startswith(bom)
    text = read_like_a_browser(out)
    assert f'content="text/html; charset={name}">' in text
    assert html.unescape(text.replace(f"charset={name}", "charset=utf-8")) == html.unescape(utf8)


# Character sets expat does not read stay accepted: declared by name, in that set's bytes, with
# references for what the set lacks.
@pytest.mark.parametrize("codec, name", [("shift_jis", "Shift_JIS"), ("gbk", "GBK"),
                                         ("euc-jp", "EUC-JP"), ("utf-32", "UTF-32")])
@pytest.mark.parametrize("cls", [XML, HOCR, HTML])
def test_sets_expat_lacks_are_declared_and_written(corpus_pages, cls, codec, name):
    pages = corpus_pages[JAPANESE] + corpus_pages[HEBREW]
    text = render(cls, pages, codec=codec).decode(codec)  # strict
    assert text.startswith(head_of(cls, name))
    want = html.unescape(render(cls, pages).decode())
    assert html.unescape(text).replace(name, "utf-8").removeprefix(
        f'<?xml version="1.0" encoding="utf-8" ?>\n' if cls is HOCR else "") == want


def python_text_codecs():
    names = set()
    for m in pkgutil.iter_modules(encodings.__path__):
        try:
            info = codecs.lookup(m.name)
        except LookupError:  # the alias table, and codecs of other systems
            continue
        if info._is_text_encoding:
            names.add(info.name)
    return sorted(names)


REFUSED = {"unicode-escape", "raw-unicode-escape", "idna", "punycode", "undefined"}
# Registered names Python does not know under them, and Python's charmap codec, which without a
# table is Latin-1.
DECLARED_AS = {"cp932": "Windows-31J", "cp1140": "IBM01140", "cp858": "IBM00858",
               "cp874": "windows-874", "charmap": "ISO-8859-1"}
BYTE_ORDER_FORMS = {"utf-16-le": ("UTF-16", BOM16LE), "utf-16-be": ("UTF-16", BOM16BE),
                    "utf-32-le": ("UTF-32", codecs.BOM_UTF32_LE),
                    "utf-32-be": ("UTF-32", codecs.BOM_UTF32_BE),
                    "utf-8-sig": ("utf-8", BOM8)}


@pytest.mark.parametrize("codec", [c for c in python_text_codecs() if c not in REFUSED])
def test_every_declared_name_reads_back_as_the_codec(codec):
    out = render(XML, [], codec=codec)
    name, bom = BYTE_ORDER_FORMS.get(codec, (None, b""))
    assert out.startswith(bom)
    text = out[len(bom):].decode(codec.replace("-sig", ""))  # strict
    if codec in ("utf-16", "utf-32"):
        text = out.decode(codec)
    declared = re.match(r'<\?xml version="1.0" encoding="([A-Za-z][A-Za-z0-9._-]*)" \?>\n<pages>',
                        text).group(1)
    if name is not None:
        assert declared == name
    elif codec in DECLARED_AS:
        assert declared == DECLARED_AS[codec]
    else:  # a reader that knows the name finds the same codec
        assert codecs.lookup(declared).name == codec


@pytest.mark.parametrize("codec", sorted(REFUSED) + ["unicode_escape", "Raw_Unicode_Escape"])
@pytest.mark.parametrize("cls", [XML, HOCR, HTML])
def test_codecs_that_write_no_character_set_are_refused_before_writing(cls, codec):
    f = io.BytesIO()
    with pytest.raises(ValueError, match="no character set"):
        cls(None, f, codec=codec)
    assert f.getvalue() == b""
