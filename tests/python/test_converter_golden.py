"""The committed golden outputs of the HTML, hOCR and XML converters (made by
tests/fixtures/converters/make_golden.sh, compared byte for byte by the C++ golden test) are
well-formed, and names from the file come out escaped."""
import pytest

from _paths import FIXTURES
from markup_check import check_balanced, check_xml

GOLDEN = FIXTURES / "converters"
STEMS = sorted(p.stem for p in GOLDEN.glob("*.xml"))


def test_golden_files_present():
    assert {"sample", "hostile-names"} <= set(STEMS)
    for stem in STEMS:
        for ext in (".html", ".hocr"):
            assert (GOLDEN / (stem + ext)).is_file()


@pytest.mark.parametrize("stem", STEMS)
def test_xml_parses(stem):
    root = check_xml((GOLDEN / f"{stem}.xml").read_bytes())
    assert root.tag == "pages"
    assert len(root.findall("page")) >= 1


@pytest.mark.parametrize("stem", STEMS)
@pytest.mark.parametrize("ext", [".html", ".hocr"])
def test_markup_balanced(stem, ext):
    assert check_balanced((GOLDEN / f"{stem}{ext}").read_text(encoding="utf-8")) > 3


def test_hostile_names_escaped():
    xml = (GOLDEN / "hostile-names.xml").read_text(encoding="utf-8")
    html = (GOLDEN / "hostile-names.html").read_text(encoding="utf-8")
    hocr = (GOLDEN / "hostile-names.hocr").read_text(encoding="utf-8")
    font = "Evil&lt;&amp;&quot;&gt;Font"
    css_font = r"Evil\3c \26 \22 \3e Font"  # a CSS string: no name can end it
    assert f'font="{font}"' in xml
    assert f"font-family: '{css_font}';" in html
    assert f"x_font {font};" in hocr
    assert f"font:\"{css_font}\";" in hocr
    assert '<figure name="Fm&lt;&quot;&amp;&gt;"' in xml
    assert 'src="Im%3C%26%3E"' in html  # a relative path, every other byte percent-encoded
    root = check_xml(xml.encode())
    assert root.find(".//figure").get("name") == 'Fm<"&>'
    assert {t.get("font") for t in root.iter("text") if t.get("font")} == {'Evil<&">Font'}
    for text in (xml, html, hocr):
        assert "Evil<" not in text and 'Fm<"' not in text
