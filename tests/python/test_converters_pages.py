"""The Python converter classes over pages from the extraction functions: the same bytes as the
core converters' golden files, the colour choices of HTMLConverter, and write failures raised
from _receive_layout."""
import io

import pytest

import _quarnel
from _paths import FIXTURES
from markup_check import check_balanced, check_xml, render

GOLDEN = FIXTURES / "converters"
CASES = [("sample", FIXTURES / "sample" / "sample.pdf"),
         ("hostile-names", GOLDEN / "hostile-names.pdf")]


@pytest.mark.parametrize("stem, pdf", CASES)
def test_python_classes_match_the_golden_files(stem, pdf):
    pages = _quarnel.extract_pages_from_path(str(pdf))
    # Iterating the items first changes nothing: the converters use the page's own layout.
    for p in pages:
        list(p)
    assert render(_quarnel.XMLConverter, pages) == (GOLDEN / f"{stem}.xml").read_bytes()
    assert render(_quarnel.HTMLConverter, pages) == (GOLDEN / f"{stem}.html").read_bytes()
    assert render(_quarnel.HOCRConverter, pages) == (GOLDEN / f"{stem}.hocr").read_bytes()
    text = render(_quarnel.TextConverter, pages)
    assert text == _quarnel.extract_text_from_path(str(pdf)).encode()


def test_html_colour_choices():
    pages = _quarnel.extract_pages_from_path(str(FIXTURES / "sample" / "sample.pdf"))[:1]
    plain = render(_quarnel.HTMLConverter, pages).decode()
    assert "border: gray" in plain and "border: cyan" not in plain
    debug = render(_quarnel.HTMLConverter, pages, debug=1).decode()
    assert "border: cyan" in debug and "color:blue" in debug
    assert render(_quarnel.HTMLConverter, pages, debug=1, scale=2.0).decode().count("border: cyan") \
        == debug.count("border: cyan")
    # An explicit map wins whole; the text colours stay the debug ones.
    red = render(_quarnel.HTMLConverter, pages, debug=1, rect_colors={"curve": "red"}).decode()
    assert "border: gray" not in red and "border: cyan" not in red and "color:blue" in red
    check_balanced(debug)


def test_stripcontrol_and_well_formed_output():
    pages = _quarnel.extract_pages_from_path(str(FIXTURES / "sample" / "sample.pdf"))
    root = check_xml(render(_quarnel.XMLConverter, pages, stripcontrol=True))
    assert len(root.findall("page")) == len(pages)
    check_balanced(render(_quarnel.HOCRConverter, pages, stripcontrol=True).decode())


def test_failed_write_raises_from_receive_layout():
    pages = _quarnel.extract_pages_from_path(str(FIXTURES / "sample" / "sample.pdf"))

    class Full:
        def __init__(self):
            self.n = 0

        def write(self, b):
            self.n += 1
            if self.n > 10:
                raise OSError(28, "No space left on device")

    out = Full()
    x = _quarnel.XMLConverter(None, out)
    with pytest.raises(OSError, match="No space left"):
        x._receive_layout(pages[0])
    # After the failure nothing more was sent in that call.
    assert out.n == 11

    t = _quarnel.TextConverter(None, io.StringIO())
    with pytest.raises(TypeError):
        t._receive_layout(pages[0])
