import threading

import pytest

import _quarnel
from _quarnel import (Arcfour, CCITTFaxDecoder, CCITTG4Parser, ascii85decode, asciihexdecode,
                      lzwdecode, lzwdecode_with_earlychange, rldecode)


def lzw_encode(data, early):
    """A tiny LZW encoder (codes widen one code early when `early`), for known vectors."""
    table = {bytes([i]): i for i in range(256)}
    nxt, width, out, acc, nbits = 258, 9, [], 0, 0

    def emit(code):
        nonlocal acc, nbits
        acc = (acc << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)

    emit(256)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        table[wc] = nxt
        nxt += 1
        if nxt + (1 if early else 0) > (1 << width) and width < 12:
            width += 1
        w = bytes([b])
    emit(table[w])
    emit(257)
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


def test_simple_decoders_known_vectors():
    assert ascii85decode(b"<~87cURDZ~>") == b"Hello"
    assert ascii85decode(bytearray(b"!!z!!!")) == bytes(8)
    assert asciihexdecode(memoryview(b"48 65 6c6c6f>")) == b"Hello"
    assert rldecode(b"\x80\x41") == b""
    assert rldecode(b"\xfe\x41") == b"AAA"
    text = bytes(range(256)) * 4 + b"abc" * 200
    assert lzwdecode(lzw_encode(text, True)) == text
    assert lzwdecode_with_earlychange(lzw_encode(text, False), early_change=0) == text
    assert lzwdecode_with_earlychange(lzw_encode(text, False), 0) != lzwdecode(lzw_encode(text, False))
    assert lzwdecode_with_earlychange(lzw_encode(text, True), 7) == lzwdecode(lzw_encode(text, True))
    # Not contiguous, still bytes-like.
    assert asciihexdecode(memoryview(b"4x1x4x2x")[::2]) == b"AB"


@pytest.mark.parametrize("fn", [ascii85decode, asciihexdecode, lzwdecode, rldecode])
def test_decoders_refuse_non_bytes(fn):
    with pytest.raises(TypeError, match=f"^{fn.__name__} expects a bytes-like object$"):
        fn("text")


def test_arcfour():
    with pytest.raises(ValueError, match="^RC4 key must be 1-256 bytes$"):
        Arcfour(b"")
    with pytest.raises(ValueError, match="^RC4 key must be 1-256 bytes$"):
        Arcfour(bytes(257))
    Arcfour(bytes(256))
    # RFC 6229 first keystream bytes for key 0x0102030405.
    assert Arcfour(bytes([1, 2, 3, 4, 5])).process(bytes(4)) == bytes.fromhex("b2396305")
    a, b = Arcfour(b"Key"), Arcfour(b"Key")
    whole = a.process(b"Plaintext")
    assert b.process(b"Plain") + b.process(b"text") == whole == bytes.fromhex("bbf316e8d940af0ad3")
    assert Arcfour(b"Key").process(whole) == b"Plaintext"
    with pytest.raises(TypeError, match="^Arcfour.process expects a bytes-like object$"):
        a.process(1)


def test_parser_steps_and_attributes():
    p = CCITTG4Parser(8)
    assert p._curline == [1] * 8 and p._curpos == -1 and p._color == 1
    p._do_horizontal(3, 2)
    assert p._curline == [1, 1, 1, 0, 0, 1, 1, 1]
    assert p._curpos == 5 and p._get_bits() == "11100"
    p._do_horizontal(100, 100)
    assert p._curpos == 8
    p._curline = [0, 1, 0]
    assert p._curline == [0, 1, 0]
    p._color = 0
    p._curpos = -10**15
    p._do_vertical(-3)
    p._do_pass()
    p._reset_line()
    with pytest.raises(TypeError):
        p._curline = "101"
    with pytest.raises(OverflowError):
        p._color = 128
    for name in ("_color", "_curpos", "_curline"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(p, name)
    p.feedbytes(b"\xff")
    for cls in (CCITTG4Parser, CCITTFaxDecoder):
        with pytest.raises(OverflowError, match="1000000000000 is above the fax line width limit of 1048576"):
            cls(10**12)
    with pytest.raises(TypeError):
        CCITTG4Parser(8, bytealign=1)


def test_fax_decoder():
    d = CCITTFaxDecoder(8)
    d.feedbytes(bytes([0x30, 0x60]))  # horizontal: white 3, black 5
    assert d.close() == b"\xe0"
    r = CCITTFaxDecoder(8, reversed=True)
    r.feedbytes(bytes([0x30]))
    r.feedbytes(bytes([0x60]))  # the code words resume across calls
    assert r.close() == b"\x1f"
    w = CCITTFaxDecoder(10)
    w.output_line(0, b"\x01\x00\x01")
    assert w.close() == b"\xa0" == w.close()
    w.output_line(1, [1, 0, 1])
    assert w.close() == b"\xa0\xa0"
    rev = CCITTFaxDecoder(10, reversed=True)
    rev.output_line(0, [1, 0, 1])
    assert rev.close() == b"\x40"
    with pytest.raises(TypeError, match="^bits must be bytes-like or a sequence of ints$"):
        w.output_line(0, "101")
    with pytest.raises(TypeError, match="^CCITTFaxDecoder.feedbytes expects a bytes-like object$"):
        w.feedbytes(None)


def test_registration_order():
    names = _quarnel.__all__
    i = names.index("ascii85decode")
    assert names[i:i + 8] == ["ascii85decode", "asciihexdecode", "lzwdecode",
                              "lzwdecode_with_earlychange", "rldecode", "Arcfour",
                              "CCITTG4Parser", "CCITTFaxDecoder"]
    assert names[i - 1] == "safe_rect_list" or "safe_rect_list" not in names
