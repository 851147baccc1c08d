"""The Python converter classes and TagExtractor over Python output objects: what is written
when, argument errors, and failures of the output object raised from the method that wrote."""
import io

import pytest

import _quarnel
from _quarnel import HOCRConverter, HTMLConverter, TagExtractor, TextConverter, XMLConverter

XML_HEAD = b'<?xml version="1.0" encoding="utf-8" ?>\n<pages>\n'


class Recorder:
    """An output object that records every call."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def write(self, b):
        self.calls.append(b)
        return self.result


class FailingWrite:
    def __init__(self, after=0):
        self.after = after
        self.data = b""

    def write(self, b):
        if self.after <= 0:
            raise OSError(28, "No space left on device")
        self.after -= 1
        self.data += b
        return len(b)


def test_registration_order_and_docstrings():
    names = ["TextConverter", "HTMLConverter", "XMLConverter", "HOCRConverter", "TagExtractor"]
    all_ = _quarnel.__all__
    start = all_.index("TextConverter")
    assert all_[start:start + 5] == names
    assert TextConverter.__doc__ == "TextConverter for converting layout to text."
    assert HTMLConverter.__doc__ == "HTMLConverter for converting layout to HTML."
    assert XMLConverter.__doc__ == "XMLConverter for converting layout to XML."
    assert HOCRConverter.__doc__ == "HOCRConverter for converting layout to hOCR."
    assert TagExtractor.__doc__ == "TagExtractor for extracting marked content tags."


def test_heads_are_written_on_construction():
    f = io.BytesIO()
    TextConverter(None, f)
    assert f.getvalue() == b""
    x = XMLConverter(None, f)
    assert f.getvalue() == XML_HEAD
    x.close()
    x.close()
    assert f.getvalue() == XML_HEAD + b"</pages>\n</pages>\n"
    f = io.BytesIO()
    HTMLConverter(None, f, codec="")
    assert f.getvalue() == (b'<html><head>\n<meta http-equiv="Content-Type" content="text/html">\n'
                            b"</head><body>\n")
    f = io.BytesIO()
    h = HOCRConverter(rsrcmgr=None, outfp=f, codec="utf-8", stripcontrol=True)
    h.close()
    assert f.getvalue().startswith(b"<html xmlns='http://www.w3.org/1999/xhtml'")
    assert f.getvalue().endswith(b"</script--></body></html>\n")


def test_html_footer_and_bad_colour_map():
    f = io.BytesIO()
    h = HTMLConverter(None, f, debug=1, rect_colors={"curve": "red"})
    h.close()
    assert f.getvalue().endswith(
        b'<div style="position:absolute; top:0px;">Page: </div>\n</body></html>\n')
    f = io.BytesIO()
    with pytest.raises(TypeError):
        HTMLConverter(None, f, rect_colors={"curve": 1})
    # The head was written before the map was read.
    assert f.getvalue().startswith(b"<html><head>\n")


@pytest.mark.parametrize("kwargs, exc", [
    ({"codec": b"utf-8"}, TypeError),
    ({"pageno": "1"}, TypeError),
    ({"pageno": 2**31}, OverflowError),
    ({"laparams": {}}, TypeError),
    ({"stripcontrol": 1}, TypeError),
])
def test_argument_errors_write_nothing(kwargs, exc):
    f = io.BytesIO()
    with pytest.raises(exc):
        XMLConverter(None, f, **kwargs)
    assert f.getvalue() == b""


def test_receive_layout_refuses_other_objects():
    f = io.BytesIO()
    t = TextConverter(None, f)
    with pytest.raises(TypeError, match="ltpage"):
        t._receive_layout(object())
    assert f.getvalue() == b""


def test_failed_write_raises_from_the_method_that_wrote():
    with pytest.raises(OSError, match="No space left"):
        XMLConverter(None, FailingWrite())
    out = FailingWrite(after=2)  # the head's two writes go through
    x = XMLConverter(None, out)
    with pytest.raises(OSError):
        x.close()
    # The converter is still usable: the next successful write is accepted.
    out.after = 5
    x.close()
    assert out.data == XML_HEAD + b"</pages>\n"
    # A text-mode file given bytes.
    with pytest.raises(TypeError):
        HTMLConverter(None, io.StringIO())


def test_flush_rules():
    class NoFlush:
        def write(self, b):
            return len(b)

    XMLConverter(None, NoFlush()).close()

    class BadFlush(NoFlush):
        def flush(self):
            raise ValueError("I/O operation on closed file.")

    with pytest.raises(ValueError, match="closed file"):
        TextConverter(None, BadFlush()).close()


def test_write_results_are_not_looked_at():
    for result in (0, None, "junk"):
        r = Recorder(result)
        XMLConverter(None, r).close()
        assert b"".join(r.calls) == XML_HEAD + b"</pages>\n"
        assert len(r.calls) == 3


def test_tag_extractor():
    f = io.BytesIO()
    t = TagExtractor(None, f)
    assert t.pageno() == 0
    t.increment_pageno()
    assert t.pageno() == 1
    t.do_tag("X", None)
    t.end_tag()  # nothing open
    t.begin_tag("P", {"MCID": 3})  # properties are not written
    t.write("text <raw> ")
    t.begin_tag("a&<b>", None)
    t.end_tag()
    t.end_tag()
    t.close()
    assert f.getvalue() == b"<X><P>text <raw> <a&amp;&lt;b&gt;></a&amp;&lt;b&gt;></P>"

    class Literal:
        name = b"Span"

    f = io.BytesIO()
    t = TagExtractor(None, f, "latin-1")
    t.begin_tag(Literal(), None)
    t.end_tag()
    assert f.getvalue() == b"<Span></Span>"
    with pytest.raises(TypeError):
        t.begin_tag(5, None)
    with pytest.raises(TypeError):
        t.write(b"bytes")
    with pytest.raises(TypeError):
        t.begin_tag("P")  # _props is required


def test_tag_extractor_zero_length_write_and_reentry():
    r = Recorder()
    t = TagExtractor(None, r)
    t.write("")
    assert r.calls == []

    class Reentrant:
        def write(self, b):
            t2.end_tag()

    t2 = TagExtractor(None, Reentrant())
    with pytest.raises(RuntimeError, match="borrow"):
        t2.begin_tag("A", None)
