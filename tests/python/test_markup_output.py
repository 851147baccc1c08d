"""What the XML, hOCR and HTML converters write for hostile files: XML that an XML parser reads
whatever characters the file holds, names that stay inside their string (no URL, no style rule
of the file's choosing), bytes in the encoding the output declares, and the HTML placement and
parameter checks."""
import codecs
import html
import html.parser
import io
import re
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

import pytest

import _quarnel
from _paths import FIXTURES, corpus_dir, corpus_missing_reason
from _pdf_writer import write_pdf
from markup_check import render

# Every character XML 1.0 cannot carry that text from a file can reach the layout with.
FORBIDDEN = [chr(c) for c in range(0x20) if c not in (9, 10, 13)] + ["\ufffe", "\uffff"]
FORBIDDEN_RE = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
C0_NAME = "".join("#%02X" % c for c in range(1, 0x20))  # a PDF name cannot hold #00
# How the C0 part of a name reads back from an attribute: tab, line feed and carriage return are
# XML characters (which attribute-value normalisation turns into spaces), the rest replaced.
CONTROL_NAME = "".join(" " if c in (9, 10, 13) else "\ufffd" for c in range(1, 0x20))
CSS_FONT = b"/Evil#22;background-image:url#28http:#2F#2Fevil.example#2Fx#29;#27#5C"
URL_IMAGE = b"/http:#2F#2Fevil.example#2Fp.png"


def tounicode():
    # Codes 01..1F show U+0001..U+001F, 80 and 81 show U+FFFE and U+FFFF, 7F shows U+0000.
    body = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"1 begincodespacerange <00> <FF> endcodespacerange\n"
            b"1 beginbfrange\n<01> <1F> <0001>\nendbfrange\n"
            b"4 beginbfchar\n<80> <FFFE>\n<81> <FFFF>\n<7F> <0000>\n<41> <0041>\nendbfchar\n"
            b"endcmap CMapName currentdict /CMap defineresource pop end end\n")
    return b"<< /Length %d >>\nstream\n" % len(body) + body + b"\nendstream"


def hostile_pdf():
    """One page: text of every forbidden character in a font whose name holds the C0 controls,
    a form XObject so named drawing more of it and an image, an image named like a URL, and a
    font whose name is a CSS injection."""
    codes = bytes(range(1, 0x20)) + b"\x80\x81\x7f"
    hexed = b"<" + codes.hex().encode() + b">"
    content = (b"BT /F1 12 Tf 72 700 Td " + hexed + b" Tj (A) Tj ET\n"
               b"BT /F2 12 Tf 72 650 Td (css) Tj ET\n"
               b"q 1 0 0 1 72 400 cm /Fm" + C0_NAME.encode() + b" Do Q\n"
               b"q 40 0 0 40 300 300 cm " + URL_IMAGE + b" Do Q\n")
    form = (b"BT /F1 10 Tf 0 50 Td " + hexed + b" Tj ET\n"
            b"BT /F2 10 Tf 0 80 Td (css) Tj ET\n"
            b"q 30 0 0 30 20 0 cm /Im0 Do Q\n")
    pixels = zlib.compress(bytes([0, 128, 255, 64]))
    image = (b"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
             b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(pixels)
             + pixels + b"\nendstream")
    font1 = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Evil" + C0_NAME.encode() + b"Font"
             b" /ToUnicode 7 0 R >>")
    font2 = b"<< /Type /Font /Subtype /Type1 /BaseFont " + CSS_FONT + b" >>"
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /Fm" + C0_NAME.encode()
        + b" 8 0 R " + URL_IMAGE + b" 9 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
        font1,
        font2,
        tounicode(),
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 5 0 R"
        b" /F2 6 0 R >> /XObject << /Im0 9 0 R >> >> /Length %d >>\nstream\n" % len(form) + form
        + b"endstream",
        image,
    ])


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    path = tmp_path_factory.mktemp("markup") / "hostile.pdf"
    path.write_bytes(hostile_pdf())
    return _quarnel.extract_pages_from_path(str(path))


def strings_of(root):
    """Every text, tail and attribute value of an element tree."""
    for el in root.iter():
        yield from (el.text or "", el.tail or "")
        yield from el.attrib.values()


# ---- XML and hOCR: every character XML forbids stands replaced ----

def test_the_fixture_reaches_the_layout_with_every_forbidden_character(pages):
    chars = []

    def walk(item):
        if hasattr(item, "get_text") and hasattr(item, "fontname"):
            chars.append(item)
        if hasattr(item, "__iter__"):
            for child in item:
                walk(child)

    walk(pages[0])
    text = "".join(c.get_text() for c in chars)
    assert set(FORBIDDEN) <= set(text)
    assert any(c.fontname.startswith("Evil\x01\x02") for c in chars)


@pytest.mark.parametrize("stripcontrol", [False, True])
def test_xml_parses_with_replacement_characters(pages, stripcontrol):
    root = ET.fromstring(render(_quarnel.XMLConverter, pages, stripcontrol=stripcontrol))
    assert not [s for s in strings_of(root) if FORBIDDEN_RE.search(s)]
    assert root.find(".//figure").get("name") == "Fm" + CONTROL_NAME
    fonts = {t.get("font") for t in root.iter("text") if t.get("font")}
    assert "Evil" + CONTROL_NAME + "Font" in fonts
    shown = [t.text or "" for t in root.iter("text") if t.get("font", "").startswith("EvilF")
             or t.get("font", "").startswith("Evil\ufffd")]
    # 31 C0 controls and U+0000 (32 of them), then U+FFFE and U+FFFF.
    if stripcontrol:
        assert shown.count("\ufffd") == 2 * 2  # only U+FFFE and U+FFFF, on page and in form
        assert "\x01" not in "".join(shown)
    else:
        assert shown.count("\ufffd") == 2 * 31  # 28 controls, U+0000, U+FFFE, U+FFFF
    # Tab, line feed and carriage return are XML characters and stay.
    assert {"\t", "\n"} <= set("".join(shown))


@pytest.mark.parametrize("stripcontrol", [False, True])
def test_hocr_parses_with_replacement_characters(pages, stripcontrol):
    out = render(_quarnel.HOCRConverter, pages, stripcontrol=stripcontrol)
    root = ET.fromstring(out)
    assert not [s for s in strings_of(root) if FORBIDDEN_RE.search(s)]
    words = [el for el in root.iter() if el.get("class") == "ocrx_word"]
    titles = " ".join(el.get("title") for el in words)
    assert "x_font Evil" + CONTROL_NAME + "Font;" in titles
    assert "\ufffd" in "".join(el.text or "" for el in words)


# ---- HTML and hOCR: names stay inside their strings ----

class Urls(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.urls = []
        self.styles = []

    def handle_starttag(self, tag, attrs):
        for k, v in attrs:
            if k in ("src", "href", "action", "background", "data"):
                self.urls.append(v)
            elif k == "style":
                self.styles.append(v)


CSS_STRING = re.compile(r"""'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*\"""", re.S)


def css_unescape(s):
    return re.sub(r"\\([0-9a-fA-F]{1,6}) ?|\\(.)",
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), s)


@pytest.mark.parametrize("cls", [_quarnel.HTMLConverter, _quarnel.HOCRConverter])
def test_names_give_no_url_and_no_style_rule(pages, cls):
    markup = render(cls, pages).decode("utf-8")
    p = Urls()
    p.feed(markup)
    p.close()
    for url in p.urls:
        parts = urllib.parse.urlsplit(url)
        assert (parts.scheme, parts.netloc, parts.query) == ("", "", ""), url
        assert not url.startswith("/") and "/" not in url, url
    if cls is _quarnel.HTMLConverter:
        assert "http%3A%2F%2Fevil.example%2Fp.png" in p.urls
    hostile = 'Evil";background-image:url(http://evil.example/x);\'\\'
    found = []
    for style in p.styles:
        # Outside its CSS strings a rule holds only the writer's own declarations.
        outside = CSS_STRING.sub("S", style)
        assert "url(" not in outside and "background" not in outside, style
        found += [css_unescape(s[1:-1]) for s in CSS_STRING.findall(style)]
    assert hostile in found


# ---- the encoding the output declares ----

def tree(root):
    return [(el.tag, el.text, el.tail, sorted(el.attrib.items())) for el in root.iter()]


def hebrew_pages():
    reason = corpus_missing_reason()
    if reason:
        pytest.skip(reason)
    return _quarnel.extract_pages_from_path(
        str(corpus_dir() / "text" / "pdfium-hebrew-simple-truetype.pdf"))


SCRIPTS = FIXTURES / "textroad" / "libreoffice-table-scripts.pdf"


# Each codec is declared by the character set's registered name.
@pytest.mark.parametrize("codec, name", [("latin-1", "ISO-8859-1"), ("ascii", "US-ASCII"),
                                         ("cp1255", "windows-1255"), ("utf-16", "UTF-16"),
                                         ("UTF8", "utf-8"), ("iso8859_7", "ISO-8859-7")])
def test_xml_bytes_are_in_the_declared_codec(codec, name):
    pages = _quarnel.extract_pages_from_path(str(SCRIPTS))
    utf8 = render(_quarnel.XMLConverter, pages)
    out = render(_quarnel.XMLConverter, pages, codec=codec)
    declared = re.match(r'<\?xml version="1.0" encoding="([^"]+)"', out.decode(codec)).group(1)
    utf8_family = codecs.lookup(codec).name == "utf-8"
    assert declared == name
    # Characters the codec lacks are references; the parsed documents are the same.
    assert tree(ET.fromstring(out)) == tree(ET.fromstring(utf8))
    out.decode(codec)  # strict: every byte is the codec's
    if utf8_family:
        assert out == utf8  # the same bytes: UTF-8 goes out as written


def test_hebrew_through_latin_1_reads_back():
    pages = hebrew_pages()
    utf8 = render(_quarnel.XMLConverter, pages)
    out = render(_quarnel.XMLConverter, pages, codec="latin-1")
    assert out.startswith(b'<?xml version="1.0" encoding="ISO-8859-1" ?>')
    assert b"&#1489;" in out and "\u05d1".encode() not in out
    text = "".join(t.text or "" for t in ET.fromstring(out).iter("text"))
    assert "\u05d1" in text
    assert tree(ET.fromstring(out)) == tree(ET.fromstring(utf8))


@pytest.mark.parametrize("cls", [_quarnel.HTMLConverter, _quarnel.HOCRConverter])
@pytest.mark.parametrize("codec, name", [("latin-1", "ISO-8859-1"), ("cp1253", "windows-1253"),
                                         ("utf-16", "UTF-16")])
def test_html_and_hocr_bytes_are_in_the_declared_codec(cls, codec, name):
    pages = _quarnel.extract_pages_from_path(str(SCRIPTS))
    utf8 = render(cls, pages).decode("utf-8")
    out = render(cls, pages, codec=codec).decode(codec)
    assert f"charset={name}" in out
    if cls is _quarnel.HOCRConverter:  # read as XML, it names its encoding first
        declaration = f'<?xml version="1.0" encoding="{name}" ?>\n'
        assert out.startswith(declaration)
        out = out[len(declaration):]
    # With the references resolved and the declared name put back, it is the UTF-8 output.
    assert html.unescape(out.replace(name, "utf-8")) == html.unescape(utf8)
    if codec != "utf-16":
        assert "&#" in out


@pytest.mark.parametrize("cls", [_quarnel.HTMLConverter, _quarnel.XMLConverter,
                                 _quarnel.HOCRConverter])
@pytest.mark.parametrize("codec", ["no-such-codec", "utf-8\"><x", "base64", "rot13"])
def test_unknown_or_non_text_codec_raises_lookup_error_before_writing(cls, codec):
    f = io.BytesIO()
    with pytest.raises(LookupError):
        cls(None, f, codec=codec)
    assert f.getvalue() == b""
    with pytest.raises(LookupError):
        "".encode(codec)  # the same names str.encode refuses


def test_codec_name_written_is_one_the_markup_can_carry():
    # Python takes "latin 1" (and "latin-1\""); the declaration gets the character set's name.
    for name in ("latin 1", 'latin-1"'):
        out = render(_quarnel.XMLConverter, [], codec=name)
        assert out.startswith(b'<?xml version="1.0" encoding="ISO-8859-1" ?>')
        html_out = render(_quarnel.HTMLConverter, [], codec=name)
        assert b"charset=ISO-8859-1\"" in html_out
    assert render(_quarnel.HTMLConverter, [], codec="") .startswith(
        b'<html><head>\n<meta http-equiv="Content-Type" content="text/html">')


# ---- HTML placement and parameters ----

def test_image_in_a_figure_is_placed_from_the_figure(pages):
    out = render(_quarnel.HTMLConverter, pages, scale=1.5).decode()
    # The form (72, 400)-(272, 500) holds the image's own figure (92, 400)-(122, 430), which
    # holds the image: each positioned from its container's corner, so the offsets add up to
    # the page position (92 * 1.5 = 138 from the left) instead of counting the form twice.
    div = (r'<div style="position:absolute; writing-mode:lr-tb; left:(\d+)px; top:(\d+)px; '
           r'width:(\d+)px; height:(\d+)px;">')
    m = re.search(div + r'(?:(?!<div).)*' + div + r'<img src="Im0" border="1" '
                  r'style="position:absolute; left:(\d+)px; top:(\d+)px;" width="45" '
                  r'height="45"', out, re.S)
    assert m, out
    form, image_figure, image = m.groups()[0:4], m.groups()[4:8], m.groups()[8:]
    assert int(form[1]) == int((50 + 792 - 500) * 1.5)
    assert (int(form[0]), int(form[2]), int(form[3])) == (108, 300, 150)
    assert [int(v) for v in image_figure] == [30, 105, 45, 45]
    assert [int(v) for v in image] == [0, 0]
    assert int(form[0]) + int(image_figure[0]) + int(image[0]) == 138


def test_border_of_a_text_box_is_a_colour():
    pages = _quarnel.extract_pages_from_path(str(FIXTURES / "sample" / "sample.pdf"))[:1]
    plain = render(_quarnel.HTMLConverter, pages).decode()
    assert "border: textbox" not in plain and "border: figure" not in plain
    debug = render(_quarnel.HTMLConverter, pages, debug=1).decode()
    assert "<div style=\"position:absolute; border: cyan 1px solid; writing-mode:" in debug


@pytest.mark.parametrize("pageno, ok", [(1_000_000, True), (1_000_001, False),
                                        (2**31 - 1, False), (-5, True)])
def test_page_index_is_bounded(pageno, ok):
    f = io.BytesIO()
    c = _quarnel.HTMLConverter(None, f, pageno=pageno)
    if ok:
        c.close()
        assert f.getvalue().endswith(b"</body></html>\n")
    else:
        with pytest.raises(ValueError, match="pageno"):
            c.close()


@pytest.mark.parametrize("name", ["scale", "fontscale"])
def test_wrong_type_names_the_parameter(name):
    with pytest.raises(TypeError, match=f"{name}.*must be real number, not str"):
        _quarnel.HTMLConverter(None, io.BytesIO(), **{name: "2"})
