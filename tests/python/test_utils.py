"""Lenient casts, geometry and text utilities: the values they take, the values they refuse and
the errors they raise."""
import math

import pytest

import _quarnel as q


class Indexable:
    def __index__(self):
        return 7


class Floatable:
    def __float__(self):
        return 2.5


class BadSeq(list):
    def __len__(self):
        raise RuntimeError("no length")


@pytest.mark.parametrize("value, expected", [
    (5, 5), (5.0, None), ("5", None), (True, None), (None, None), (Indexable(), 7),
    (2**63, None), (b"5", None), ([5], None),
])
def test_safe_int(value, expected):
    assert q.safe_int(value) == expected


@pytest.mark.parametrize("value, expected", [
    (5, 5.0), ("2.5", 2.5), (b"2.5", 2.5), (" 2.5", None), ("2.5 ", None), ("1e400", None),
    ("inf", None), ("-Infinity", None), (True, None), (None, None), (".5", 0.5), ("5.", 5.0),
    (".", None), ("1e", None), ("0x10", None), (Floatable(), 2.5), (2**70, float(2**70)),
    (b"\xff", None), ("\ud800", None), (float("inf"), float("inf")), (object(), None),
])
def test_safe_float(value, expected):
    got = q.safe_float(value)
    assert got == expected and (got is None or type(got) is float)


def test_safe_float_nan_string_and_nan_value():
    assert math.isnan(q.safe_float("nan"))
    assert math.isnan(q.safe_float("NaN"))
    assert math.isnan(q.safe_float(float("nan")))


def test_tuple_casts():
    assert q.safe_rgb(1, "0.5", 0.25) == (1.0, 0.5, 0.25)
    assert q.safe_rgb(1, None, 0.25) is None
    assert q.safe_matrix(1, 0, 0, 1, "10", b"20") == (1.0, 0.0, 0.0, 1.0, 10.0, 20.0)
    assert q.safe_matrix(1, 0, 0, 1, "10", object()) is None
    for args in [(1, 2, 3, 4), ("1", b"2", 3.5, 4), (1, 2, 3, "x"), (1, 2, 3, [4])]:
        assert q.safe_cmyk(*args) == q.safe_rect(*args)
    assert q.safe_rect(1, 2, 3, 4) == (1.0, 2.0, 3.0, 4.0)
    assert q.safe_rect(a=1, b=2, c=3, d=4) == (1.0, 2.0, 3.0, 4.0)


@pytest.mark.parametrize("value, expected", [
    ([0, 0, 612, 792], (0.0, 0.0, 612.0, 792.0)),
    ([1, 2, 3, 4, 5], (1.0, 2.0, 3.0, 4.0)),
    ([1, 2, 3], None),
    ([0, 0, 612, 792, object()], None),
    ((0, 0, 612, [792]), None),
    ((0, "0", b"612", 792.0), (0.0, 0.0, 612.0, 792.0)),
    ({"a": 1}, None),
    ("0000", None),
    (BadSeq([1, 2, 3, 4]), None),
])
def test_safe_rect_list(value, expected):
    assert q.safe_rect_list(value) == expected


def test_self_containing_and_deep_containers_give_none():
    a = [1, 2, 3, 4]
    a.append(a)
    assert q.safe_rect_list(a) is None
    deep = [0, 0, 1, 1]
    inner = deep
    for _ in range(10000):
        inner.append([])
        inner = inner[-1]
    assert q.safe_rect_list(deep) is None
    d = {}
    d["x"] = d
    assert q.safe_float(d) is None
    assert q.safe_rect_list([0, 0, 1, 1, {1: 2}]) is None


def test_casts_raise_only_for_arguments():
    with pytest.raises(TypeError):
        q.safe_int()
    with pytest.raises(TypeError):
        q.safe_int(1, 2)
    with pytest.raises(TypeError):
        q.safe_int(value=1)
    with pytest.raises(TypeError):
        q.safe_rgb(1, 2)


IDENTITY = (1, 0, 0, 1, 0, 0)


def test_matrices():
    m = (2.0, 0.5, -1.0, 3.0, 7.0, 9.0)
    assert q.mult_matrix(IDENTITY, m) == m
    assert q.mult_matrix(m, IDENTITY) == m
    assert q.mult_matrix((1, 0, 0, 1, 10, 20), (2, 0, 0, 2, 0, 0)) == (2.0, 0.0, 0.0, 2.0, 20.0, 40.0)
    assert q.mult_matrix((2, 0, 0, 2, 0, 0), (1, 0, 0, 1, 10, 20)) == (2.0, 0.0, 0.0, 2.0, 10.0, 20.0)
    assert q.translate_matrix((2, 0, 0, 3, 1, 1), (10, 10)) == (2.0, 0.0, 0.0, 3.0, 21.0, 31.0)
    assert q.apply_matrix_pt((2, 0, 0, 3, 1, 1), (10, 10)) == (21.0, 31.0)
    assert q.apply_matrix_rect((0, 1, -1, 0, 0, 0), (0, 0, 10, 20)) == (-20.0, 0.0, 0.0, 10.0)


def test_matrix_products_use_one_rounding():
    # a1*a0 + b1*c0 with a fused multiply-add: exact where two roundings lose the low bits.
    a = 1.0 + 2.0**-30
    got = q.mult_matrix((a, 1.0, 0, 1, 0, 0), (a, 0, -(1.0 + 2.0**-29), 1, 0, 0))[0]
    assert got == 2.0**-60


def test_apply_matrix_rect_ignores_nan_corners():
    nan = float("nan")
    assert q.apply_matrix_rect(IDENTITY, (nan, 0, 5, 5)) == (5.0, 0.0, 5.0, 5.0)


@pytest.mark.parametrize("call", [
    lambda: q.mult_matrix([1, 0, 0, 1, 0, 0], IDENTITY),
    lambda: q.mult_matrix((1, 0, 0, 1, 0), IDENTITY),
    lambda: q.apply_matrix_pt(IDENTITY, (1, 2, 3)),
    lambda: q.apply_matrix_rect(IDENTITY, [0, 0, 1, 1]),
    lambda: q.translate_matrix(IDENTITY, ("1", 2)),
    lambda: q.shorten_str(b"abc", 3),
    lambda: q.shorten_str("abc", -1),
    lambda: q.reorder_text_for_output(None),
    lambda: q.format_int_alpha(-1),
    lambda: q.format_int_alpha(1.0),
])
def test_refused_arguments(call):
    with pytest.raises((TypeError, OverflowError)):
        call()


def test_refused_argument_names_it():
    with pytest.raises(TypeError, match="m1"):
        q.mult_matrix([1, 0, 0, 1, 0, 0], IDENTITY)
    with pytest.raises(OverflowError):
        q.format_int_roman(2**32)


@pytest.mark.parametrize("value, alpha", [
    (1, "a"), (26, "z"), (27, "aa"), (28, "ab"), (52, "az"), (53, "ba"), (702, "zz"), (703, "aaa"),
    (4294967295, "mwlqkwu"),
])
def test_format_int_alpha(value, alpha):
    assert q.format_int_alpha(value) == alpha


@pytest.mark.parametrize("value, roman", [
    (1, "i"), (4, "iv"), (9, "ix"), (14, "xiv"), (40, "xl"), (90, "xc"), (400, "cd"), (900, "cm"),
    (1994, "mcmxciv"), (3999, "mmmcmxcix"),
])
def test_format_int_roman(value, roman):
    assert q.format_int_roman(value) == roman


def test_numeral_range_errors_are_parameter_errors():
    for call, text in [(lambda: q.format_int_alpha(0), "value must be positive"),
                       (lambda: q.format_int_roman(0), "value must be in range 1..4000"),
                       (lambda: q.format_int_roman(4000), "value must be in range 1..4000")]:
        with pytest.raises(ValueError) as info:
            call()
        assert "InternalError" in [c.__name__ for c in type(info.value).__mro__]
        assert str(info.value) == text


def test_shorten_str():
    s = "abcdefghijklmnopqrst"
    assert q.shorten_str(s, 11) == "abc ... rst"
    assert q.shorten_str(s, 5) == "abcde"
    assert q.shorten_str(s, 0) == ""
    assert q.shorten_str(s, 20) == s
    assert q.shorten_str(s, 2**40) == s
    assert q.shorten_str("é" * 10, 15) == "é" * 10
    assert q.shorten_str("é" * 20, 11) == "ééé ... ééé"
    assert q.shorten_str(s=s, size=7) == "a ... t"


def test_reorder_text_for_output():
    assert q.reorder_text_for_output("") == ""
    assert q.reorder_text_for_output("abc def") == "abc def"
    # Hebrew letters stored in logical order come out in display order.
    assert q.reorder_text_for_output("\u05d0\u05d1\u05d2") == "\u05d2\u05d1\u05d0"


@pytest.mark.parametrize("data, expected", [
    (bytes(12) + b"\x04" * 4, bytes(12)),
    (bytes(15) + b"\x00", bytes(15) + b"\x00"),
    (bytes(15) + b"\x11", bytes(15) + b"\x11"),
    (b"\x05\x05\x05", b"\x05\x05\x05"),
    (bytes(12) + b"\x04\x03\x04\x04", bytes(12) + b"\x04\x03\x04\x04"),
    (b"\x10" * 16, b""),
    (b"", b""),
])
def test_unpad_aes(data, expected):
    for kind in (bytes, bytearray, memoryview):
        got = q.unpad_aes(kind(data))
        assert got == expected and type(got) is bytes


def test_unpad_aes_refuses_non_byte_buffers():
    import array
    for bad in ("text", 5, array.array("i", [1, 2, 3, 4])):
        with pytest.raises(TypeError, match="^expected bytes-like object$"):
            q.unpad_aes(bad)
    assert q.unpad_aes(array.array("B", [1, 1])) == b"\x01"
