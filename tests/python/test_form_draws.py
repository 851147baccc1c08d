"""Form XObjects drawn many times on one page, on every road that lays text out: a page keeps
every draw of a large form (each form is read once per page and its draws run what was read),
and past the bound on form runs only forms stop, never the page's own content."""
import asyncio
import io
import re
import zlib

import pytest

import _quarnel
from _pdf_writer import write_pdf

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def one_page_pdf(page: bytes, form: bytes, form_resources: bytes = b"") -> bytes:
    """One page whose content is `page`, drawing the form /Fm (also named /M0) of content
    `form`; /F1 is Helvetica."""
    packed_form = zlib.compress(form, 9)
    packed_page = zlib.compress(page, 9)
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /XObject << /Fm 5 0 R /M0 5 0 R >> /Font << /F1 6 0 R >> >> >>",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(packed_page) + packed_page
        + b"\nendstream",
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] " + form_resources
        + b"/Filter /FlateDecode /Length %d >>\nstream\n" % len(packed_form) + packed_form
        + b"\nendstream",
        FONT,
    ])


def layout_text(item):
    # A form's characters stay in its figure, out of the text boxes.
    if isinstance(item, (_quarnel.LTTextBoxHorizontal, _quarnel.LTTextBoxVertical, _quarnel.LTChar)):
        return item.get_text()
    if hasattr(item, "__iter__"):
        return "".join(layout_text(child) for child in item)
    return ""


async def async_pages(data):
    return [page async for page in _quarnel.extract_pages_async(data)]


def html_of(data):
    out = io.BytesIO()
    converter = _quarnel.HTMLConverter(None, out)
    for page in _quarnel.extract_pages(data):
        converter._receive_layout(page)
    converter.close()
    # A figure's characters are written one element each.
    return re.sub(r"<[^>]*>", "", out.getvalue().decode("utf-8", "replace"))


def flat(text):
    return re.sub(r"\s", "", text)


# Each road's text of a page, without white space.
ROADS = {
    "text": lambda data: flat(_quarnel.extract_text(data)),
    "pages": lambda data: flat("".join(layout_text(p) for p in _quarnel.extract_pages(data))),
    "async": lambda data: flat("".join(layout_text(p) for p in asyncio.run(async_pages(data)))),
    "html": lambda data: flat(html_of(data)),
}


def tables_of(data):
    doc = _quarnel.PDFDocument(data)
    box = (0.0, 0.0, 612.0, 792.0)
    geometry = {"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}
    return _quarnel.extract_tables_from_document(doc, [geometry])


# ---- one large form drawn a few times

def large_form_pdf(mib, draws):
    """A form of `mib` MiB (one line of text, then a comment) drawn `draws` times, each draw
    40 units below the one before."""
    form = b"BT /F1 12 Tf 72 700 Td (FORM TEXT) Tj ET\n%" + b"x" * (mib << 20) + b"\n"
    page = b"".join(b"q 1 0 0 1 0 %d cm /Fm Do Q\n" % (-40 * k) for k in range(draws))
    return one_page_pdf(page, form)


@pytest.mark.parametrize("road", sorted(ROADS))
def test_every_draw_of_a_large_form_is_kept(road):
    # 25 MiB drawn 4 times: the page lost the fourth draw when each draw counted the form's
    # bytes again against the forms' 64 MiB.
    data = large_form_pdf(25, 4)
    assert len(data) < 100_000
    assert ROADS[road](data).count("FORMTEXT") == 4


# ---- the page's own content after 50,000 form runs

CELLS = [(b"A1", 80, 525), (b"B1", 180, 525), (b"A2", 80, 505), (b"B2", 180, 505)]


def own_content():
    """A line of text and a ruled table of two rows and two columns, with a word in each cell."""
    out = b"BT /F1 12 Tf 72 700 Td (OWN TEXT) Tj ET\n"
    for y in (500, 520, 540):
        out += b"72 %d m 272 %d l S\n" % (y, y)
    for x in (72, 172, 272):
        out += b"%d 500 m %d 540 l S\n" % (x, x)
    for word, x, y in CELLS:
        out += b"BT /F1 10 Tf %d %d Td (%s) Tj ET\n" % (x, y, word)
    return out


def many_draws_pdf(draws):
    """`draws` draws of a form holding one short line (M0 = `0 0 m 1 1 l S`), then the page's
    own content."""
    return one_page_pdf(b"/M0 Do\n" * draws + own_content(), b"0 0 m 1 1 l S\n")


@pytest.mark.parametrize("draws", [50_000, 50_001, 450_000])
@pytest.mark.parametrize("road", sorted(ROADS))
def test_the_pages_own_content_follows_any_number_of_form_draws(road, draws):
    # Past 50,000 form runs the rest of the page was skipped: the text gave '\x0c'.
    data = many_draws_pdf(draws)
    assert len(data) < 10_000
    got = ROADS[road](data)
    assert "OWNTEXT" in got
    for word, _, _ in CELLS:
        assert word.decode() in got


@pytest.mark.parametrize("draws", [50_000, 50_001])
def test_the_pages_own_table_follows_any_number_of_form_draws(draws):
    assert tables_of(many_draws_pdf(draws)) == [[[["A1", "B1"], ["A2", "B2"]]]]
