"""A caller's parameter that cannot be used raises an exception that is both a ValueError and
the library's InternalError (a subclass of both), so that `except ValueError`, `except
Exception` and `except` of the internal-failure class all catch it."""
import asyncio
import io
import math

import pytest

import _quarnel as q
from _paths import FIXTURES

SAMPLE = (FIXTURES / "sample" / "sample.pdf").read_bytes()
BOX = (0.0, 0.0, 612.0, 792.0)
BOXES_FLOW = "boxes_flow should be None, or a number between -1 and +1"


def geometries(doc):
    return [{"page_bbox": BOX, "mediabox": BOX, "initial_doctop": 0.0, "force_crop": False}
            for _ in doc.get_pages()]


def every_laparams_road(lp, tmp_path):
    doc = q.PDFDocument(SAMPLE)
    page = doc.get_pages()[0]

    async def first_page():
        return await q.extract_pages_async(SAMPLE, laparams=lp).__anext__()

    return {
        "extract_text": lambda: q.extract_text(SAMPLE, laparams=lp),
        "extract_pages": lambda: q.extract_pages(SAMPLE, laparams=lp),
        "extract_pages_async": lambda: asyncio.run(first_page()),
        "process_page": lambda: q.process_page(doc, page, lp),
        "process_pages": lambda: q.process_pages(doc, lp),
        "extract_tables_from_document": lambda: q.extract_tables_from_document(
            doc, geometries(doc), None, lp),
        "extract_tables_stream_from_document": lambda: q.extract_tables_stream_from_document(
            doc, geometries(doc), None, lp),
        "extract_pages_with_images": lambda: q.extract_pages_with_images(
            SAMPLE, str(tmp_path), laparams=lp),
        "TextConverter": lambda: q.TextConverter(None, io.BytesIO(), laparams=lp),
        "HTMLConverter": lambda: q.HTMLConverter(None, io.BytesIO(), laparams=lp),
        "XMLConverter": lambda: q.XMLConverter(None, io.BytesIO(), laparams=lp),
        "HOCRConverter": lambda: q.HOCRConverter(None, io.BytesIO(), laparams=lp),
    }


def internal_error_class(exc):
    found = [c for c in type(exc).__mro__ if c.__name__ == "InternalError"]
    assert len(found) == 1
    return found[0]


def check_parameter_error(exc, text):
    assert isinstance(exc, ValueError) and isinstance(exc, Exception)
    internal = internal_error_class(exc)
    assert internal.__bases__ == (BaseException,)
    assert not issubclass(internal, Exception)
    assert isinstance(exc, internal)
    assert str(exc) == text


@pytest.mark.parametrize("boxes_flow", [2.0, -1.5, math.nan, math.inf, -math.inf])
def test_bad_layout_parameters_on_every_road(boxes_flow, tmp_path):
    lp = q.LAParams(boxes_flow=boxes_flow)
    for name, call in every_laparams_road(lp, tmp_path).items():
        try:
            call()
        except ValueError as e:  # what a caller catching ValueError writes
            check_parameter_error(e, BOXES_FLOW)
        else:
            pytest.fail(f"{name} accepted boxes_flow={boxes_flow}")


@pytest.mark.parametrize("call,text", [
    (lambda: q.format_int_roman(0), "value must be in range 1..4000"),
    (lambda: q.format_int_roman(4000), "value must be in range 1..4000"),
    (lambda: q.format_int_alpha(0), "value must be positive"),
], ids=["roman-0", "roman-4000", "alpha-0"])
def test_bad_numeral_values(call, text):
    try:
        call()
    except Exception as e:  # what a caller catching Exception writes
        check_parameter_error(e, text)
    else:
        pytest.fail("accepted")


def test_one_class_for_every_parameter_error():
    caught = []
    for call in (lambda: q.format_int_roman(0),
                 lambda: q.extract_text(SAMPLE, laparams=q.LAParams(boxes_flow=2.0))):
        with pytest.raises(ValueError) as info:
            call()
        caught.append(info.value)
    assert type(caught[0]) is type(caught[1])
    internal = internal_error_class(caught[0])
    # The internal-failure class itself still derives from BaseException only.
    assert not issubclass(internal, ValueError)
    # Good values still work on the same roads.
    for ok in (1.0, -1.0, None):
        assert q.extract_text(SAMPLE, laparams=q.LAParams(boxes_flow=ok))
