"""The LAParams class: defaults, conversions, attributes, repr and its text signature."""
import math

import pytest

import _quarnel
from _quarnel import LAParams

DEFAULT_REPR = (
    "LAParams(line_overlap=0.5, char_margin=2, line_margin=0.5, word_margin=0.1, "
    "boxes_flow=Some(0.5), detect_vertical=false, all_texts=false)"
)


def values(lp):
    return (lp.line_overlap, lp.char_margin, lp.line_margin, lp.word_margin, lp.boxes_flow,
            lp.detect_vertical, lp.all_texts)


def test_defaults():
    lp = LAParams()
    assert values(lp) == (0.5, 2.0, 0.5, 0.1, 0.5, False, False)
    assert repr(lp) == DEFAULT_REPR
    assert _quarnel.__all__[1] == "LAParams"


def test_positional_and_keyword_arguments():
    lp = LAParams(1, 2, 3, 4, None, True, True)
    assert values(lp) == (1.0, 2.0, 3.0, 4.0, None, True, True)
    assert all(type(v) is float for v in values(lp)[:4])
    assert repr(lp) == (
        "LAParams(line_overlap=1, char_margin=2, line_margin=3, word_margin=4, boxes_flow=None, "
        "detect_vertical=true, all_texts=true)"
    )
    assert LAParams(char_margin=3).char_margin == 3.0
    assert "char_margin=3," in repr(LAParams(char_margin=3))
    with pytest.raises(TypeError):
        LAParams(1, 2, 3, 4, 5, False, False, 8)
    with pytest.raises(TypeError):
        LAParams(margin=1)


class Floaty:
    def __float__(self):
        return 0.25


class Indexy:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "value,stored", [(True, 1.0), (3, 3.0), (Floaty(), 0.25), (Indexy(), 7.0), (-0.0, -0.0)]
)
def test_float_parameters_accept_number_like_objects(value, stored):
    lp = LAParams(line_overlap=value)
    assert lp.line_overlap == stored and type(lp.line_overlap) is float
    lp.word_margin = value
    assert lp.word_margin == stored


@pytest.mark.parametrize("name", ["line_overlap", "char_margin", "line_margin", "word_margin"])
@pytest.mark.parametrize("bad", ["1", None, [1.0], b"1"])
def test_float_parameters_refuse_other_types(name, bad):
    with pytest.raises(TypeError, match=name):
        LAParams(**{name: bad})
    lp = LAParams()
    before = getattr(lp, name)
    with pytest.raises(TypeError, match=name):
        setattr(lp, name, bad)
    assert getattr(lp, name) == before


@pytest.mark.parametrize("name", ["detect_vertical", "all_texts"])
@pytest.mark.parametrize("bad", [1, 0, None, "True", 1.0])
def test_flags_take_only_bool(name, bad):
    with pytest.raises(TypeError, match=name):
        LAParams(**{name: bad})
    lp = LAParams(**{name: True})
    assert getattr(lp, name) is True
    with pytest.raises(TypeError, match=name):
        setattr(lp, name, bad)
    assert getattr(lp, name) is True


def test_boxes_flow_forms():
    assert LAParams(boxes_flow=None).boxes_flow is None
    assert "boxes_flow=None" in repr(LAParams(boxes_flow=None))
    lp = LAParams()
    lp.boxes_flow = 2.0  # stored unchanged; refused only when used
    assert lp.boxes_flow == 2.0 and "boxes_flow=Some(2.0)" in repr(lp)
    lp.boxes_flow = None
    assert lp.boxes_flow is None
    lp.boxes_flow = -1
    assert lp.boxes_flow == -1.0 and "boxes_flow=Some(-1.0)" in repr(lp)
    lp.boxes_flow = float("nan")
    assert math.isnan(lp.boxes_flow) and "boxes_flow=Some(NaN)" in repr(lp)
    with pytest.raises(TypeError, match="boxes_flow"):
        LAParams(boxes_flow="0.5")


@pytest.mark.parametrize(
    "value,plain,tuple_form",
    [
        (2.0, "2", "2.0"),
        (0.5, "0.5", "0.5"),
        (1e20, "100000000000000000000", "1e20"),
        (1.5e20, "150000000000000000000", "1.5e20"),
        (1e-5, "0.00001", "1e-5"),
        (1e16, "10000000000000000", "1e16"),
        (-0.0, "-0", "-0.0"),
        (float("inf"), "inf", "inf"),
        (float("-inf"), "-inf", "-inf"),
        (float("nan"), "NaN", "NaN"),
    ],
)
def test_repr_number_forms(value, plain, tuple_form):
    r = repr(LAParams(line_margin=value, boxes_flow=value))
    assert f"line_margin={plain}," in r
    assert f"boxes_flow=Some({tuple_form})," in r


@pytest.mark.parametrize(
    "name",
    ["line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow",
     "detect_vertical", "all_texts"],
)
def test_attributes_cannot_be_deleted(name):
    lp = LAParams()
    with pytest.raises(AttributeError) as e:
        delattr(lp, name)
    assert str(e.value) == "can't delete attribute"
    assert repr(lp) == DEFAULT_REPR


def test_no_other_attributes_and_identity_equality():
    lp = LAParams()
    with pytest.raises(AttributeError):
        lp.other = 1
    assert lp != LAParams() and lp == lp


def test_docstring_and_signature():
    assert LAParams.__doc__ == (
        "Layout analysis parameters.\n\n"
        "Controls how characters are grouped into lines, words, and text boxes."
    )
    assert LAParams.__text_signature__ == (
        "(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, boxes_flow=..., "
        "detect_vertical=False, all_texts=False)"
    )


def test_numpy_bool_is_a_flag():
    np = pytest.importorskip("numpy")
    lp = LAParams(detect_vertical=np.bool_(True))
    assert lp.detect_vertical is True
